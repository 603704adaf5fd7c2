// The retention-code fix of one database, against the real engine on SQLite.
#include "fix/convertdb.h"

#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/state.h"
#include "fix/fix_log.h"
#include "io/engine.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/fix/fix_fixture.h"

namespace corvel {
namespace {

using test::code_record;
using test::CodeFields;
using test::DatabaseSpec;
using test::Placed;

// Bytes of a CODE record that the fix must blank: the retention periods, period length, time
// since, the unlabelled fields and characters behind the security.
const std::vector<Placed> kOtherBytes = {{337, "0007"},   {341, "0010"}, {345, "Y"}, {406, "MON"},
                                         {409, "X"},      {410, "12"},   {432, "A"}, {433, "B"},
                                         {518, "BEHIND"}, {1530, "LAST"}};

struct Case {
    const char* what;
    CodeFields before;
    bool rewritten;
    CodeFields after;  // when rewritten: the record expected, every other byte blank
};

CodeFields full(std::string kind, std::string code, std::string calc, std::string security) {
    CodeFields f;
    f.kind = std::move(kind);
    f.code = std::move(code);
    f.calc_type = std::move(calc);
    f.security = std::move(security);
    f.description = "Description of " + f.code;
    f.remarks = "Remarks run on " + std::string(200, 'r') + " to the end";
    f.sentence = "Destroy after 7 years";
    f.custody = "Records centre";
    f.source = "Act 12(3)";
    return f;
}

CodeFields kept_only(CodeFields f) {
    f.extra.clear();
    return f;
}

CodeFields with_other_bytes(CodeFields f) {
    f.extra = kOtherBytes;
    return f;
}

std::vector<Case> cases() {
    std::vector<Case> table;
    auto add = [&](const char* what, CodeFields before, bool rewritten, CodeFields after) {
        table.push_back({what, std::move(before), rewritten, std::move(after)});
    };
    const CodeFields sm = with_other_bytes(full("S", "SM", "M", "000123"));
    add("kind S, calculation M", sm, true, kept_only(sm));
    CodeFields lower = with_other_bytes(full("S", "SMLOWER", "m", "004711"));
    add("calculation m in lower case", lower, true, kept_only(lower));
    CodeFields lower_kind = with_other_bytes(full("s", "LOWERKIND", "M", "000001"));
    add("kind s in lower case", lower_kind, true, kept_only(lower_kind));
    CodeFields blank_security = with_other_bytes(full("S", "SECBLANK", "M", ""));
    CodeFields blank_security_after = kept_only(blank_security);
    blank_security_after.security = "000000";
    add("blank security becomes 000000", blank_security, true, blank_security_after);
    CodeFields text_security = with_other_bytes(full("S", "SECTEXT", "M", "ABC"));
    CodeFields text_security_after = kept_only(text_security);
    text_security_after.security = "000000";
    add("security that is not a number becomes 000000", text_security, true, text_security_after);
    // A value that cannot be written back leaves the field as it stood, so a second fix finds
    // the same characters.
    for (const char* security : {"-00005", "-5"}) {
        const CodeFields negative =
            with_other_bytes(full("S", "NEG" + std::string(security), "M", security));
        add("a negative security keeps its characters", negative, true, kept_only(negative));
    }
    CodeFields nuls = with_other_bytes(full("S", "NULS", "M", "000042"));
    nuls.description = std::string("Desc\0rip\0tion", 13);
    nuls.remarks = std::string("Re\0\0marks", 9);
    nuls.custody = std::string("\0Vault", 6);
    CodeFields nuls_after = kept_only(nuls);
    nuls_after.description = "Description";
    nuls_after.remarks = "Remarks";
    nuls_after.custody = "Vault";
    add("text fields lose their NULs", nuls, true, nuls_after);
    CodeFields accents = with_other_bytes(full("S", "ACCENT", "M", "000007"));
    accents.description = "Caf\xe9 na\xefve \x80 costs";
    add("Windows-1252 texts survive", accents, true, kept_only(accents));
    add("blank calculation type is left alone", with_other_bytes(full("S", "SBLANK", "", "1")),
        false, {});
    add("other calculation type is left alone", with_other_bytes(full("S", "SOTHER", "A", "2")),
        false, {});
    add("other kind is left alone", with_other_bytes(full("A", "AKIND", "M", "3")), false, {});
    add("kind T is left alone", with_other_bytes(full("T", "TKIND", "M", "4")), false, {});
    return table;
}

// Captures what convertdb shows.
class RecordingProgress final : public ProgressView {
  public:
    void show_database(const std::wstring& name) override { shown.push_back(name); }
    void show_count(long examined, long) override {
        last_count = examined, ++counts;
        if (on_count) on_count();
    }
    void unload() override { ++unloads; }
    std::vector<std::wstring> shown;
    long last_count = 0;
    int counts = 0;
    int unloads = 0;
    std::function<void()> on_count;  // called after each record examined
};

// No file of this process grows past the given size while the object lives (a write past it
// fails with EFBIG, as one on a full disk fails), from limit() on.
class FileSizeLimit {
  public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_signal_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool limit(rlim_t bytes) {
        rlimit reduced = saved_;
        reduced.rlim_cur = std::min(bytes, saved_.rlim_max);
        return setrlimit(RLIMIT_FSIZE, &reduced) == 0;
    }

  private:
    rlimit saved_{};
    sighandler_t previous_signal_ = SIG_DFL;
};

// Takes away the power of root to write files it may not write, for as long as it lives, so that
// a read-only file stays read-only for this test process too.
class WithoutDacOverride {
  public:
    WithoutDacOverride() {
        if (geteuid() != 0) return;
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutDacOverride() {
        if (changed_) syscall(SYS_capset, &header_, saved_);
    }
    bool effective() const { return geteuid() != 0 || changed_; }

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

class ConvertdbTest : public test::InstalledProductTest {
  protected:
    struct Run {
        bool result = false;
        FixOutcome outcome;
        std::string log;  // the lines convertdb wrote, after the header
        std::vector<std::string> times;
    };

    Run fix(const std::wstring& name, bool dry_run = false) {
        Run run;
        FixLog log;
        const auto path = installation_->root() / "fix.log";
        EXPECT_TRUE(log.open(path.wstring(), nullptr));
        const std::size_t header = test::file_bytes(path).size();
        FixContext context;
        context.log = &log;
        context.progress = &progress_;
        context.dry_run = dry_run;
        context.on_code = [&](const std::wstring& code) { codes_.push_back(code); };
        const std::time_t from = std::time(nullptr);
        run.result = convertdb(name, context, &run.outcome);
        run.times = test::log_times(from, std::time(nullptr));
        log.close();
        run.log = test::file_bytes(path).substr(header);
        return run;
    }

    // True when nobody has file 26 of the standard database open any more.
    bool db_file_closed() {
        test::OtherUser other;
        EXPECT_EQ(other.select("data", "std"), 0);
        return other.open("DB", /*exclusive=*/true) == 0;
    }

    RecordingProgress progress_;
    std::vector<std::wstring> codes_;
};

const DatabaseSpec kStandard{"STANDARD", "data", "std", "500A", {}, true};

TEST_F(ConvertdbTest, RewritesQualifyingCodesAndLeavesTheRestAlone) {
    const auto table = cases();
    DatabaseSpec alpha{"ALPHA", "dbs\\alpha", "alp", "500A", {}, true};
    for (const Case& c : table) alpha.codes.push_back(code_record(c.before));
    install({kStandard, alpha});

    const auto before = installation_->codes_of(alpha);
    Run run = fix(L"ALPHA");
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(run.outcome.found);
    EXPECT_TRUE(run.outcome.fixed);
    EXPECT_EQ(run.outcome.examined, static_cast<long>(table.size()));
    EXPECT_EQ(run.outcome.failure_code, 0);

    // The stored records are in key order; find each case's record by its key.
    const auto after = installation_->codes_of(alpha);
    ASSERT_EQ(after.size(), table.size());
    std::string expected_log = "\tFixing ALPHA Database\r\n";
    long rewritten = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Case* c = nullptr;
        for (const Case& candidate : table) {
            if (code_record(candidate.before).substr(0, 11) == before[i].substr(0, 11))
                c = &candidate;
        }
        ASSERT_NE(c, nullptr);
        SCOPED_TRACE(c->what);
        if (c->rewritten) {
            EXPECT_EQ(after[i], code_record(c->after));
            EXPECT_EQ(after[i].substr(337, 8), std::string(8, ' '));  // the retention periods
            expected_log += "\t\tFixing " + c->before.code + " retention code\r\n";
            ++rewritten;
        } else {
            EXPECT_EQ(after[i], before[i]);
        }
    }
    expected_log += "\tFix of ALPHA completed at {T}\r\n\r\n";
    EXPECT_TRUE(test::matches_with_times(run.log, expected_log, run.times)) << run.log;
    EXPECT_EQ(run.outcome.rewritten, rewritten);
    EXPECT_EQ(static_cast<long>(codes_.size()), rewritten);

    EXPECT_EQ(progress_.shown, std::vector<std::wstring>{L"ALPHA"});
    EXPECT_EQ(progress_.last_count, static_cast<long>(table.size()));
    EXPECT_TRUE(db_file_closed());
    EXPECT_TRUE(ui_.boxes().empty());

    // A second run finds the same records still qualifying and writes the same bytes again.
    codes_.clear();
    Run again = fix(L"ALPHA");
    EXPECT_TRUE(again.result);
    EXPECT_EQ(again.outcome.rewritten, rewritten);
    EXPECT_TRUE(test::matches_with_times(again.log, expected_log, again.times)) << again.log;
    EXPECT_EQ(installation_->codes_of(alpha), after);
}

TEST_F(ConvertdbTest, AnEmptyCodeFileIsFixed) {
    install({kStandard, {"EMPTY", "empty", "emp", "500A", {}, true}});
    Run run = fix(L"EMPTY");
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.outcome.examined, 0);
    EXPECT_TRUE(test::matches_with_times(
        run.log, "\tFixing EMPTY Database\r\n\tFix of EMPTY completed at {T}\r\n\r\n", run.times))
        << run.log;
}

TEST_F(ConvertdbTest, AnUnknownDatabaseIsNotFixedNotLoggedAndFile26IsClosed) {
    install({kStandard});
    Run run = fix(L"NOSUCH");
    EXPECT_FALSE(run.result);
    EXPECT_FALSE(run.outcome.found);
    EXPECT_EQ(run.log, "");
    EXPECT_TRUE(progress_.shown.empty());
    EXPECT_TRUE(db_file_closed());
}

TEST_F(ConvertdbTest, ARecordLockedByAnotherUserStopsTheWalkAndTheDatabaseIsNotFixed) {
    DatabaseSpec alpha{"ALPHA", "alpha", "alp", "500A", {}, true};
    for (const char* code : {"A1", "B2", "C3", "D4"})
        alpha.codes.push_back(code_record(full("S", code, "M", "1")));
    install({kStandard, alpha});
    const auto before = installation_->codes_of(alpha);

    {
        test::OtherUser other;
        ASSERT_EQ(other.select(installation_->directory_of(alpha).string(), "alp"), 0);
        ASSERT_EQ(other.open("CODE"), 0);
        ASSERT_EQ(other.lock_record("SC3"), 0);

        Run run = fix(L"ALPHA");
        EXPECT_FALSE(run.result);
        EXPECT_TRUE(run.outcome.found);
        EXPECT_FALSE(run.outcome.fixed);
        EXPECT_EQ(run.outcome.failure_code, ZELIO_LOCKED);
        EXPECT_TRUE(test::matches_with_times(run.log,
                                             "\tFixing ALPHA Database\r\n"
                                             "\t\tFixing A1 retention code\r\n"
                                             "\t\tFixing B2 retention code\r\n"
                                             "\tCould not read the CODE file of ALPHA after "
                                             "retention code B2: error 90\r\n"
                                             "\tFix of ALPHA not completed at {T}\r\n\r\n",
                                             run.times))
            << run.log;
        const auto after = installation_->codes_of(alpha);
        EXPECT_EQ(after[2], before[2]);
        EXPECT_EQ(after[3], before[3]);
        EXPECT_TRUE(db_file_closed());
    }

    // Once the other user has gone, the database is fixed to its end.
    Run run = fix(L"ALPHA");
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.outcome.rewritten, 4);
}

TEST_F(ConvertdbTest, AMissingCodeFileIsLoggedAndNotFixed) {
    DatabaseSpec alpha{"ALPHA", "alpha", "alp", "500A", {code_record(full("S", "A1", "M", "1"))},
                       true};
    install({kStandard, alpha});
    installation_->execute(alpha, "DROP TABLE CODE");

    Run run = fix(L"ALPHA");
    EXPECT_FALSE(run.result);
    EXPECT_NE(run.outcome.failure_code, 0);
    EXPECT_TRUE(test::matches_with_times(
        run.log,
        "\tFixing ALPHA Database\r\n\tCould not open the CODE file of ALPHA: error " +
            std::to_string(run.outcome.failure_code) +
            "\r\n\tFix of ALPHA not completed at {T}\r\n\r\n",
        run.times))
        << run.log;
    EXPECT_TRUE(db_file_closed());
}

TEST_F(ConvertdbTest, AReadOnlyDatabaseFileIsLoggedAndNotFixed) {
    DatabaseSpec alpha{"ALPHA", "alpha", "alp", "500A", {code_record(full("S", "A1", "M", "1"))},
                       true};
    install({kStandard, alpha});
    const auto before = installation_->codes_of(alpha);
    ASSERT_EQ(chmod(installation_->file_of(alpha).c_str(), 0444), 0);
    WithoutDacOverride read_only;
    if (!read_only.effective()) GTEST_SKIP() << "cannot make a file read-only for this process";

    Run run = fix(L"ALPHA");
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.outcome.failure_code, ZELIO_IO_ERROR);
    EXPECT_TRUE(test::matches_with_times(run.log,
                                         "\tFixing ALPHA Database\r\n"
                                         "\tCould not open the CODE file of ALPHA: error 59\r\n"
                                         "\tFix of ALPHA not completed at {T}\r\n\r\n",
                                         run.times))
        << run.log;
    EXPECT_EQ(installation_->codes_of(alpha), before);
}

// A row added by hand in the sqlite3 shell without a cast has a text or number key, which the
// walk cannot see: the database must not count as fixed with that row left as it was.
TEST_F(ConvertdbTest, ACodeKeyStoredAsTextOrNumberLeavesTheDatabaseNotFixed) {
    for (const char* key : {"'SBYHAND    '", "12345678901"}) {
        SCOPED_TRACE(key);
        connection_.reset();
        installation_.reset();
        DatabaseSpec alpha{
            "ALPHA", "alpha", "alp", "500A", {code_record(full("S", "A1", "M", "1"))}, true};
        install({kStandard, alpha});
        installation_->execute(alpha, std::string("INSERT INTO CODE(key, record) VALUES (") + key +
                                          ", CAST('SBYHAND    ' AS BLOB))");
        const auto before = installation_->codes_of(alpha);

        Run run = fix(L"ALPHA");
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.outcome.failure_code, ZELIO_BAD_KEY_TYPE);
        EXPECT_TRUE(test::matches_with_times(run.log,
                                             "\tFixing ALPHA Database\r\n"
                                             "\tCould not open the CODE file of ALPHA: error 62\r\n"
                                             "\tFix of ALPHA not completed at {T}\r\n\r\n",
                                             run.times))
            << run.log;
        EXPECT_EQ(installation_->codes_of(alpha), before);
    }
}

TEST_F(ConvertdbTest, RewritesRefusedWhileAnotherProgramWritesAreLoggedAndTheWalkGoesOn) {
    DatabaseSpec alpha{"ALPHA", "alpha", "alp", "500A", {}, true};
    for (const char* code : {"A1", "B2", "C3"})
        alpha.codes.push_back(code_record(full("S", code, "M", "1")));
    install({kStandard, alpha});
    const auto before = installation_->codes_of(alpha);

    // Another program (a backup, the sqlite3 shell) holds the write lock of the database file.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(installation_->file_of(alpha).c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(writer, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
        SQLITE_OK);
    Run run = fix(L"ALPHA");
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);

    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.outcome.examined, 3);
    EXPECT_EQ(run.outcome.rewritten, 0);
    EXPECT_EQ(run.outcome.failed, 3);
    EXPECT_EQ(run.outcome.failure_code, ZELIO_LOCKED);
    EXPECT_TRUE(test::matches_with_times(run.log,
                                         "\tFixing ALPHA Database\r\n"
                                         "\t\tCould not rewrite A1 retention code: error 90\r\n"
                                         "\t\tCould not rewrite B2 retention code: error 90\r\n"
                                         "\t\tCould not rewrite C3 retention code: error 90\r\n"
                                         "\tFix of ALPHA not completed at {T}\r\n\r\n",
                                         run.times))
        << run.log;
    EXPECT_EQ(installation_->codes_of(alpha), before);

    // With the other program gone, the same database is fixed.
    EXPECT_TRUE(fix(L"ALPHA").result);
}

// The database's journal cannot grow (as on a full disk) once the first rewrite of the walk is in
// its group: the group's commit fails, and the log names each of its rewrites as not done and none
// as fixed, exactly as failed rewrites one by one; every record keeps what it held.
TEST_F(ConvertdbTest, AGroupWhoseCommitFailsIsLoggedAsRewritesNotDone) {
    DatabaseSpec alpha{"ALPHA", "alpha", "alp", "500A", {}, true};
    for (const char* code : {"A1", "B2", "C3", "D4", "E5"})
        alpha.codes.push_back(code_record(with_other_bytes(full("S", code, "M", "1"))));
    install({kStandard, alpha});
    if (engine()->io_groupOpen == nullptr) GTEST_SKIP() << "the engine commits no groups";
    if (const char* size = std::getenv("ZELIO_GROUP"); size != nullptr && std::atol(size) == 1)
        GTEST_SKIP() << "ZELIO_GROUP=1: every rewrite is committed on its own";
    const auto before = installation_->codes_of(alpha);

    std::optional<Run> run;
    {
        FileSizeLimit disk;
        const std::filesystem::path wal = installation_->file_of(alpha).string() + "-wal";
        bool limited = false;
        progress_.on_count = [&] {
            if (limited) return;
            std::error_code error;
            const auto size = std::filesystem::file_size(wal, error);
            limited = disk.limit(std::max<rlim_t>(error ? 0 : size, 4096));
        };
        run = fix(L"ALPHA");
        progress_.on_count = {};  // it refers to this block's limit, gone after it
        ASSERT_TRUE(limited);
    }
    EXPECT_FALSE(run->result);
    EXPECT_EQ(run->outcome.examined, 5);
    EXPECT_EQ(run->outcome.rewritten, 0);
    EXPECT_EQ(run->outcome.failed, 5);
    EXPECT_NE(run->outcome.failure_code, 0);
    EXPECT_TRUE(codes_.empty());
    const std::string error = ": error " + std::to_string(run->outcome.failure_code) + "\r\n";
    EXPECT_TRUE(test::matches_with_times(run->log,
                                         "\tFixing ALPHA Database\r\n"
                                         "\t\tCould not rewrite A1 retention code" +
                                             error + "\t\tCould not rewrite B2 retention code" +
                                             error + "\t\tCould not rewrite C3 retention code" +
                                             error + "\t\tCould not rewrite D4 retention code" +
                                             error + "\t\tCould not rewrite E5 retention code" +
                                             error + "\tFix of ALPHA not completed at {T}\r\n\r\n",
                                         run->times))
        << run->log;
    EXPECT_EQ(installation_->codes_of(alpha), before);
    EXPECT_TRUE(db_file_closed());

    // With room again, the same database is fixed.
    codes_.clear();
    EXPECT_TRUE(fix(L"ALPHA").result);
    EXPECT_EQ(codes_.size(), 5u);
}

TEST_F(ConvertdbTest, ARewriteRefusedByTheEngineKeepsTheRecordAndTheOthersAreFixed) {
    // A NUL inside the code is dropped by the field read, so the rewrite would change the key.
    DatabaseSpec alpha{"ALPHA", "alpha", "alp", "500A", {}, true};
    alpha.codes.push_back(code_record(full("S", "A1", "M", "1")));
    alpha.codes.push_back(code_record(full("S", std::string("B\0X", 3), "M", "1")));
    alpha.codes.push_back(code_record(full("S", "C3", "M", "1")));
    install({kStandard, alpha});
    const auto before = installation_->codes_of(alpha);

    Run run = fix(L"ALPHA");
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.outcome.rewritten, 2);
    EXPECT_EQ(run.outcome.failure_code, ZELIO_BAD_ARGUMENT);
    EXPECT_TRUE(test::matches_with_times(run.log,
                                         "\tFixing ALPHA Database\r\n"
                                         "\t\tFixing A1 retention code\r\n"
                                         "\t\tCould not rewrite BX retention code: error 97\r\n"
                                         "\t\tFixing C3 retention code\r\n"
                                         "\tFix of ALPHA not completed at {T}\r\n\r\n",
                                         run.times))
        << run.log;
    EXPECT_EQ(installation_->codes_of(alpha)[1], before[1]);
}

TEST_F(ConvertdbTest, ADatabaseWhoseDirectoryIsMissingLeavesTheStandardDatabaseAlone) {
    DatabaseSpec standard = kStandard;
    standard.codes.push_back(code_record(full("S", "STD1", "M", "1")));
    install({standard, {"GHOST", "ghost", "gho", "500A", {}, false}});
    const auto before = installation_->codes_of(standard);

    Run run = fix(L"GHOST");
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.outcome.found);
    EXPECT_EQ(run.outcome.failure_code, ZELIO_NO_DATABASE);
    EXPECT_TRUE(test::matches_with_times(run.log,
                                         "\tFixing GHOST Database\r\n"
                                         "\tCould not select the GHOST Database: error 94\r\n"
                                         "\tFix of GHOST not completed at {T}\r\n\r\n",
                                         run.times))
        << run.log;
    EXPECT_EQ(installation_->codes_of(standard), before);
    EXPECT_TRUE(db_file_closed());
}

TEST_F(ConvertdbTest, ADryRunFindsTheCodesAndChangesNothing) {
    DatabaseSpec alpha{"ALPHA", "alpha", "alp", "500A", {}, true};
    alpha.codes.push_back(code_record(with_other_bytes(full("S", "A1", "M", "1"))));
    alpha.codes.push_back(code_record(full("S", "B2", "", "1")));
    install({kStandard, alpha});
    const auto before = installation_->codes_of(alpha);

    Run run = fix(L"ALPHA", /*dry_run=*/true);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.outcome.examined, 2);
    EXPECT_EQ(run.outcome.rewritten, 1);
    EXPECT_EQ(codes_, std::vector<std::wstring>{L"A1"});
    EXPECT_EQ(installation_->codes_of(alpha), before);
}

}  // namespace
}  // namespace corvel
