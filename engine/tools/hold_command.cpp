// hold: a file kept open through the engine, as a working user keeps it, until killed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "common/result_text.h"
#include "diag/cp1252.h"
#include "tools/commands.h"
#include "zelio32.h"

namespace zelio::tool {

int hold(const std::string& dir, const std::string& prefix, const std::string& code,
         bool exclusive) {
    std::string file_code = code;
    int16_t subtype = 0;
    size_t underscore = code.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < code.size() &&
        code.find_first_not_of("0123456789", underscore + 1) == std::string::npos &&
        code.size() - underscore <= 6) {
        file_code = code.substr(0, underscore);
        subtype = static_cast<int16_t>(std::stoi(code.substr(underscore + 1)));
    }
    if (file_code.empty() || file_code.size() > ZELIO_FILE_CODE_SIZE) {
        throw Failure("a file code has 1 to 4 characters: " + code);
    }
    database_name(dir, prefix, true);  // a clear message before the engine's number

    auto fail = [&](const char* step, int16_t result) -> int {
        std::cerr << "zelio hold: " << step << ": " << result << " " << result_text(result) << '\n';
        return 1;
    };
    int16_t handle = 0;
    int16_t r = io_connect(0, &handle);
    if (r != ZELIO_OK) return fail("connect", r);
    if ((r = io_setup(handle)) != ZELIO_OK) return fail("setup", r);
    std::string d = corvel::utf8_to_cp1252(dir);
    std::string p = corvel::utf8_to_cp1252(prefix);
    if ((r = io_setDirectory(handle, d.data(), p.data())) != ZELIO_OK) {
        return fail("select the database", r);
    }
    std::vector<uint8_t> block(ZELIO_BLOCK_SIZE, 0);
    std::memset(block.data() + ZELIO_OFF_FILE_CODE, ' ', ZELIO_FILE_CODE_SIZE);
    std::memcpy(block.data() + ZELIO_OFF_FILE_CODE, file_code.data(), file_code.size());
    std::memset(block.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
    block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(handle);
    block[ZELIO_OFF_CONNECTION + 1] = static_cast<uint8_t>(static_cast<uint16_t>(handle) >> 8);
    block[ZELIO_OFF_SUBTYPE] = static_cast<uint8_t>(subtype);
    block[ZELIO_OFF_SUBTYPE + 1] = static_cast<uint8_t>(static_cast<uint16_t>(subtype) >> 8);
    char text[1] = {0};
    r = exclusive ? io_open_exclusive(block.data(), text) : io_open(block.data(), text);
    if (r != ZELIO_OK) return fail(("open " + code).c_str(), r);

    std::cout << "holding " << code << std::endl;
    for (;;) pause();
}

}  // namespace zelio::tool
