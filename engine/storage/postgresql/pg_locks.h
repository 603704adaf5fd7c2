// File holds and record locks on a PostgreSQL server: session-level advisory locks, taken with
// pg_try_advisory_lock(_shared) and so never waiting. They belong to the session, so every
// engine connection (its own session) conflicts with every other, in this process or on another
// workstation, and a session that ends, however, leaves none behind.
//
// Keys: a file hold uses the two-int form (classid, objid) and a record lock the bigint form;
// the two forms never meet. Both are 64-bit mixes of the database's schema name with the hold
// id of the file or with the engine's record hash, so files and records of distinct databases do
// not meet either. Two distinct keys that mix to the same value cost a false conflict only (a
// refusal with ZELIO_LOCKED, ZELIO_IN_USE or ZELIO_HELD_EXCLUSIVE, about 2^-64 per pair), never a
// missed one.
//
// A release or an unlock waits for the server's answer before it returns: another session,
// told by this process that a lock is free, must find it free. (Sent on its own, another
// session's statement could overtake it on the server.) Two exceptions: while a table's walk
// reads ahead, the unlock of a record walked past is answered with the walk's next exchange
// (Table::end_walk waits for it); inside a commit group, it goes out after the group's commit. The
// tables of the same session take a record lock together with the read that follows it, and give it
// up together with the rewrite before it (PgTable: Table::lock_next_record,
// Table::replace_and_unlock), with the statements below.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "storage/locks.h"

namespace zelio {

class PgConnection;

// A record lock: $1 is pg_record_lock_key as text. The try answers a bool. (Unlocks go out
// together: PgConnection::unlock_record.)
inline constexpr const char* kPgTryRecordLockSql = "SELECT pg_try_advisory_lock($1::int8)";

// The locks of one engine connection on the database in `schema`, in the session `connection`.
std::unique_ptr<Locks> make_pg_locks(std::shared_ptr<PgConnection> connection,
                                     std::string_view schema);

// The keys the locks use, for inspection with psql (docs/engine.md): the bigint of a record
// lock and the (classid, objid) of a file hold.
int64_t pg_record_lock_key(std::string_view schema, uint64_t record_key);
void pg_hold_lock_key(std::string_view schema, uint64_t hold_id, int32_t* classid, int32_t* objid);

}  // namespace zelio
