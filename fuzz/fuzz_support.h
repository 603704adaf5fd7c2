// What the fuzz targets share: reading a fuzzer's input piece by piece, a scratch directory for
// the run, and a failed property reported as a crash that libFuzzer keeps as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvel::fuzz {

// Hands out an input front to back; once it is used up every read gives zeros or nothing.
class Input {
  public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    uint8_t byte();
    int16_t int16();
    // Up to n bytes.
    std::string bytes(std::size_t n);
    // The bytes up to the next one equal to end (which is skipped), or to the end of the input.
    std::string until(uint8_t end);
    std::string rest();

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A directory made on first use and removed when the fuzzer ends. ZELIO_DATA_ROOT points at it,
// so that every relative database directory a target names lies inside it, and the engine's
// trace file is in it.
const std::filesystem::path& scratch_dir();

// Prints what broke and aborts, so that libFuzzer saves the input.
[[noreturn]] void broken(std::string_view property, std::string_view detail = {});

}  // namespace corvel::fuzz

#define FUZZ_CHECK(condition, detail)                                   \
    do {                                                                \
        if (!(condition)) ::corvel::fuzz::broken(#condition, (detail)); \
    } while (false)
