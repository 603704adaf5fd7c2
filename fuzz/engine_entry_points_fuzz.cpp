// The engine's entry points, called in-process on a database in a scratch directory with
// arbitrary 1752-byte blocks and texts, in arbitrary order. Every call returns one of the result
// codes, touches no byte outside the buffers it is given, and a block the engine did not fill is
// refused rather than followed.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/test_database.h"
#include "zelio32.h"

using corvel::fuzz::Input;

namespace {

bool known_result(int16_t r) {
    switch (r) {
        case ZELIO_OK:
        case ZELIO_NO_ROOM:
        case ZELIO_END_OF_FILE:
        case ZELIO_NOT_FOUND:
        case ZELIO_NO_CURRENT:
        case ZELIO_FILE_NOT_FOUND:
        case ZELIO_IO_ERROR:
        case ZELIO_HELD_EXCLUSIVE:
        case ZELIO_IN_USE:
        case ZELIO_LOCKED:
        case ZELIO_NO_DATABASE:
        case ZELIO_BAD_ARGUMENT:
        case ZELIO_NOT_CONNECTED:
        case ZELIO_NOT_PREPARED:
            return true;
        default:
            return false;
    }
}

void make_database() {
    using corvel::test::make_record;
    std::vector<std::string> codes;
    for (const char* code : {"A1", "B22", "C333", "D\xE9", "E 5"}) {
        codes.push_back(make_record({{0, "S"}, {1, code}, {336, "M"}, {512, "000007"}}));
    }
    corvel::test::create_database(corvel::fuzz::scratch_dir() / "db", "eng",
                                  {{"CODE", 0, 11, codes},
                                   {"PL", 1, 8, {make_record({{0, "PL000001"}})}},
                                   {"CONF", 0, 3, {make_record({{0, "C00"}, {438, "500A"}})}}});
}

// A NUL-terminated text of exactly its length in a heap buffer of its own, so that a write past
// its terminator is seen.
std::unique_ptr<char[]> text_of(const std::string& bytes) {
    auto text = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(text.get(), bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    return text;
}

const char* const kCodes[] = {"CODE", "PL  ", "CONF", "DB  ", "code", "\0\0\0\0", "ZZZZ"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool made = (make_database(), true);
    (void)made;
    Input input(data, size);

    int16_t handle = -1;
    FUZZ_CHECK(io_connect(0, &handle) == ZELIO_OK, "connect");
    if (input.byte() % 8 != 0) io_setup(handle);
    {
        char dir[] = "db";
        char prefix[] = "eng";
        io_setDirectory(handle, dir, prefix);
    }
    // Two blocks, each a heap buffer of exactly ZELIO_BLOCK_SIZE bytes.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    for (int i = 0; i < 2; ++i) {
        blocks.push_back(std::make_unique<uint8_t[]>(ZELIO_BLOCK_SIZE));
        std::memset(blocks.back().get(), 0, ZELIO_BLOCK_SIZE);
        std::memcpy(blocks.back().get() + ZELIO_OFF_CONNECTION, &handle, sizeof handle);
    }

    for (int steps = 0; !input.empty() && steps < 64; ++steps) {
        const uint8_t op = input.byte();
        uint8_t* block = blocks[op & 1].get();
        char empty[1] = {'\0'};
        int16_t r = ZELIO_OK;
        switch ((op >> 1) % 17) {
            case 0: {  // a file code and sub-type, as the program fills them before an open
                const char* code = kCodes[input.byte() % std::size(kCodes)];
                std::memcpy(block + ZELIO_OFF_FILE_CODE, code, ZELIO_FILE_CODE_SIZE);
                const int16_t subtype = static_cast<int16_t>(input.byte() % 3);
                std::memcpy(block + ZELIO_OFF_SUBTYPE, &subtype, sizeof subtype);
                r = io_open(block, empty);
                break;
            }
            case 1:
                r = io_open_exclusive(block, empty);
                break;
            case 2:
                r = io_close(block);
                break;
            case 3: {  // a key: bytes at the start of the record buffer
                const std::string key = input.until('\0');
                std::memset(block + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
                std::memcpy(block + ZELIO_OFF_RECORD, key.data(),
                            std::min<std::size_t>(key.size(), ZELIO_RECORD_SIZE));
                r = io_read(block, 0, 0);
                break;
            }
            case 4:
                r = io_start(block, 0, 0, input.byte() % 2 ? ZELIO_START_NOT_BELOW : input.int16());
                break;
            case 5:
                r = io_next(block, static_cast<int16_t>(input.byte() % 3));
                break;
            case 6: {  // new record bytes, then a rewrite
                const uint16_t at = static_cast<uint16_t>(input.int16()) % ZELIO_RECORD_SIZE;
                const std::string bytes = input.until('\0');
                std::memcpy(block + ZELIO_OFF_RECORD + at, bytes.data(),
                            std::min<std::size_t>(bytes.size(), ZELIO_RECORD_SIZE - at));
                r = io_rewrite(block);
                break;
            }
            case 7:
                r = io_unlock(block);
                break;
            case 8:
                r = io_endstart(block);
                break;
            case 9: {  // any bytes anywhere in the block, the engine's own members included
                const uint16_t at = static_cast<uint16_t>(input.int16()) % ZELIO_BLOCK_SIZE;
                const std::string bytes = input.bytes(input.byte() % 16);
                std::memcpy(block + at, bytes.data(),
                            std::min<std::size_t>(bytes.size(), ZELIO_BLOCK_SIZE - at));
                break;
            }
            case 10: {
                auto dir = text_of(input.until('\0'));
                auto prefix = text_of(input.until('\0'));
                r = io_setDirectory(static_cast<int16_t>(input.byte() % 2 ? handle : input.int16()),
                                    dir.get(), prefix.get());
                break;
            }
            case 11: {
                auto dir = std::make_unique<char[]>(ZELIO_DIRECTORY_BUFFER);
                auto prefix = std::make_unique<char[]>(ZELIO_PREFIX_BUFFER);
                int16_t length = -1;
                r = io_getDirectory(handle, dir.get(), &length, prefix.get());
                if (r == ZELIO_OK) {
                    FUZZ_CHECK(length >= 0 && length <= ZELIO_DIRECTORY_BUFFER, "length");
                    FUZZ_CHECK(std::memchr(prefix.get(), '\0', ZELIO_PREFIX_BUFFER) != nullptr,
                               "the prefix is terminated");
                }
                break;
            }
            case 12: {
                auto user = text_of(input.until('\0'));
                r = io_set_userid(user.get());
                break;
            }
            case 13:
                r = io_suppress(input.int16(), static_cast<int16_t>(input.byte() % 2));
                break;
            case 14:
                r = input.byte() % 2 ? io_startClock() : io_stopClock();
                break;
            case 15: {  // the connection field of the block: another handle, or garbage
                const int16_t other = input.byte() % 2 ? handle : input.int16();
                std::memcpy(block + ZELIO_OFF_CONNECTION, &other, sizeof other);
                break;
            }
            case 16:  // the maintenance hold, taken, given up, or a bad flag
                r = io_maintenance(input.byte() % 2 ? handle : input.int16(),
                                   static_cast<int16_t>(input.byte() % 3));
                break;
        }
        FUZZ_CHECK(known_result(r), "result " + std::to_string(r));
    }
    FUZZ_CHECK(io_disconnect(0, handle) == ZELIO_OK, "disconnect");
    return 0;
}
