#include "io/record_ops.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "codepage/cp1252.h"
#include "diag/general.h"
#include "io/engine.h"
#include "io/engine_trace.h"
#include "io/file_table.h"

namespace corvel {
namespace {

// Marshal the block, call the engine with its address, copy everything back whatever the
// answer. Without an engine the block is left alone and the answer is kConnectFailed.
//
// Every operation converts the block as it stands, however it was changed since the last one:
// no form is kept from one operation to the next. Within one, the copy back is left out when it
// would change nothing: the block converts exactly and the engine gave the form back as it was
// handed over (an unlock, a rewrite, a close).
template <typename Call>
int16_t block_operation(int16_t file_no, Call call) {
    const FileBlock& block = read_block(file_no);  // the number is checked before the engine
    const EngineApi* api = engine();
    if (api == nullptr) return kConnectFailed;
    bool exact = false;
    EngineForm form = to_engine_form(block, &exact);
    EngineForm handed;
    if (exact) handed = form;
    const int16_t result = call(*api, form.data());
    if (!exact || form != handed) from_engine_form(form, file_block(file_no));
    // Records of the UID file hold passwords: no copy of one is left on the stack.
    if (file_no == kUidFile) {
        ::explicit_bzero(form.data(), form.size());
        ::explicit_bzero(handed.data(), handed.size());
    }
    return result;
}

// A single-byte, NUL-terminated copy of a text that the engine may overwrite in place; back()
// gives all of it, as long as it was, NUL characters included.
class TextBuffer {
  public:
    explicit TextBuffer(const std::wstring& text) : length_(text.size()) {
        const std::string bytes = to_cp1252(text);
        bytes_.assign(bytes.begin(), bytes.end());
        bytes_.push_back('\0');
    }
    char* data() { return bytes_.data(); }
    std::wstring back() const { return from_cp1252(std::string_view(bytes_.data(), length_)); }

  private:
    std::size_t length_;
    std::vector<char> bytes_;
};

using OpenEntry = int16_t (*EngineApi::*)(uint8_t*, char*);

int16_t open_with(OpenEntry entry, int16_t file_no, std::wstring& text) {
    TextBuffer buffer(text);
    const int16_t result = block_operation(file_no, [&](const EngineApi& api, uint8_t* form) {
        const int16_t answer = (api.*entry)(form, buffer.data());
        text = buffer.back();
        return answer;
    });
    return result == ZELIO_IN_USE ? kInUseReported : result;
}

// For the calls that need no block: the engine's answer, or kConnectFailed without one.
template <typename Call>
int16_t engine_call(Call call) {
    const EngineApi* api = engine();
    return api != nullptr ? call(*api) : kConnectFailed;
}

}  // namespace

void vb_io_open(int16_t file_no, std::wstring& text) {
    vb_io_erc = open_with(&EngineApi::io_open, file_no, text);
}

void vb_io_open(int16_t file_no) {
    std::wstring text;
    vb_io_open(file_no, text);
}

int16_t vb_io_open_exclusive(int16_t file_no, std::wstring& text) {
    vb_io_erc = open_with(&EngineApi::io_open_exclusive, file_no, text);
    return vb_io_erc;
}

void vb_io_read(int16_t file_no, int16_t a, int16_t b) {
    vb_io_erc = block_operation(
        file_no, [&](const EngineApi& api, uint8_t* form) { return api.io_read(form, a, b); });
}

void vb_io_start(int16_t file_no, int16_t a, int16_t b, int16_t mode) {
    vb_io_erc = block_operation(file_no, [&](const EngineApi& api, uint8_t* form) {
        return api.io_start(form, a, b, mode);
    });
}

void vb_io_next(int16_t file_no, int16_t lock) {
    vb_io_erc = block_operation(
        file_no, [&](const EngineApi& api, uint8_t* form) { return api.io_next(form, lock); });
}

void vb_io_rewrite(int16_t file_no) {
    // The lock goes whatever the rewrite answered; the caller wants the rewrite's answer. The
    // unlock takes the block as the rewrite left it, and that block converts to the very form the
    // rewrite left (every byte of a form converts back to itself), so both calls take that form
    // and the block is converted back once, after both.
    std::optional<int16_t> rewritten;
    const int16_t result =
        block_operation(file_no, [&rewritten](const EngineApi& api, uint8_t* form) {
            rewritten = api.io_rewrite(form);
            return api.io_unlock(form);
        });
    vb_io_erc = rewritten.value_or(result);  // without an engine, neither call was made
}

void vb_io_unlock(int16_t file_no) {
    vb_io_erc = block_operation(
        file_no, [](const EngineApi& api, uint8_t* form) { return api.io_unlock(form); });
}

void vb_io_endstart(int16_t file_no) {
    vb_io_erc = block_operation(
        file_no, [](const EngineApi& api, uint8_t* form) { return api.io_endstart(form); });
}

void vb_io_close(int16_t file_no) {
    vb_io_erc = block_operation(
        file_no, [](const EngineApi& api, uint8_t* form) { return api.io_close(form); });
}

void vb_io_connect(int16_t mode, int16_t& handle) {
    vb_io_erc = 0;
    const EngineApi* api = engine();
    const int16_t answer = api != nullptr ? api->io_connect(mode, &handle) : kConnectFailed;
    TraceMsg(L"after io_connect");
    if (answer != 0) {
        vb_io_erc = kConnectFailed;
        return;
    }
    for (int file_no = 1; file_no < kFileCount; ++file_no) file_block(file_no).connection = handle;
}

void vb_io_setup(int16_t handle) {
    vb_io_erc = engine_call([&](const EngineApi& api) { return api.io_setup(handle); });
}

void vb_io_setDirectory(int16_t handle, std::wstring& directory, std::wstring& prefix) {
    vb_io_erc = engine_call([&](const EngineApi& api) {
        TextBuffer directory_buffer(directory);
        TextBuffer prefix_buffer(prefix);
        const int16_t answer =
            api.io_setDirectory(handle, directory_buffer.data(), prefix_buffer.data());
        directory = directory_buffer.back();
        prefix = prefix_buffer.back();
        return answer;
    });
}

void vb_io_setDirectory(int16_t handle, const std::wstring& directory, const std::wstring& prefix) {
    std::wstring directory_copy = directory;
    std::wstring prefix_copy = prefix;
    vb_io_setDirectory(handle, directory_copy, prefix_copy);
}

void vb_io_getDirectory(int16_t handle, std::wstring& directory, std::wstring& prefix) {
    // One byte more than the engine is told about in each buffer, so that both stay terminated
    // whatever it writes within its limits.
    std::vector<char> directory_buffer(ZELIO_DIRECTORY_BUFFER + 1, ' ');
    directory_buffer.back() = '\0';
    std::vector<char> prefix_buffer(ZELIO_PREFIX_BUFFER + 1, '\0');
    int16_t length = 0;
    vb_io_erc = engine_call([&](const EngineApi& api) {
        return api.io_getDirectory(handle, directory_buffer.data(), &length, prefix_buffer.data());
    });
    const auto kept = static_cast<std::size_t>(
        std::clamp<int>(length, 0, static_cast<int>(ZELIO_DIRECTORY_BUFFER)));
    directory = from_cp1252(std::string_view(directory_buffer.data(), kept));
    prefix = from_cp1252(std::string_view(prefix_buffer.data(), strnlen(prefix_buffer.data(), 3)));
}

void vb_io_maintenance(int16_t handle, bool take) {
    vb_io_erc =
        engine_call([&](const EngineApi& api) { return api.io_maintenance(handle, take ? 1 : 0); });
}

int64_t vb_io_historySession(int16_t handle, bool* recorded) {
    int64_t session = 0;
    int16_t engine_recorded = 0;
    vb_io_erc = engine_call([&](const EngineApi& api) {
        if (api.io_historySession == nullptr) return kConnectFailed;
        return api.io_historySession(handle, &session, &engine_recorded);
    });
    *recorded = engine_recorded != 0;
    return vb_io_erc == 0 ? session : 0;
}

bool vb_io_groupOpen(int16_t handle) {
    bool grouped = false;
    vb_io_erc = engine_call([&](const EngineApi& api) -> int16_t {
        if (api.io_groupOpen == nullptr) return ZELIO_OK;
        const int16_t answer = api.io_groupOpen(handle);
        grouped = answer == ZELIO_OK;
        return answer;
    });
    return grouped;
}

void vb_io_groupCommit(int16_t handle) {
    vb_io_erc = engine_call([&](const EngineApi& api) -> int16_t {
        return api.io_groupCommit != nullptr ? api.io_groupCommit(handle) : int16_t{ZELIO_OK};
    });
}

void vb_io_groupClose(int16_t handle) {
    vb_io_erc = engine_call([&](const EngineApi& api) -> int16_t {
        return api.io_groupClose != nullptr ? api.io_groupClose(handle) : int16_t{ZELIO_OK};
    });
}

bool vb_io_groupOutcome(int16_t handle, int32_t& number, int16_t& code) {
    int32_t taken_number = 0;
    int16_t taken_code = 0;
    vb_io_erc = engine_call([&](const EngineApi& api) -> int16_t {
        if (api.io_groupOutcome == nullptr) return ZELIO_END_OF_FILE;
        return api.io_groupOutcome(handle, &taken_number, &taken_code);
    });
    if (vb_io_erc != ZELIO_OK) return false;
    number = taken_number;
    code = taken_code;
    return true;
}

void vb_io_suppress(int16_t code) {
    engine_call([&](const EngineApi& api) { return api.io_suppress(code, 1); });
}

void vb_io_unsuppress(int16_t code) {
    vb_io_erc = engine_call([&](const EngineApi& api) { return api.io_suppress(code, 0); });
}

void vb_io_set_userid(const std::wstring& user_id) {
    vb_io_erc = engine_call([&](const EngineApi& api) {
        TextBuffer buffer(user_id);
        return api.io_set_userid(buffer.data());
    });
}

int16_t vb_io_db_type() {
    return engine_call([](const EngineApi& api) { return api.io_db_type(); });
}

void vb_io_setTrace(int16_t flag) {
    engine_call([&](const EngineApi& api) { return api.io_setTrace(flag); });
}

void vb_io_appTerminate() {
    vb_io_erc = engine_call([](const EngineApi& api) { return api.io_appTerminate(); });
}

void vb_io_disconnect(int16_t mode, int16_t handle) {
    vb_io_erc = engine_call([&](const EngineApi& api) { return api.io_disconnect(mode, handle); });
}

}  // namespace corvel
