// The INI reader on arbitrary file contents and buffer sizes: it never writes beyond the buffer it
// is given, always terminates it, and reports what it copied.
#include <cstring>
#include <fstream>
#include <memory>

#include "app/ini_reader.h"
#include "fuzz/fuzz_support.h"

using corvel::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = (corvel::fuzz::scratch_dir() / "DORWIN.INI").string();
    Input input(data, size);
    // The first byte picks the buffer size, the rest is the file. A heap buffer of exactly that
    // size lets AddressSanitizer see a write past its end.
    const int buffer_size = input.byte();
    const std::string contents = input.rest();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    const std::string fallback = "/opt/dorvask/program  ";
    auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(buffer_size) + 0);
    const int copied = corvel::get_private_profile_string("DATABASE", "StandardDataDir", fallback,
                                                          buffer.get(), buffer_size, path);
    if (buffer_size == 0) {
        FUZZ_CHECK(copied == 0, "nothing is copied into no buffer");
        return 0;
    }
    FUZZ_CHECK(copied >= 0 && copied < buffer_size, std::to_string(copied));
    FUZZ_CHECK(buffer[copied] == '\0', "the copy is terminated");
    const std::string value(buffer.get(), static_cast<std::size_t>(copied));
    FUZZ_CHECK(value.find('\n') == std::string::npos, value);
    return 0;
}
