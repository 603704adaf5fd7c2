#include "io/engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/engines.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::NoEngine;

TEST(EngineLoader, MissingLibraryIsNoEngineAndKeepsTheReason) {
    NoEngine none;
    EXPECT_EQ(engine(), nullptr);
    EXPECT_NE(engine_load_error().find("/nonexistent/corvel/libzelio32.so"), std::string::npos)
        << engine_load_error();
}

TEST(EngineLoader, LibraryWithoutTheEntryPointsIsNoEngine) {
    test::EngineSelection not_an_engine("libm.so.6");
    EXPECT_EQ(engine(), nullptr);
    EXPECT_NE(engine_load_error().find("missing entry points"), std::string::npos);
    EXPECT_NE(engine_load_error().find("io_connect"), std::string::npos) << engine_load_error();
    EXPECT_NE(engine_load_error().find("TRACE_Stop"), std::string::npos) << engine_load_error();
}

TEST(EngineLoader, LoadsOnceUntilReset) {
    FakeEngine fake;
    const EngineApi* first = engine();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(engine(), first);
    EXPECT_EQ(engine_load_error(), "");
    {
        // A later change of ZELIO_LIBRARY is not seen until the loader is reset.
        setenv("ZELIO_LIBRARY", "/nonexistent/libzelio32.so", 1);
        EXPECT_EQ(engine(), first);
        reset_engine();
        EXPECT_EQ(engine(), nullptr);
    }
}

TEST(EngineHelpers, ClockCountsItsDepthAndNeverGoesBelowZero) {
    FakeEngine fake;
    engine_stop_clock();
    EXPECT_EQ(engine_clock_depth(), 0);
    engine_start_clock();
    engine_start_clock();
    EXPECT_EQ(engine_clock_depth(), 2);
    engine_stop_clock();
    engine_stop_clock();
    engine_stop_clock();
    EXPECT_EQ(engine_clock_depth(), 0);
    EXPECT_EQ(fake.calls("io_startClock").size(), 2u);
    EXPECT_EQ(fake.calls("io_stopClock").size(), 4u);

    engine_trace_init();
    engine_trace_enable(8, -1);
    engine_trace_stop();
    ASSERT_EQ(fake.calls("TRACE_Enable").size(), 1u);
    EXPECT_EQ(fake.calls("TRACE_Enable")[0].args[0], 8);
    EXPECT_EQ(fake.calls("TRACE_Enable")[0].args[1], -1);
    EXPECT_EQ(fake.calls("TRACE_Init").size(), 1u);
    EXPECT_EQ(fake.calls("TRACE_Stop").size(), 1u);
}

TEST(EngineHelpers, DoNothingWithoutAnEngine) {
    NoEngine none;
    EXPECT_NO_THROW({
        engine_start_clock();
        engine_trace_init();
        engine_trace_enable(0, 1);
        engine_trace_stop();
    });
    EXPECT_EQ(engine_clock_depth(), 0);
}

// Where an installed program finds its engine, checked with a real process: a probe that loads
// the engine and prints the path it came from.
class EngineLocation : public testing::Test {
  protected:
    void SetUp() override {
        const fs::path probe = test::bin_dir().parent_path() / "tests" / "engine_probe";
        ASSERT_TRUE(fs::exists(probe)) << probe;
        fs::create_directories(dir_ / "app");
        fs::create_directories(dir_ / "lib");
        fs::copy_file(probe, dir_ / "app" / "engine_probe");
    }

    void put_engine(const std::string& where) {
        fs::copy_file(FakeEngine::library(), dir_ / where / "libzelio32.so");
    }

    test::ProcessResult run(std::optional<std::string> zelio_library) {
        return test::run_process(
            {(dir_ / "app" / "engine_probe").string()},
            {{"ZELIO_LIBRARY", zelio_library}, {"LD_LIBRARY_PATH", (dir_ / "lib").string()}});
    }

    test::TempDir dir_;
};

TEST_F(EngineLocation, NextToTheExecutableComesFirst) {
    put_engine("app");
    put_engine("lib");
    const auto result = run(std::nullopt);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "loaded: " + (dir_ / "app" / "libzelio32.so").string() + "\n");
}

TEST_F(EngineLocation, ThenTheLibraryPath) {
    put_engine("lib");
    const auto result = run(std::nullopt);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "loaded: " + (dir_ / "lib" / "libzelio32.so").string() + "\n");
}

TEST_F(EngineLocation, ZelioLibraryOverridesAndDoesNotFallBack) {
    put_engine("app");
    const auto chosen = run(FakeEngine::library().string());
    EXPECT_EQ(chosen.out, "loaded: " + FakeEngine::library().string() + "\n") << chosen.err;
    const auto missing = run((dir_ / "nowhere.so").string());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("missing: " + (dir_ / "nowhere.so").string()), std::string::npos)
        << missing.out;
}

TEST_F(EngineLocation, NowhereIsNoEngine) {
    const auto result = run(std::nullopt);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("missing: libzelio32.so"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace corvel
