#include "tools/engine_client.h"

#include <algorithm>
#include <cstring>

#include "codepage/cp1252.h"
#include "common/result_text.h"
#include "tools/commands.h"
#include "zelio32.h"

namespace zelio::tool {

FileName parse_file_name(const std::string& name) {
    FileName out{name, 0};
    size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < name.size() &&
        name.find_first_not_of("0123456789", underscore + 1) == std::string::npos &&
        name.size() - underscore <= 6) {
        out.code = name.substr(0, underscore);
        out.subtype = static_cast<int16_t>(std::stoi(name.substr(underscore + 1)));
    }
    if (out.code.empty() || out.code.size() > ZELIO_FILE_CODE_SIZE) {
        throw Failure("a file code has 1 to 4 characters: " + name);
    }
    return out;
}

std::string engine_failure(const std::string& step, int16_t result) {
    return step + ": " + std::to_string(result) + " " + result_text(result);
}

EngineClient::EngineClient(const std::string& dir, const std::string& prefix) {
    std::string d = engine_text(dir, "the directory");
    std::string p = engine_text(prefix, "the prefix");
    int16_t r = io_connect(0, &handle_);
    if (r != ZELIO_OK) throw Failure(engine_failure("connect", r));
    if ((r = io_setup(handle_)) != ZELIO_OK) {
        io_disconnect(0, handle_);
        throw Failure(engine_failure("setup", r));
    }
    if ((r = io_setDirectory(handle_, d.data(), p.data())) != ZELIO_OK) {
        io_disconnect(0, handle_);
        throw Failure(engine_failure("select the database", r));
    }
}

EngineClient::~EngineClient() {
    io_disconnect(0, handle_);
}

int16_t EngineClient::maintenance(bool take) {
    return io_maintenance(handle_, take ? 1 : 0);
}

std::vector<uint8_t> EngineClient::block(const std::string& code, int16_t subtype) const {
    std::vector<uint8_t> block(ZELIO_BLOCK_SIZE, 0);
    std::memset(block.data() + ZELIO_OFF_FILE_CODE, ' ', ZELIO_FILE_CODE_SIZE);
    std::memcpy(block.data() + ZELIO_OFF_FILE_CODE, code.data(),
                std::min<size_t>(code.size(), ZELIO_FILE_CODE_SIZE));
    std::memset(block.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
    block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(handle_);
    block[ZELIO_OFF_CONNECTION + 1] = static_cast<uint8_t>(static_cast<uint16_t>(handle_) >> 8);
    block[ZELIO_OFF_SUBTYPE] = static_cast<uint8_t>(subtype);
    block[ZELIO_OFF_SUBTYPE + 1] = static_cast<uint8_t>(static_cast<uint16_t>(subtype) >> 8);
    return block;
}

}  // namespace zelio::tool
