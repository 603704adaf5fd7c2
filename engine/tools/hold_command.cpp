// hold: a file kept open through the engine, as a working user keeps it, until killed.
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "tools/commands.h"
#include "tools/engine_client.h"
#include "zelio32.h"

namespace zelio::tool {

int hold(const std::string& dir, const std::string& prefix, const std::string& code,
         bool exclusive) {
    FileName file = parse_file_name(code);
    database_name(dir, prefix, true);  // a clear message before the engine's number

    EngineClient engine(dir, prefix);
    std::vector<uint8_t> block = engine.block(file.code, file.subtype);
    char text[1] = {0};
    int16_t r = exclusive ? io_open_exclusive(block.data(), text) : io_open(block.data(), text);
    if (r != ZELIO_OK) throw Failure(engine_failure("open " + code, r));

    std::cout << "holding " << code << std::endl;
    for (;;) pause();
}

}  // namespace zelio::tool
