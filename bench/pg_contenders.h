// The fix on a PostgreSQL server against a plain libpq program doing the same walk, and what
// both need on the server: the bench installation copied there, a fresh CODE table before each
// run and a digest of it after. Every function reaches the server that libpq's environment
// names (PGHOST, PGPORT, PGDATABASE, PGUSER) and throws std::runtime_error with the server's
// text when it fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/contenders.h"

namespace corvel::bench {

// The schemas the benchmark owns on its server: the copy of the bench installation's two
// databases and the untouched CODE table each run starts from.
inline constexpr char kPgStandardSchema[] = "zelio_bench_std";
inline constexpr char kPgBenchSchema[] = "zelio_bench_bnc";
inline constexpr char kPgPristineSchema[] = "zelio_bench_pristine";

// Copies the SQLite installation at `root` (made by make_fix_installation) onto the server, in
// one transaction, replacing what an earlier copy left: the standard database and the bench
// database as engine databases in their schemas, catalogued as the engine finds them, and the
// CODE table once more in kPgPristineSchema.
void copy_installation_to_server(const std::filesystem::path& root);

// Copies the installation at `root` made by make_many_databases with `databases` databases onto
// the server, in one transaction, replacing an earlier copy: data/std into kPgJobsSchemaPrefix
// "std" and every dbNN/dbs into kPgJobsSchemaPrefix "dbNN", catalogued as the engine finds
// them, and each CODE table once more into kPgJobsPristineSchema.
inline constexpr char kPgJobsSchemaPrefix[] = "zelio_jobs_";
inline constexpr char kPgJobsPristineSchema[] = "zelio_jobs_pristine";
void copy_many_databases_to_server(const std::filesystem::path& root, int databases);
// Puts every pristine CODE table of the copy above back, in one transaction.
void restore_many_code_tables(int databases);

// Puts the pristine CODE table back into the bench database and has the server analyse it, so
// every run finds the same table in the same state.
void restore_server_code_table();

// A digest of the bench database's CODE table on the server (keys and records).
std::string server_code_digest();

// Transactions committed in the server database so far (pg_stat_database.xact_commit, read
// after the statistics of ended sessions have arrived).
long server_commits();

// The same change as the fix by a plain libpq program: one prepared
// SELECT key, record ... WHERE key > $1 ORDER BY key LIMIT 1 per record, one autocommitted
// prepared UPDATE per qualifying record, binary parameters and results. Connecting and
// preparing count in the time. *round_trips: the statements it waited for.
Measurement plain_pg_fix(long* round_trips);

// The same change by a plain libpq program in pipeline mode: the records read in batches of
// kPipelinedBatch (SELECT ... WHERE key > $1 ORDER BY key LIMIT n), the batch's updates sent
// without waiting in one transaction (BEGIN, the UPDATEs, COMMIT), whose answers are read with
// the next batch's: one round trip per batch. No record locks: it trusts that nothing else
// writes meanwhile.
inline constexpr int kPipelinedBatch = 256;
Measurement pipelined_pg_fix(long* round_trips);

}  // namespace corvel::bench
