#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/support/temp_dir.h"

namespace corvel::fuzz {

uint8_t Input::byte() {
    return pos_ < size_ ? data_[pos_++] : 0;
}

int16_t Input::int16() {
    const uint16_t low = byte();
    const uint16_t high = byte();
    return static_cast<int16_t>(low | (high << 8));
}

std::string Input::bytes(std::size_t n) {
    const std::size_t count = std::min(n, size_ - std::min(pos_, size_));
    std::string out(reinterpret_cast<const char*>(data_) + pos_, count);
    pos_ += count;
    return out;
}

std::string Input::until(uint8_t end) {
    std::string out;
    while (pos_ < size_) {
        const uint8_t c = data_[pos_++];
        if (c == end) break;
        out += static_cast<char>(c);
    }
    return out;
}

std::string Input::rest() {
    return bytes(size_);
}

const std::filesystem::path& scratch_dir() {
    // Kept in a static for the life of the process; removed by its destructor at exit.
    static const std::unique_ptr<test::TempDir> dir = [] {
        auto made = std::make_unique<test::TempDir>();
        setenv("ZELIO_DATA_ROOT", made->path().c_str(), 1);
        setenv("ZELIO_TRACE_FILE", (made->path() / "zelio.trc").c_str(), 1);
        return made;
    }();
    return dir->path();
}

void broken(std::string_view property, std::string_view detail) {
    std::fprintf(stderr, "fuzz property broken: %.*s\n%.*s\n", static_cast<int>(property.size()),
                 property.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace corvel::fuzz
