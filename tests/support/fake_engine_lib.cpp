// zelio32_fake: every entry point of the engine, answered from a script (fake_engine_api.h).
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fake_engine_api.h"

namespace {

struct Patch {
    int offset = 0;
    std::string bytes;
};

struct Script {
    std::map<std::string, int16_t> standing;
    std::map<std::string, std::deque<int16_t>> once;
    std::map<std::string, std::vector<Patch>> patches;
    std::map<std::pair<std::string, int>, std::string> text_replies;
    int16_t handle = 1;
    std::string directory = "data";
    int16_t directory_length = 4;
    std::string prefix = std::string("std\0", 4);
    std::vector<FakeCall> calls;
};

Script& script() {
    static Script instance;
    return instance;
}

void copy_text(char (&to)[FAKE_TEXT_SIZE], int& size, const char* from) {
    size = from != nullptr ? static_cast<int>(std::strlen(from)) : 0;
    const int kept = std::min(size, FAKE_TEXT_SIZE - 1);
    if (kept > 0) std::memcpy(to, from, static_cast<std::size_t>(kept));
    to[kept] = '\0';
}

FakeCall& record(const char* entry, std::initializer_list<int16_t> args = {}) {
    FakeCall call{};
    std::strncpy(call.entry, entry, FAKE_ENTRY_SIZE - 1);
    for (int16_t arg : args) call.args[call.arg_count++] = arg;
    script().calls.push_back(call);
    return script().calls.back();
}

int16_t answer(const char* entry) {
    Script& s = script();
    auto queued = s.once.find(entry);
    if (queued != s.once.end() && !queued->second.empty()) {
        const int16_t result = queued->second.front();
        queued->second.pop_front();
        return result;
    }
    auto standing = s.standing.find(entry);
    return standing != s.standing.end() ? standing->second : int16_t{ZELIO_OK};
}

void reply_text(const char* entry, int which, char* text) {
    auto reply = script().text_replies.find({entry, which});
    if (reply == script().text_replies.end() || text == nullptr) return;
    const std::size_t room = std::strlen(text);
    std::memcpy(text, reply->second.data(), std::min(room, reply->second.size()));
}

int16_t block_call(const char* entry, uint8_t* block, std::initializer_list<int16_t> args = {},
                   char* text = nullptr) {
    FakeCall& call = record(entry, args);
    call.has_block = 1;
    std::memcpy(call.block, block, ZELIO_BLOCK_SIZE);
    if (text != nullptr) copy_text(call.text, call.text_size, text);
    for (const Patch& patch : script().patches[entry])
        std::memcpy(block + patch.offset, patch.bytes.data(), patch.bytes.size());
    reply_text(entry, 0, text);
    return answer(entry);
}

int16_t plain_call(const char* entry, std::initializer_list<int16_t> args = {}) {
    record(entry, args);
    return answer(entry);
}

int16_t text_call(const char* entry, char* text) {
    FakeCall& call = record(entry);
    copy_text(call.text, call.text_size, text);
    return answer(entry);
}

}  // namespace

extern "C" {

void fake_reset(void) {
    script() = Script{};
}
void fake_answer(const char* entry, int16_t result) {
    script().standing[entry] = result;
}
void fake_answer_once(const char* entry, int16_t result) {
    script().once[entry].push_back(result);
}
void fake_patch_block(const char* entry, int offset, const void* bytes, int size) {
    if (offset < 0 || size < 0 || offset + size > ZELIO_BLOCK_SIZE) return;
    script().patches[entry].push_back(Patch{
        offset, std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))});
}
void fake_reply_text(const char* entry, int which, const void* bytes, int size) {
    script().text_replies[{entry, which}] =
        std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(std::max(size, 0)));
}
void fake_set_handle(int16_t handle) {
    script().handle = handle;
}
void fake_set_directory(const void* bytes, int size, int16_t length, const void* prefix,
                        int prefix_size) {
    Script& s = script();
    s.directory.assign(static_cast<const char*>(bytes),
                       static_cast<std::size_t>(std::clamp(size, 0, int{ZELIO_DIRECTORY_BUFFER})));
    s.directory_length = length;
    s.prefix.assign(static_cast<const char*>(prefix),
                    static_cast<std::size_t>(std::clamp(prefix_size, 0, int{ZELIO_PREFIX_BUFFER})));
}
int fake_call_count(void) {
    return static_cast<int>(script().calls.size());
}
const FakeCall* fake_call(int index) {
    const auto& calls = script().calls;
    if (index < 0 || index >= static_cast<int>(calls.size())) return nullptr;
    return &calls[static_cast<std::size_t>(index)];
}

int16_t io_connect(int16_t mode, int16_t* handle) {
    record("io_connect", {mode});
    const int16_t result = answer("io_connect");
    if (result == ZELIO_OK && handle != nullptr) *handle = script().handle;
    return result;
}
int16_t io_setup(int16_t handle) {
    return plain_call("io_setup", {handle});
}
int16_t io_setDirectory(int16_t handle, char* directory, char* prefix) {
    FakeCall& call = record("io_setDirectory", {handle});
    copy_text(call.text, call.text_size, directory);
    copy_text(call.text2, call.text2_size, prefix);
    reply_text("io_setDirectory", 0, directory);
    reply_text("io_setDirectory", 1, prefix);
    return answer("io_setDirectory");
}
int16_t io_getDirectory(int16_t handle, char* directory, int16_t* length, char* prefix) {
    FakeCall& call = record("io_getDirectory", {handle});
    copy_text(call.text, call.text_size, directory);
    const Script& s = script();
    std::memcpy(directory, s.directory.data(), s.directory.size());
    *length = s.directory_length;
    std::memcpy(prefix, s.prefix.data(), s.prefix.size());
    return answer("io_getDirectory");
}
int16_t io_appTerminate(void) {
    return plain_call("io_appTerminate");
}
int16_t io_disconnect(int16_t mode, int16_t handle) {
    return plain_call("io_disconnect", {mode, handle});
}
int16_t io_open(uint8_t* block, char* text) {
    return block_call("io_open", block, {}, text);
}
int16_t io_open_exclusive(uint8_t* block, char* text) {
    return block_call("io_open_exclusive", block, {}, text);
}
int16_t io_close(uint8_t* block) {
    return block_call("io_close", block);
}
int16_t io_read(uint8_t* block, int16_t a, int16_t b) {
    return block_call("io_read", block, {a, b});
}
int16_t io_start(uint8_t* block, int16_t a, int16_t b, int16_t mode) {
    return block_call("io_start", block, {a, b, mode});
}
int16_t io_next(uint8_t* block, int16_t lock) {
    return block_call("io_next", block, {lock});
}
int16_t io_rewrite(uint8_t* block) {
    return block_call("io_rewrite", block);
}
int16_t io_unlock(uint8_t* block) {
    return block_call("io_unlock", block);
}
int16_t io_endstart(uint8_t* block) {
    return block_call("io_endstart", block);
}
int16_t io_maintenance(int16_t handle, int16_t flag) {
    return plain_call("io_maintenance", {handle, flag});
}
int16_t io_suppress(int16_t code, int16_t flag) {
    return plain_call("io_suppress", {code, flag});
}
int16_t io_db_type(void) {
    return plain_call("io_db_type");
}
int16_t io_set_userid(char* user_id) {
    return text_call("io_set_userid", user_id);
}
int16_t io_setTrace(int16_t flag) {
    return plain_call("io_setTrace", {flag});
}
int16_t io_startClock(void) {
    return plain_call("io_startClock");
}
int16_t io_stopClock(void) {
    return plain_call("io_stopClock");
}
int16_t TRACE_Init(void) {
    return plain_call("TRACE_Init");
}
int16_t TRACE_Enable(int16_t level, int16_t flag) {
    return plain_call("TRACE_Enable", {level, flag});
}
int16_t TRACE_Msg6(char* text) {
    return text_call("TRACE_Msg6", text);
}
int16_t TRACE_Msg8(char* text) {
    return text_call("TRACE_Msg8", text);
}
int16_t TRACE_Stop(void) {
    return plain_call("TRACE_Stop");
}

}  // extern "C"
