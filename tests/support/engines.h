// Which engine library the program loads, chosen per test. Each selection sets ZELIO_LIBRARY and
// makes the loader start afresh; its destructor puts ZELIO_LIBRARY back as it was and unloads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_engine_api.h"

namespace corvel::test {

class EngineSelection {
  public:
    explicit EngineSelection(const std::filesystem::path& library);
    virtual ~EngineSelection();
    EngineSelection(const EngineSelection&) = delete;
    EngineSelection& operator=(const EngineSelection&) = delete;

  private:
    std::optional<std::string> previous_;
};

// No engine at all: a library path that does not exist.
class NoEngine final : public EngineSelection {
  public:
    NoEngine();
};

// The real engine, <bin>/libzelio32.so. available() is false (and why_not() says why) while it
// is not built or does not load; tests then skip with that reason.
class RealEngine final : public EngineSelection {
  public:
    RealEngine();
    bool available() const;
    std::string why_not() const;
    static std::filesystem::path library();
};

// zelio32_fake, with its script cleared. Throws std::runtime_error when the fake cannot be
// loaded (it is built with the test support library).
class FakeEngine final : public EngineSelection {
  public:
    FakeEngine();
    ~FakeEngine() override;
    static std::filesystem::path library();

    void answer(const char* entry, int16_t result);
    void answer_once(const char* entry, int16_t result);
    void patch_block(const char* entry, int offset, std::string_view bytes);
    void reply_text(const char* entry, int which, std::string_view bytes);
    void set_handle(int16_t handle);
    void set_directory(std::string_view bytes, int16_t length, std::string_view prefix);
    void reset();

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls(std::string_view entry) const;
    std::vector<std::string> entries() const;  // entry names of every call, oldest first
    std::vector<std::string> texts(std::string_view entry) const;  // first text argument

  private:
    struct Api;
    void* handle_ = nullptr;
    const Api* api_ = nullptr;
};

}  // namespace corvel::test
