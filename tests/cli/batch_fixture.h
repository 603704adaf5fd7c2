// What the batch tests share: an installation of the product made with the engine's admin tool,
// holding a standard database and four other databases full of retention codes of every kind,
// and the built program run as a child process against it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace corvel::test {

// One database of the standard installation.
struct BatchDatabase {
    std::string name;       // the DB record's name
    std::string directory;  // relative to the data root
    std::string prefix;
    std::string version;             // CONF "C00"
    bool listed;                     // at version 500A (any letter case)
    std::vector<std::string> codes;  // its CODE records as loaded, in key order
};

// A CODE record numbered i of a database: the kinds "S", "s", "P", "R" and the calculation types
// "M", "m", "X", " " mixed, every field of the record filled (the retention periods, the other
// short fields and bytes behind code_security too).
std::string mixed_code_record(const std::string& code_prefix, int i);
// Whether the fix rewrites it (kind "S" and calculation type "M", letter case ignored).
bool qualifies(const std::string& record);
// The record as the fix leaves it: the nine kept fields, blanks everywhere else.
std::string fixed_record(const std::string& record);
// Its code_code with trailing blanks removed.
std::string code_of(const std::string& record);

// Per database, the codes of the log's "Fixing CODE retention code" lines, in order, keyed by the
// name of the "Fixing NAME Database" line before them; database names in the order logged.
struct LoggedCodes {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> codes;
};
LoggedCodes codes_in_log(const std::string& log);
// The same from a dry run's standard output: a database's name on a line of its own, each code
// on a line that begins with a TAB.
LoggedCodes codes_in_dry_run(const std::string& out);

std::string read_file(const std::filesystem::path& path);

// The history session that the batch's line for database `name` in `out` names ("NAME: ...,
// history session N"): "N", or "" when the line names none or is missing.
std::string session_on_line(const std::string& out, const std::string& name);
// A session of a database's history as `zelio history DIR PREFIX` lists it.
struct ListedSession {
    std::string id, began, user, system_user, host, program, pid, rewrites;
};
// The sessions that `zelio history` lists for `db` of `installation`, oldest first.
std::vector<ListedSession> listed_sessions(const Installation& installation,
                                           const BatchDatabase& db);

// The users and databases of the batch tests (see BatchTest::SetUp) added to `installation`,
// and described in *databases.
void add_batch_databases(Installation& installation, std::vector<BatchDatabase>* databases);
// False, with the first one missing, unless the programs the batch tests run are built.
bool batch_programs_built(std::string* missing);

// `corvelmender --batch` started in the background with the password on its standard input and
// its output thrown away, so that a test can act on it while it runs.
class BackgroundBatch {
  public:
    BackgroundBatch(const std::vector<std::string>& args, const Environment& env);
    ~BackgroundBatch();
    BackgroundBatch(const BackgroundBatch&) = delete;
    BackgroundBatch& operator=(const BackgroundBatch&) = delete;

    bool running();
    void kill_hard();
    pid_t pid() const { return pid_; }
    // The exit status, or 128 + the signal that ended it.
    int wait();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// A program started in the background, standard input from a file (`input`, written into `dir`),
// its output into files there, so that a test can stop it, signal it and resume it.
class Background {
  public:
    Background(const std::filesystem::path& dir, const std::vector<std::string>& argv,
               const Environment& env, const std::string& input);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // True once the child has stopped itself (state T), false when it ended or 20 s passed.
    bool await_stopped();
    void signal(int number);
    // Lets it go on and waits for its end.
    ProcessResult resume_and_wait();
    // Lets it go on, each time it stops itself again too, and waits for its end.
    ProcessResult resume_to_the_end();

  private:
    ProcessResult reap();

    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
};

// `text` (a fix log, a run's output) with its times and the installation's own paths masked, to
// compare runs of different installations or at different times.
std::string comparable_output(std::string text, const Installation& installation);

// How many "Fixing CODE retention code" lines the fix log at `log` holds now.
int codes_logged(const std::string& log);

// A database as stored at one moment: its CODE records in key order, padded to their full
// length, and the (key, record after) of every rewrite of a CODE record in its history.
struct StoredState {
    std::vector<std::string> codes;
    std::vector<std::pair<std::string, std::string>> history;
};

// What a fix killed at any moment must leave in `databases`, given the state of each and the
// log the killed run wrote: every record whole, as loaded or as fixed; every code the log names
// as fixed holding its fixed bytes; a history row for every record in its fixed form (also one
// whose line the kill cut off), and no history row but of a fixed record. Returns the number of
// records in their fixed form.
int expect_consistent_after_kill(const std::vector<BatchDatabase>& databases,
                                 const std::string& log,
                                 const std::function<StoredState(const BatchDatabase&)>& state_of);

class BatchTest : public ::testing::Test {
  protected:
    // Called before the databases are added: where a fixture sets the installation's storage.
    virtual void prepare(Installation&) {}

    // Builds the installation (users ADMIN/"demo" and KEEPER/"Zq7Secret" with level 9, and
    // CLERK/"clerk" with level 5;
    // databases STANDARD, ARCHIVE at "500a" and LEGAL listed, OLD at "400A" not listed, GONE
    // only a DB record) unless the programs are not built, then skips.
    void SetUp() override;

    // corvelmender --batch args..., with the installation's environment, no display and the
    // changes in env; input goes to standard input.
    ProcessResult batch(const std::vector<std::string>& args, const std::string& input = "demo\n",
                        const Environment& env = {}) const;
    // Runs program (any path) with args and the same environment.
    ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input, const Environment& env = {}) const;
    Environment environment(const Environment& changes = {}) const;

    // Every byte of every database file (.sqlite, and -wal where there is one), by path.
    std::map<std::string, std::string> database_bytes() const;
    // The CODE records of a database as stored now, in key order.
    std::vector<std::string> stored_codes(const BatchDatabase& db) const;
    const BatchDatabase& database(const std::string& name) const;
    // A log path inside the installation.
    std::string log_path(const std::string& name = "fix.log") const;

    Installation installation_;
    std::vector<BatchDatabase> databases_;
};

}  // namespace corvel::test
