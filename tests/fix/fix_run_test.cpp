// The database list, one run over the ticked databases with its fix log, and the end messages.
#include "fix/fix_run.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "app/state.h"
#include "codepage/cp1252.h"
#include "diag/general.h"
#include "diag/ui.h"
#include "fix/fix_log.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/fix/fix_fixture.h"
#include "tests/support/small_filesystem.h"

namespace corvel {
namespace {

using test::code_record;
using test::CodeFields;
using test::DatabaseSpec;

std::string qualifying(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.description = "Kept " + code;
    f.extra = {{337, "0007"}, {341, "0010"}};
    return code_record(f);
}

std::string left_alone(const std::string& code) {
    CodeFields f;
    f.code = code;
    f.calc_type = "";
    f.extra = {{337, "0001"}};
    return code_record(f);
}

// The lines one database adds to the log, with {T} for its time.
std::string logged(const std::string& name, const std::vector<std::string>& codes) {
    std::string text = "\tFixing " + name + " Database\r\n";
    for (const auto& code : codes) text += "\t\tFixing " + code + " retention code\r\n";
    return text + "\tFix of " + name + " completed at {T}\r\n\r\n";
}

const DatabaseSpec kStandard{"STANDARD", "data", "std", "500A", {qualifying("STD1")}, true};

class FixRunTest : public test::InstalledProductTest {
  protected:
    std::vector<std::wstring> list(std::vector<LeftOut>* left_out = nullptr) {
        vb_io_setDirectory(ConnHandle, L"data", L"std");
        vb_io_open(kDbFile);
        EXPECT_EQ(vb_io_erc, 0);
        auto names = build_database_list(left_out);
        vb_io_close(kDbFile);
        return names;
    }

    RunReport run(std::vector<DatabaseLine>& lines) {
        from_ = std::time(nullptr);
        RunReport report = run_fix(lines, log_path().wstring(), context_, cancel_fix_);
        times_ = test::log_times(from_, std::time(nullptr));
        return report;
    }

    std::filesystem::path log_path() const { return installation_->root() / "corvelmender.log"; }

    bool log_is(const std::string& expected) const {
        return test::matches_with_times(test::file_bytes(log_path()), expected, times_);
    }

    class CountingProgress final : public ProgressView {
      public:
        void show_database(const std::wstring& name) override { shown.push_back(name); }
        void show_count(long, long) override {}
        void unload() override { ++unloads; }
        std::vector<std::wstring> shown;
        int unloads = 0;
    };

    CountingProgress progress_;
    FixContext context_{nullptr, &progress_, false, {}, {}};
    std::atomic<bool> cancel_fix_ = true;  // a run starts by clearing it
    std::time_t from_ = 0;
    std::vector<std::string> times_;
};

// The rows of the history of rewrites in a database file (0 without a history).
long history_rows(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    long rows = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM zelio_history_rewrites", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = static_cast<long>(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

const DatabaseSpec kAlpha{"ALPHA", "alpha", "alp", "500A", {qualifying("A1"), left_alone("A2")},
                          true};
const DatabaseSpec kBeta{"BETA", "beta", "bet", "500A", {qualifying("B1")}, true};
const DatabaseSpec kGamma{"GAMMA", "gamma", "gam", "500A", {qualifying("G1"), qualifying("G2")},
                          true};

TEST_F(FixRunTest, TheListHoldsTheDatabasesAt500AWithStandardFirst) {
    install({
        {"ALPHA", "alpha", "alp", "500A", {}, true},
        {"BETA", "beta", "bet", "400A", {}, true},          // another version
        {"DELTA", "delta", "del", std::nullopt, {}, true},  // no C00 record
        {"GAMMA", "gamma", "gam", "500a", {}, true},        // letter case ignored
        {"GHOST", "ghost", "gho", "500A", {}, false},       // its directory does not exist
        {"GHOST2", "C:\\gone", "gon", "500A", {}, false},   // a drive letter
        kStandard,
        {"ZULU", "zulu", "zul", "500A", {}, true},
    });
    std::vector<LeftOut> left_out;
    EXPECT_EQ(list(&left_out),
              (std::vector<std::wstring>{L"STANDARD", L"ALPHA", L"GAMMA", L"ZULU"}));
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"BETA", L"its version is \"400A\", not \"500A\""},
        {L"DELTA", L"its CONF record \"C00\" cannot be read (engine error 23)"},
        {L"GHOST", L"its directory and prefix cannot be selected (engine error 94)"},
        {L"GHOST2", L"its directory and prefix cannot be selected (engine error 94)"},
    };
    ASSERT_EQ(left_out.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(left_out[i].name, expected[i].first);
        EXPECT_EQ(left_out[i].reason, expected[i].second);
    }

    // The engine is left pointed at the standard database.
    std::wstring directory, prefix;
    vb_io_getDirectory(ConnHandle, directory, prefix);
    EXPECT_EQ(prefix, L"std");
}

TEST_F(FixRunTest, AStandardDatabaseAtAnotherVersionIsNotListed) {
    DatabaseSpec standard = kStandard;
    standard.version = "400A";
    install({standard, {"ALPHA", "alpha", "alp", "500A", {}, true}});
    EXPECT_EQ(list(), std::vector<std::wstring>{L"ALPHA"});
}

TEST_F(FixRunTest, OnlyTickedDatabasesAreFixedAndUnticked) {
    install({kStandard, kAlpha, kBeta, kGamma});
    const auto beta_before = installation_->codes_of(kBeta);
    std::vector<DatabaseLine> lines = {{L"ALPHA", true}, {L"BETA", false}, {L"GAMMA", true}};

    const RunReport report = run(lines);
    EXPECT_FALSE(report.log_failed);
    EXPECT_FALSE(report.cancelled);
    EXPECT_FALSE(cancel_fix_);
    EXPECT_EQ(report.fixed, (std::vector<std::wstring>{L"ALPHA", L"GAMMA"}));
    EXPECT_TRUE(report.not_fixed.empty());
    EXPECT_FALSE(lines[0].ticked);
    EXPECT_FALSE(lines[1].ticked);
    EXPECT_FALSE(lines[2].ticked);

    EXPECT_TRUE(
        log_is(test::log_header() + logged("ALPHA", {"A1"}) + logged("GAMMA", {"G1", "G2"})))
        << test::file_bytes(log_path());
    EXPECT_EQ(installation_->codes_of(kBeta), beta_before);
    CodeFields a1_after;
    a1_after.code = "A1";
    a1_after.description = "Kept A1";
    a1_after.security = "000000";
    EXPECT_EQ(installation_->codes_of(kAlpha)[0], code_record(a1_after));
    EXPECT_EQ(ui_.pending_events_calls(), 2);
    EXPECT_EQ(ui_.pointer_changes(), (std::vector<bool>{true, false}));
    EXPECT_EQ(progress_.shown, (std::vector<std::wstring>{L"ALPHA", L"GAMMA"}));
    EXPECT_EQ(progress_.unloads, 1);
    EXPECT_EQ(context_.log, nullptr);
    EXPECT_TRUE(ui_.boxes().empty());

    const EndMessage end = end_message(report, lines.size());
    EXPECT_EQ(end.text, L"Retention fix of Databases has completed ");
    EXPECT_EQ(end.style, 0);
}

TEST_F(FixRunTest, NothingTickedLeavesOnlyTheHeader) {
    install({kStandard, kAlpha});
    const auto before = installation_->codes_of(kAlpha);
    std::vector<DatabaseLine> lines = {{L"ALPHA", false}};
    const RunReport report = run(lines);
    EXPECT_TRUE(log_is(test::log_header())) << test::file_bytes(log_path());
    EXPECT_EQ(installation_->codes_of(kAlpha), before);
    EXPECT_EQ(ui_.pending_events_calls(), 0);
    EXPECT_EQ(end_message(report, lines.size()).text, L"Retention fix of Database has completed ");
}

TEST_F(FixRunTest, ACancelBeforeTheFirstDatabaseLeavesOnlyTheHeader) {
    install({kStandard, kAlpha, kBeta});
    std::vector<DatabaseLine> lines = {{L"ALPHA", true}, {L"BETA", true}};
    ui_.on_next_pending_events([&] { cancel_fix_ = true; });
    const RunReport report = run(lines);
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(log_is(test::log_header())) << test::file_bytes(log_path());
    EXPECT_TRUE(lines[0].ticked);
    EXPECT_TRUE(lines[1].ticked);
    EXPECT_EQ(progress_.unloads, 1);
    EXPECT_EQ(report.not_fixed, (std::vector<std::wstring>{L"ALPHA", L"BETA"}));
    const EndMessage end = end_message(report, lines.size());
    EXPECT_EQ(end.text,
              L"The retention fix process has been canceled\n\n"
              L"These databases were not fixed: ALPHA, BETA");
    EXPECT_EQ(end.style, kMsgExclamation);
}

TEST_F(FixRunTest, ACancelDuringTheFirstDatabaseStopsBeforeTheSecond) {
    install({kStandard, kAlpha, kBeta, kGamma});
    const auto beta_before = installation_->codes_of(kBeta);
    std::vector<DatabaseLine> lines = {{L"ALPHA", true}, {L"BETA", true}, {L"GAMMA", true}};
    // Exit pressed while ALPHA is fixed is seen when events are let through before BETA.
    ui_.on_next_pending_events([] {});
    ui_.on_next_pending_events([&] { cancel_fix_ = true; });
    const RunReport report = run(lines);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.fixed, std::vector<std::wstring>{L"ALPHA"});
    EXPECT_TRUE(log_is(test::log_header() + logged("ALPHA", {"A1"})))
        << test::file_bytes(log_path());
    EXPECT_FALSE(lines[0].ticked);
    EXPECT_TRUE(lines[1].ticked);
    EXPECT_TRUE(lines[2].ticked);
    EXPECT_EQ(installation_->codes_of(kBeta), beta_before);
    EXPECT_EQ(ui_.pending_events_calls(), 2);
    EXPECT_EQ(report.not_fixed, (std::vector<std::wstring>{L"BETA", L"GAMMA"}));
}

// Exit pressed during the last ticked database: nothing is left to stop, the database is fixed
// to its end, and the run still ends as a cancelled one so that the press is not lost.
TEST_F(FixRunTest, ACancelDuringTheLastDatabaseFixesItAndEndsCancelled) {
    install({kStandard, kAlpha, kBeta});
    std::vector<DatabaseLine> lines = {{L"ALPHA", true}, {L"BETA", true}};
    context_.on_database_end = [&](const std::wstring& name, const FixOutcome&) {
        if (name == L"BETA") return;
        // Seen from inside BETA's walk: the cancel arrives while BETA is being fixed.
        context_.on_code = [&](const std::wstring&) { cancel_fix_ = true; };
    };
    const RunReport report = run(lines);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.fixed, (std::vector<std::wstring>{L"ALPHA", L"BETA"}));
    EXPECT_TRUE(report.not_fixed.empty());
    EXPECT_FALSE(lines[1].ticked);
    EXPECT_TRUE(log_is(test::log_header() + logged("ALPHA", {"A1"}) + logged("BETA", {"B1"})))
        << test::file_bytes(log_path());
    const EndMessage end = end_message(report, lines.size());
    EXPECT_EQ(end.text, L"The retention fix process has been canceled");
    EXPECT_EQ(end.style, kMsgExclamation);
}

TEST_F(FixRunTest, TicksChangedWhileEventsAreLetThroughCount) {
    install({kStandard, kAlpha, kBeta, kGamma});
    std::vector<DatabaseLine> lines = {{L"ALPHA", true}, {L"BETA", false}, {L"GAMMA", true}};
    ui_.on_next_pending_events([&] {
        lines[1].ticked = true;
        lines[2].ticked = false;
    });
    const RunReport report = run(lines);
    EXPECT_EQ(report.fixed, (std::vector<std::wstring>{L"ALPHA", L"BETA"}));
    EXPECT_FALSE(lines[2].ticked);
}

TEST_F(FixRunTest, ALogThatCannotBeOpenedStopsTheRunBeforeAnyDatabase) {
    install({kStandard, kAlpha});
    const auto before = installation_->codes_of(kAlpha);
    std::vector<DatabaseLine> lines = {{L"ALPHA", true}};
    const RunReport report = run_fix(lines, (installation_->root() / "no" / "such.log").wstring(),
                                     context_, cancel_fix_);
    EXPECT_TRUE(report.log_failed);
    EXPECT_EQ(report.not_fixed, std::vector<std::wstring>{L"ALPHA"});
    EXPECT_EQ(ui_.prompts(), std::vector<std::wstring>{
                                 L"Unable to open log file: Error No such file or directory"});
    EXPECT_EQ(ui_.pending_events_calls(), 0);
    EXPECT_TRUE(lines[0].ticked);
    EXPECT_EQ(installation_->codes_of(kAlpha), before);
    EXPECT_EQ(ui_.pointer_changes(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(end_message(report, lines.size()).text.empty());
}

TEST_F(FixRunTest, DatabasesThatWereNotFixedStayTickedAndAreNamed) {
    install({kStandard, kAlpha, {"GHOST", "ghost", "gho", "500A", {}, false}});
    std::vector<DatabaseLine> lines = {{L"GHOST", true}, {L"ALPHA", true}, {L"NOSUCH", true}};
    const RunReport report = run(lines);
    EXPECT_EQ(report.fixed, std::vector<std::wstring>{L"ALPHA"});
    EXPECT_EQ(report.not_fixed, (std::vector<std::wstring>{L"GHOST", L"NOSUCH"}));
    EXPECT_TRUE(lines[0].ticked);
    EXPECT_FALSE(lines[1].ticked);
    EXPECT_TRUE(lines[2].ticked);
    EXPECT_TRUE(log_is(test::log_header() +
                       "\tFixing GHOST Database\r\n"
                       "\tCould not select the GHOST Database: error 94\r\n"
                       "\tFix of GHOST not completed at {T}\r\n\r\n" +
                       logged("ALPHA", {"A1"})))
        << test::file_bytes(log_path());
    const EndMessage end = end_message(report, lines.size());
    EXPECT_EQ(end.text,
              L"Retention fix of Databases has completed \n\n"
              L"These databases were not fixed: GHOST, NOSUCH");
    EXPECT_EQ(end.style, kMsgExclamation);
}

// Each ticked database's outcome goes to on_database_end as soon as its fix has ended: whether
// its DB record was found, the directory and prefix it names, the counts.
TEST_F(FixRunTest, EachDatabaseOutcomeIsHandedOnWhenItsFixEnds) {
    install({kStandard, kAlpha, {"GHOST", "ghost", "gho", "500A", {}, false}});
    std::vector<DatabaseLine> lines = {{L"GHOST", true}, {L"ALPHA", true}, {L"NOSUCH", true}};
    struct Ended {
        std::wstring name;
        FixOutcome outcome;
        std::size_t log_bytes;  // what the log held when it was handed on
    };
    std::vector<Ended> ended;
    context_.on_database_end = [&](const std::wstring& name, const FixOutcome& outcome) {
        ended.push_back({name, outcome, test::file_bytes(log_path()).size()});
    };
    run(lines);

    ASSERT_EQ(ended.size(), 3u);
    const struct {
        const wchar_t* name;
        bool found, fixed;
        const wchar_t *directory, *prefix;
        long rewritten;
    } expected[] = {{L"GHOST", true, false, L"ghost", L"gho", 0},
                    {L"ALPHA", true, true, L"alpha", L"alp", 1},
                    {L"NOSUCH", false, false, L"", L"", 0}};
    for (std::size_t i = 0; i < ended.size(); ++i) {
        const FixOutcome& o = ended[i].outcome;
        EXPECT_EQ(ended[i].name, expected[i].name);
        EXPECT_EQ(o.found, expected[i].found) << i;
        EXPECT_EQ(o.fixed, expected[i].fixed) << i;
        EXPECT_EQ(trim_right(o.directory), expected[i].directory) << i;
        EXPECT_EQ(trim_right(o.prefix), expected[i].prefix) << i;
        EXPECT_EQ(o.rewritten, expected[i].rewritten) << i;
    }
    // Handed on before the next database began: ALPHA's lines were in the log, NOSUCH adds none.
    EXPECT_LT(ended[0].log_bytes, ended[1].log_bytes);
    EXPECT_EQ(ended[1].log_bytes, ended[2].log_bytes);
}

// The log on a file system that fills up while ALPHA is fixed: the walk stops at the record in
// hand, so the records rewritten are the ones the log names (and the one it could not name, which
// the end message names); the run stops there, and ALPHA counts as not fixed.
TEST_F(FixRunTest, ALogThatCannotBeWrittenStopsTheRunAtTheRecordInHand) {
    test::SmallFilesystem disk(4096);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    DatabaseSpec alpha = kAlpha;
    alpha.codes.clear();
    // More codes than a group holds, so that the walk goes on past the first group's end.
    for (int i = 0; i < 2500; ++i)
        alpha.codes.push_back(qualifying("A" + std::to_string(10000 + i)));
    install({kStandard, alpha, kBeta});
    const auto alpha_before = installation_->codes_of(alpha);
    const auto beta_before = installation_->codes_of(kBeta);
    std::vector<DatabaseLine> lines = {{L"ALPHA", true}, {L"BETA", true}};

    const auto log = disk / "fix.log";
    const RunReport report = run_fix(lines, log.wstring(), context_, cancel_fix_);
    ASSERT_TRUE(report.log_write_failure.has_value());
    EXPECT_EQ(report.log_write_failure->database, L"ALPHA");
    EXPECT_EQ(report.log_write_failure->reason, L"No space left on device");
    EXPECT_TRUE(report.fixed.empty());
    EXPECT_EQ(report.not_fixed, std::vector<std::wstring>{L"ALPHA"});
    EXPECT_TRUE(lines[0].ticked);
    EXPECT_TRUE(lines[1].ticked);
    EXPECT_EQ(installation_->codes_of(kBeta), beta_before);

    // The log ends with a whole line. Its codes, then the one it could not name (if any), are the
    // first records rewritten, in order; no record was handed to the engine after the log failed,
    // so the rewrites beyond them are those of the last group, committed whole with their history.
    const std::string bytes = test::file_bytes(log);
    ASSERT_TRUE(bytes.ends_with("\r\n"));
    std::vector<std::string> named;
    for (std::size_t at = bytes.find("\t\tFixing "); at != std::string::npos;
         at = bytes.find("\t\tFixing ", at + 1))
        named.push_back(bytes.substr(at + 9, bytes.find(' ', at + 9) - at - 9));
    const std::size_t logged = named.size();
    const std::wstring unlogged = report.log_write_failure->unlogged_code;
    if (!unlogged.empty()) named.push_back(wide_to_utf8(unlogged));
    ASSERT_GT(named.size(), 10u);
    const auto after = installation_->codes_of(alpha);
    std::size_t rewritten = 0;
    while (rewritten < after.size() && after[rewritten] != alpha_before[rewritten]) ++rewritten;
    ASSERT_GE(rewritten, named.size());
    // Every record rewritten is in the log or counted as not in it.
    EXPECT_EQ(logged + static_cast<std::size_t>(report.log_write_failure->unlogged), rewritten);
    ASSERT_LT(rewritten, 2500u);
    for (std::size_t i = 0; i < named.size(); ++i)
        EXPECT_EQ(named[i], "A" + std::to_string(10000 + i));
    for (std::size_t i = rewritten; i < after.size(); ++i)
        EXPECT_EQ(after[i], alpha_before[i]) << i;
    EXPECT_EQ(history_rows(installation_->file_of(alpha)), static_cast<long>(rewritten));

    const EndMessage message = end_message(report, lines.size());
    EXPECT_NE(message.text.find(L"This database was not fixed: ALPHA\n\nThe fix log could not be "
                                L"written: No space left on device. The run stopped in ALPHA."),
              std::wstring::npos)
        << message.text;
    EXPECT_EQ(message.style, kMsgExclamation);
}

TEST(EndMessageTest, TextAndStyle) {
    RunReport cancelled;
    cancelled.cancelled = true;
    RunReport one_not_fixed;
    one_not_fixed.not_fixed = {L"BETA"};
    RunReport cancelled_after_failure = cancelled;
    cancelled_after_failure.not_fixed = {L"BETA"};
    RunReport log_failed;
    log_failed.log_failed = true;
    RunReport log_cut;
    log_cut.not_fixed = {L"BETA"};
    log_cut.log_write_failure = LogWriteFailure{L"BETA", L"Disk quota exceeded", L"RC7", 1};
    RunReport group_cut = log_cut;
    group_cut.log_write_failure->unlogged = 13;
    RunReport close_failed;
    close_failed.log_write_failure = LogWriteFailure{L"", L"Input/output error", L""};
    const struct {
        RunReport report;
        std::size_t lines;
        std::wstring text;
        int style;
    } cases[] = {
        {{}, 0, L"Retention fix of Database has completed ", 0},
        {{}, 1, L"Retention fix of Database has completed ", 0},
        {{}, 2, L"Retention fix of Databases has completed ", 0},
        {cancelled, 1, L"The retention fix process has been canceled", 48},
        {cancelled, 5, L"The retention fix process has been canceled", 48},
        {one_not_fixed, 1,
         L"Retention fix of Database has completed \n\nThis database was not fixed: BETA", 48},
        {cancelled_after_failure, 3,
         L"The retention fix process has been canceled\n\nThis database was not fixed: BETA", 48},
        {log_failed, 3, L"", 0},
        {log_cut, 3,
         L"Retention fix of Databases has completed \n\nThis database was not fixed: BETA\n\nThe "
         L"fix log could not be written: Disk quota exceeded. The run stopped in BETA. Retention "
         L"code RC7 was rewritten but is not in the log.",
         48},
        {group_cut, 3,
         L"Retention fix of Databases has completed \n\nThis database was not fixed: BETA\n\nThe "
         L"fix log could not be written: Disk quota exceeded. The run stopped in BETA. Retention "
         L"codes from RC7 on (13 of them) were rewritten but are not in the log; the database's "
         L"history names them.",
         48},
        {close_failed, 1,
         L"Retention fix of Database has completed \n\nThe fix log could not be written: "
         L"Input/output error.",
         48},
    };
    for (const auto& c : cases) {
        const EndMessage message = end_message(c.report, c.lines);
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.style, c.style);
    }
    EXPECT_EQ(kEndMessageTitle, L"Corvel Mender ");
}

}  // namespace
}  // namespace corvel
