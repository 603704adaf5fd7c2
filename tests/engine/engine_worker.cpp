// A working user of the engine in its own process, for the multi-process tests.
//
//   engine_worker lock DIR PREFIX CODE KEY     fetches KEY with lock 1, prints "locked", waits
//   engine_worker walk DIR PREFIX CODE [--pause]
//        walks CODE with lock 1 and rewrites every record in its old form to its new form
//        (walk_records.h), printing "rewrote KEY" after each rewrite; with --pause it then
//        waits for a line on standard input. Prints "done" at the end of the file.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "walk_records.h"
#include "zelio32.h"

namespace {

int fail(const std::string& step, int16_t r) {
    std::cout << "failed " << step << " " << r << std::endl;
    return 1;
}

struct Opened {
    int16_t handle = 0;
    std::vector<uint8_t> block = std::vector<uint8_t>(ZELIO_BLOCK_SIZE, 0);
    void set_record(const std::string& text) {
        std::memset(block.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
        std::memcpy(block.data() + ZELIO_OFF_RECORD, text.data(), text.size());
    }
    std::string record() const {
        std::string r(reinterpret_cast<const char*>(block.data() + ZELIO_OFF_RECORD),
                      ZELIO_RECORD_SIZE);
        r.erase(r.find_last_not_of(' ') + 1);
        return r;
    }
};

int16_t open_file(Opened& o, std::string dir, std::string prefix, const std::string& code) {
    int16_t r;
    if ((r = io_connect(0, &o.handle)) != 0) return r;
    if ((r = io_setup(o.handle)) != 0) return r;
    if ((r = io_setDirectory(o.handle, dir.data(), prefix.data())) != 0) return r;
    std::memset(o.block.data(), ' ', ZELIO_FILE_CODE_SIZE);
    std::memcpy(o.block.data(), code.data(), code.size());
    o.block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(o.handle);
    char text[1] = {0};
    return io_open(o.block.data(), text);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 4) return 2;
    Opened o;
    int16_t r = open_file(o, args[1], args[2], args[3]);
    if (r != 0) return fail("open", r);

    if (args[0] == "lock" && args.size() == 5) {
        o.set_record(args[4]);
        if ((r = io_start(o.block.data(), 0, 0, ZELIO_START_NOT_BELOW)) != 0)
            return fail("start", r);
        if ((r = io_next(o.block.data(), 1)) != 0) return fail("next", r);
        std::cout << "locked " << o.record().substr(0, args[4].size()) << std::endl;
        for (;;) pause();
    }
    if (args[0] == "walk") {
        bool pause_each = args.size() > 4 && args[4] == "--pause";
        o.set_record("");
        if ((r = io_start(o.block.data(), 0, 0, ZELIO_START_NOT_BELOW)) != 0)
            return fail("start", r);
        while ((r = io_next(o.block.data(), 1)) == 0) {
            std::string record = o.record();
            std::string key = record.substr(0, 11);
            if (record == engine_test::old_form(key)) {
                o.set_record(engine_test::new_form(key));
                if ((r = io_rewrite(o.block.data())) != 0) return fail("rewrite " + key, r);
                std::cout << "rewrote " << key << std::endl;
                if (pause_each) {
                    std::string line;
                    if (!std::getline(std::cin, line)) return 0;
                }
            } else if (record != engine_test::new_form(key)) {
                return fail("unexpected record " + key, 0);
            }
            io_unlock(o.block.data());
        }
        if (r != ZELIO_END_OF_FILE) return fail("next", r);
        io_endstart(o.block.data());
        io_close(o.block.data());
        std::cout << "done" << std::endl;
        io_appTerminate();
        io_disconnect(0, o.handle);
        return 0;
    }
    return 2;
}
