// A working user of the engine in its own process, for the multi-process tests.
//
//   engine_worker lock DIR PREFIX CODE KEY...  fetches each KEY with lock 1 through a block of
//        its own, prints "locked KEY...", waits
//   engine_worker stress DIR PREFIX CODE COUNTERS CYCLES SEED
//        CYCLES times fetches one of the keys S000..S007 with lock 1, counts itself in as its
//        holder in the shared file COUNTERS (eight 64-bit counters), checks that nobody else
//        holds it, counts itself out and unlocks; prints "done TAKEN REFUSED" or
//        "violation KEY" when two hold one record at once
//   engine_worker walk DIR PREFIX CODE [--pause]
//        walks CODE with lock 1 and rewrites every record in its old form to its new form
//        (walk_records.h), printing "rewrote KEY" after each rewrite; with --pause it then
//        waits for a line on standard input. Prints "done" at the end of the file.
//   engine_worker groupwalk DIR PREFIX CODE
//        as walk, in commit groups (io_groupOpen): prints "committed KEY" for each rewrite once
//        its group reports it committed, "failed KEY R" for one that is not, "done" at the end
//   engine_worker station DIR PREFIX CODE
//        a workstation: one connection with DIR/PREFIX selected, CODE open, then one command
//        per line of standard input, each answered by one line that begins with its result code:
//          open FILE | exclusive FILE | close FILE   another file, by its code  -> "R"
//          lock KEY      a walk from KEY, the first record with lock 1        -> "R RECORD"
//          read KEY      the record of KEY                                    -> "R RECORD"
//          rewrite TEXT  the fetched record rewritten to TEXT                 -> "R"
//          unlock        the fetched record's lock released                   -> "R"
//          group         io_groupOpen                                         -> "R"
//          commit        io_groupCommit                                       -> "R"
//          outcome       io_groupOutcome                                      -> "R NUMBER CODE"
//        It ends at the end of its input.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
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

    if (args[0] == "lock" && args.size() >= 5) {
        std::vector<Opened> others(args.size() - 5);
        std::string locked = "locked";
        for (size_t i = 4; i < args.size(); ++i) {
            Opened& b = i == 4 ? o : others[i - 5];
            if (i > 4) {  // another open of the file on the same connection
                b.handle = o.handle;
                std::memcpy(b.block.data(), o.block.data(), ZELIO_FILE_CODE_SIZE);
                b.block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(o.handle);
                char text[1] = {0};
                if ((r = io_open(b.block.data(), text)) != 0) return fail("open", r);
            }
            b.set_record(args[i]);
            if ((r = io_start(b.block.data(), 0, 0, ZELIO_START_NOT_BELOW)) != 0)
                return fail("start", r);
            if ((r = io_next(b.block.data(), 1)) != 0) return fail("next", r);
            locked += " " + b.record().substr(0, args[i].size());
        }
        std::cout << locked << std::endl;
        for (;;) pause();
    }
    if (args[0] == "stress" && args.size() == 7) {
        int fd = ::open(args[4].c_str(), O_RDWR);
        void* map =
            fd < 0 ? MAP_FAILED
                   : mmap(nullptr, 8 * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return fail("map " + args[4], 0);
        auto* holders = static_cast<int64_t*>(map);
        long cycles = std::stol(args[5]);
        std::mt19937 random(static_cast<unsigned>(std::stoul(args[6])));
        long taken = 0, refused = 0;
        for (long c = 0; c < cycles; ++c) {
            int k = static_cast<int>(random() % 8);
            std::string key = "S00" + std::to_string(k);
            o.set_record(key);
            if ((r = io_start(o.block.data(), 0, 0, ZELIO_START_NOT_BELOW)) != 0)
                return fail("start", r);
            r = io_next(o.block.data(), 1);
            if (r == ZELIO_LOCKED) {
                ++refused;
                continue;
            }
            if (r != 0) return fail("next", r);
            if (o.record().substr(0, 4) != key) return fail("unexpected record " + key, 0);
            std::atomic_ref<int64_t> holder(holders[k]);
            if (holder.fetch_add(1) != 0) {
                std::cout << "violation " << key << std::endl;
                return 1;
            }
            for (int spin = static_cast<int>(random() % 200); spin > 0; --spin) {
                if (holder.load() != 1) {
                    std::cout << "violation " << key << std::endl;
                    return 1;
                }
            }
            holder.fetch_sub(1);
            ++taken;
            if ((r = io_unlock(o.block.data())) != 0) return fail("unlock", r);
        }
        std::cout << "done " << taken << " " << refused << std::endl;
        return 0;
    }
    if (args[0] == "station") {
        std::map<std::string, Opened> others;
        std::string line;
        while (std::getline(std::cin, line)) {
            size_t space = line.find(' ');
            std::string command = line.substr(0, space);
            std::string operand = space == std::string::npos ? "" : line.substr(space + 1);
            char text[1] = {0};
            if (command == "open" || command == "exclusive" || command == "close") {
                Opened& f = others[operand];
                f.handle = o.handle;
                std::memset(f.block.data(), ' ', ZELIO_FILE_CODE_SIZE);
                std::memcpy(f.block.data(), operand.data(),
                            std::min<size_t>(operand.size(), ZELIO_FILE_CODE_SIZE));
                f.block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(o.handle);
                r = command == "open"        ? io_open(f.block.data(), text)
                    : command == "exclusive" ? io_open_exclusive(f.block.data(), text)
                                             : io_close(f.block.data());
                std::cout << r << std::endl;
            } else if (command == "lock") {
                o.set_record(operand);
                r = io_start(o.block.data(), 0, 0, ZELIO_START_NOT_BELOW);
                if (r == 0) r = io_next(o.block.data(), 1);
                std::cout << r << " " << o.record() << std::endl;
            } else if (command == "read") {
                o.set_record(operand);
                r = io_read(o.block.data(), 0, 0);
                std::cout << r << " " << o.record() << std::endl;
            } else if (command == "rewrite") {
                o.set_record(operand);
                std::cout << io_rewrite(o.block.data()) << std::endl;
            } else if (command == "unlock") {
                std::cout << io_unlock(o.block.data()) << std::endl;
            } else if (command == "group") {
                std::cout << io_groupOpen(o.handle) << std::endl;
            } else if (command == "commit") {
                std::cout << io_groupCommit(o.handle) << std::endl;
            } else if (command == "outcome") {
                int32_t number = 0;
                int16_t code = 0;
                r = io_groupOutcome(o.handle, &number, &code);
                std::cout << r << " " << number << " " << code << std::endl;
            } else {
                std::cout << "unknown command " << command << std::endl;
            }
        }
        return 0;
    }
    if (args[0] == "groupwalk") {
        if ((r = io_groupOpen(o.handle)) != 0) return fail("group", r);
        std::vector<std::string> accepted;  // by number - 1
        int failures = 0;
        auto report = [&] {
            int32_t number = 0;
            int16_t code = 0;
            while (io_groupOutcome(o.handle, &number, &code) == 0) {
                const std::string& key = accepted.at(static_cast<size_t>(number - 1));
                if (code == 0) {
                    std::cout << "committed " << key << "\n";
                } else {
                    std::cout << "failed " << key << " " << code << "\n";
                    ++failures;
                }
            }
            std::cout.flush();
        };
        o.set_record("");
        if ((r = io_start(o.block.data(), 0, 0, ZELIO_START_NOT_BELOW)) != 0)
            return fail("start", r);
        while ((r = io_next(o.block.data(), 1)) == 0) {
            report();
            std::string record = o.record();
            std::string key = record.substr(0, 11);
            if (record == engine_test::old_form(key)) {
                o.set_record(engine_test::new_form(key));
                if ((r = io_rewrite(o.block.data())) != 0) return fail("rewrite " + key, r);
                accepted.push_back(key);
            } else if (record != engine_test::new_form(key)) {
                return fail("unexpected record " + key, 0);
            }
            io_unlock(o.block.data());
        }
        if (r != ZELIO_END_OF_FILE) return fail("next", r);
        io_endstart(o.block.data());
        if ((r = io_groupClose(o.handle)) != 0) return fail("group close", r);
        report();
        io_close(o.block.data());
        if (failures > 0) return 1;
        std::cout << "done" << std::endl;
        io_disconnect(0, o.handle);
        return 0;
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
