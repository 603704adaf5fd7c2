// The tool as a working user of the engine: one connection through the entry points of
// zelio32.h with a database selected, and file blocks on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelio::tool {

// "PL_1" names the file PL of sub-type 1; any other text a file of sub-type 0. Throws Failure
// for a code the engine cannot hold.
struct FileName {
    std::string code;
    int16_t subtype = 0;
};
FileName parse_file_name(const std::string& name);

// A connected, prepared connection with DIR/PREFIX selected. Throws Failure naming the step and
// the engine's result when one fails. The destructor ends the connection, which closes its
// files and releases their locks.
class EngineClient {
  public:
    EngineClient(const std::string& dir, const std::string& prefix);
    ~EngineClient();
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    // Takes (true) or gives up the maintenance hold on the database (io_maintenance): the
    // engine's answer, ZELIO_HELD_EXCLUSIVE while a fix, an undo or a prune of it runs.
    int16_t maintenance(bool take);

    // A file block for (code, subtype) on this connection, its record buffer blank, not opened.
    std::vector<uint8_t> block(const std::string& code, int16_t subtype) const;

  private:
    int16_t handle_ = 0;
};

// "STEP: RESULT TEXT" for a failed engine call.
std::string engine_failure(const std::string& step, int16_t result);

}  // namespace zelio::tool
