#include "tests/support/engines.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "io/engine.h"
#include "tests/support/temp_dir.h"

namespace corvel::test {

EngineSelection::EngineSelection(const std::filesystem::path& library) {
    if (const char* old = std::getenv("ZELIO_LIBRARY")) previous_ = old;
    setenv("ZELIO_LIBRARY", library.c_str(), 1);
    reset_engine();
}

EngineSelection::~EngineSelection() {
    if (previous_)
        setenv("ZELIO_LIBRARY", previous_->c_str(), 1);
    else
        unsetenv("ZELIO_LIBRARY");
    reset_engine();
}

NoEngine::NoEngine() : EngineSelection("/nonexistent/corvel/libzelio32.so") {}

RealEngine::RealEngine() : EngineSelection(library()) {}

std::filesystem::path RealEngine::library() {
    return bin_path("libzelio32.so");
}

bool RealEngine::available() const {
    return engine() != nullptr;
}

std::string RealEngine::why_not() const {
    if (available()) return {};
    return "the real engine is not available (" + engine_load_error() + ")";
}

struct FakeEngine::Api {
    decltype(&fake_reset) reset;
    decltype(&fake_answer) answer;
    decltype(&fake_answer_once) answer_once;
    decltype(&fake_patch_block) patch_block;
    decltype(&fake_reply_text) reply_text;
    decltype(&fake_set_handle) set_handle;
    decltype(&fake_set_directory) set_directory;
    decltype(&fake_call_count) call_count;
    decltype(&fake_call) call;
};

namespace {

template <typename Fn>
Fn symbol(void* handle, const char* name) {
    void* found = dlsym(handle, name);
    if (found == nullptr) throw std::runtime_error(std::string("zelio32_fake lacks ") + name);
    return reinterpret_cast<Fn>(found);
}

}  // namespace

FakeEngine::FakeEngine() : EngineSelection(library()) {
    handle_ = dlopen(library().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("cannot load zelio32_fake: ") +
                                 (why != nullptr ? why : library().string()));
    }
    static Api api;
    api.reset = symbol<decltype(api.reset)>(handle_, "fake_reset");
    api.answer = symbol<decltype(api.answer)>(handle_, "fake_answer");
    api.answer_once = symbol<decltype(api.answer_once)>(handle_, "fake_answer_once");
    api.patch_block = symbol<decltype(api.patch_block)>(handle_, "fake_patch_block");
    api.reply_text = symbol<decltype(api.reply_text)>(handle_, "fake_reply_text");
    api.set_handle = symbol<decltype(api.set_handle)>(handle_, "fake_set_handle");
    api.set_directory = symbol<decltype(api.set_directory)>(handle_, "fake_set_directory");
    api.call_count = symbol<decltype(api.call_count)>(handle_, "fake_call_count");
    api.call = symbol<decltype(api.call)>(handle_, "fake_call");
    api_ = &api;
    api_->reset();
}

FakeEngine::~FakeEngine() {
    api_->reset();
    dlclose(handle_);
}

std::filesystem::path FakeEngine::library() {
    return bin_path("libzelio32_fake.so");
}

void FakeEngine::answer(const char* entry, int16_t result) {
    api_->answer(entry, result);
}

void FakeEngine::answer_once(const char* entry, int16_t result) {
    api_->answer_once(entry, result);
}

void FakeEngine::patch_block(const char* entry, int offset, std::string_view bytes) {
    api_->patch_block(entry, offset, bytes.data(), static_cast<int>(bytes.size()));
}

void FakeEngine::reply_text(const char* entry, int which, std::string_view bytes) {
    api_->reply_text(entry, which, bytes.data(), static_cast<int>(bytes.size()));
}

void FakeEngine::set_handle(int16_t handle) {
    api_->set_handle(handle);
}

void FakeEngine::set_directory(std::string_view bytes, int16_t length, std::string_view prefix) {
    api_->set_directory(bytes.data(), static_cast<int>(bytes.size()), length, prefix.data(),
                        static_cast<int>(prefix.size()));
}

void FakeEngine::reset() {
    api_->reset();
}

std::vector<FakeCall> FakeEngine::calls() const {
    std::vector<FakeCall> result;
    const int count = api_->call_count();
    for (int i = 0; i < count; ++i) result.push_back(*api_->call(i));
    return result;
}

std::vector<FakeCall> FakeEngine::calls(std::string_view entry) const {
    std::vector<FakeCall> result;
    for (const FakeCall& call : calls())
        if (entry == call.entry) result.push_back(call);
    return result;
}

std::vector<std::string> FakeEngine::entries() const {
    std::vector<std::string> result;
    for (const FakeCall& call : calls()) result.emplace_back(call.entry);
    return result;
}

std::vector<std::string> FakeEngine::texts(std::string_view entry) const {
    std::vector<std::string> result;
    for (const FakeCall& call : calls(entry))
        result.emplace_back(
            call.text, static_cast<std::size_t>(std::min<int>(call.text_size, FAKE_TEXT_SIZE - 1)));
    return result;
}

}  // namespace corvel::test
