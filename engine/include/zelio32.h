/*
 * zelio32.h - the record engine's C interface.
 *
 * This header is all a caller knows of the engine. The engine keeps fixed-width records in keyed
 * files; a file is addressed by a four-character file code and a sub-type inside the database
 * that the connection has selected with io_setDirectory.
 *
 * Conventions that hold for every entry point:
 *  - Numbers are 16-bit signed and passed by value unless a pointer is shown.
 *  - Every entry point returns a 16-bit result: ZELIO_OK (0) on success, one of the codes below
 *    otherwise. A failed call changes nothing in storage.
 *  - A text is a NUL-terminated single-byte (Windows-1252) buffer owned by the caller. The engine
 *    may overwrite it in place but never writes past its terminating NUL, except where an entry
 *    point names a buffer size (io_getDirectory).
 *  - A file block is the caller's buffer of ZELIO_BLOCK_SIZE bytes laid out as below. The caller
 *    owns it; the engine reads and writes it only during the call. The engine may keep its own
 *    per-file state in the engine-owned members, but validates them on every call: a block whose
 *    engine members do not name a file opened on its connection is refused with
 *    ZELIO_BAD_ARGUMENT, never dereferenced.
 *  - Calls on one connection are made from one thread at a time. Different connections, in one
 *    process or in several, may work concurrently; they meet only through file and record locks.
 *  - Once loaded, the library stays in the process until it ends; dlclose leaves it in place. On
 *    its first use of SQLite it gives SQLite an allocator of its own (the memory SQLite frees is
 *    wiped), for the whole process and any other user of SQLite in it.
 */
#ifndef ZELIO32_H
#define ZELIO32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Layout of a file block (little-endian integers, single-byte texts without terminator). */
enum {
    ZELIO_BLOCK_SIZE = 1752,
    ZELIO_OFF_FILE_CODE = 0,       /* 4 bytes, blank-padded file code */
    ZELIO_OFF_RECORD = 4,          /* 1536 bytes, the record buffer */
    ZELIO_OFF_ENGINE_LONG = 1540,  /* int32, engine-owned */
    ZELIO_OFF_ENGINE_WORD = 1544,  /* int16, engine-owned */
    ZELIO_OFF_ENGINE_TEXT = 1546,  /* 200 bytes, engine-owned */
    ZELIO_OFF_CONNECTION = 1746,   /* int16, connection handle */
    ZELIO_OFF_ENGINE_WORD2 = 1748, /* int16, engine-owned */
    ZELIO_OFF_SUBTYPE = 1750,      /* int16, tells apart files that share a code */
    ZELIO_FILE_CODE_SIZE = 4,
    ZELIO_RECORD_SIZE = 1536,
    ZELIO_ENGINE_TEXT_SIZE = 200,
    ZELIO_DIRECTORY_BUFFER = 150, /* size of io_getDirectory's directory buffer */
    ZELIO_PREFIX_BUFFER = 4       /* size of io_getDirectory's prefix buffer */
};

/* Result codes. */
enum {
    ZELIO_OK = 0,
    ZELIO_NO_ROOM = 4,         /* no room for another open file or connection */
    ZELIO_END_OF_FILE = 10,    /* a walk has passed its last record */
    ZELIO_NOT_FOUND = 23,      /* no record with that key */
    ZELIO_NO_CURRENT = 43,     /* no current record (rewrite or unlock without a fetch,
                                  fetch without a walk) */
    ZELIO_FILE_NOT_FOUND = 46, /* the file does not exist in the selected database */
    ZELIO_IO_ERROR = 59,       /* storage I/O error */
    ZELIO_BAD_KEY_TYPE = 62,   /* a key of the file is stored as a text or a number, not as
                                  bytes (written by hand): the file is not opened */
    ZELIO_HOLD_LOST = 71,      /* a file hold of the connection has ended without its close (its
                                  database server session was lost): the rewrite is refused, as
                                  is every later one on the connection, and the caller must
                                  stop; closing the file and opening it again takes a new hold */
    ZELIO_LOGIN_REFUSED = 72,  /* the database server refused the login (authentication failed,
                                  no such role, no entry that admits it) */
    ZELIO_SERVER_FULL = 73,    /* the database server has no room for another session */
    ZELIO_NOT_PERMITTED = 74,  /* the database server denies the role a right the call needs */
    ZELIO_POOLER_REFUSED = 75, /* the database server is reached through a connection pooler
                                  that hands each transaction to any server session
                                  (transaction pooling): file holds and record locks cannot
                                  live there */
    ZELIO_HELD_EXCLUSIVE = 84, /* the file is held exclusively by another connection */
    ZELIO_IN_USE = 88,         /* exclusive open refused: another connection has the file open */
    ZELIO_LOCKED = 90,         /* the record is locked by another connection */
    ZELIO_NO_DATABASE = 94,    /* no database at that directory and prefix */
    ZELIO_BAD_ARGUMENT = 97,   /* bad argument or file block */
    ZELIO_NOT_CONNECTED = 98,  /* no such connection */
    ZELIO_NOT_PREPARED = 99    /* io_setup has not been called on the connection */
};

/* Database types answered by io_db_type. */
enum { ZELIO_DB_TYPE_SQLITE = 0 };

/* Start modes of io_start. */
enum { ZELIO_START_NOT_BELOW = 1025 /* before the first record whose key is not below the key */ };

/* --- connections --------------------------------------------------------------------------- */

/* Opens a connection and writes its handle to *handle. mode is 0. */
int16_t io_connect(int16_t mode, int16_t* handle);
/* Prepares the connection for file work. Until then file operations answer ZELIO_NOT_PREPARED. */
int16_t io_setup(int16_t handle);
/* Selects the database of later opens on the connection: the file directory/prefix.sqlite, a
 * relative directory resolved against ZELIO_DATA_ROOT (else the current directory), '\' read as
 * '/', trailing blanks of both texts ignored. Two empty texts keep the current selection. Files
 * already open stay with their database. Fails, leaving the selection unchanged, with
 * ZELIO_NO_DATABASE when no database is there (a drive letter names none), and with
 * ZELIO_BAD_ARGUMENT for a directory longer than ZELIO_DIRECTORY_BUFFER or a prefix longer
 * than 3, which io_getDirectory could not report. The texts are not changed. */
int16_t io_setDirectory(int16_t handle, char* directory, char* prefix);
/* Writes the selected directory (not NUL-terminated beyond *length, at most
 * ZELIO_DIRECTORY_BUFFER bytes) and its length, and the prefix into a ZELIO_PREFIX_BUFFER-byte
 * buffer (NUL-terminated). */
int16_t io_getDirectory(int16_t handle, char* directory, int16_t* length, char* prefix);
/* Ends the application's use of the engine: releases every file, lock and walk of every
 * connection this process made. */
int16_t io_appTerminate(void);
/* Closes a connection, releasing its files, locks and walks. mode is 0. */
int16_t io_disconnect(int16_t mode, int16_t handle);

/* --- files --------------------------------------------------------------------------------- */

/* Opens the file named by the block's file code and sub-type in the selected database on the
 * block's connection. Fails with ZELIO_HELD_EXCLUSIVE while another connection holds it
 * exclusively. The connection may open a file again that it already has open; every open is
 * matched by a close. text is always empty. */
int16_t io_open(uint8_t* block, char* text);
/* As io_open, but fails with ZELIO_IN_USE while any other connection has the file open, and then
 * keeps every other connection out until this connection's last close of the file. */
int16_t io_open_exclusive(uint8_t* block, char* text);
/* Closes the block's file, ending its walk and releasing its record lock. */
int16_t io_close(uint8_t* block);

/* --- records ------------------------------------------------------------------------------- */

/* Reads the record whose primary key equals the key at the start of the block's record buffer
 * into the record buffer (blank-padded to its full size) and makes it the block's current
 * record. a and b are 0. ZELIO_NOT_FOUND leaves the buffer as it was. */
int16_t io_read(uint8_t* block, int16_t a, int16_t b);
/* Positions a walk before the first record whose key is not below the key in the record buffer.
 * a and b are 0; mode is ZELIO_START_NOT_BELOW. */
int16_t io_start(uint8_t* block, int16_t a, int16_t b, int16_t mode);
/* Fetches the next record of the walk in ascending byte order of its key into the record buffer
 * and makes it the current record. With lock 1 the record is locked against every other
 * connection's lock-1 fetch and rewrite until io_unlock, io_rewrite, io_endstart, io_close or
 * the block's next fetch; a record locked by another connection fails at once with ZELIO_LOCKED
 * and the walk stays where it was. ZELIO_END_OF_FILE after the last record (and on every call
 * after it), ZELIO_NO_CURRENT without a walk. */
int16_t io_next(uint8_t* block, int16_t lock);
/* Replaces the current record by the record buffer and commits it before returning, then
 * releases its lock. A changed key is refused with ZELIO_BAD_ARGUMENT, a record locked by another
 * connection with ZELIO_LOCKED, one deleted meanwhile with ZELIO_NOT_FOUND; a failed rewrite
 * keeps the lock. */
int16_t io_rewrite(uint8_t* block);
/* Releases the lock of the block's current record, if any. */
int16_t io_unlock(uint8_t* block);
/* Ends the block's walk and releases its record lock. */
int16_t io_endstart(uint8_t* block);

/* The maintenance hold on the selected database: flag 1 takes it, flag 0 gives it up. The admin
 * tools that rewrite a database wholesale or change its history (a fix, an undo, a prune of the
 * history) take it for their work in that database, so that none of them runs over another;
 * working users never take it, and it keeps nobody from opening a file or locking a record.
 * Fails at once with ZELIO_HELD_EXCLUSIVE while another connection holds it on that database,
 * with ZELIO_NO_DATABASE without a selection. Taking it again, or giving up one not held, is no
 * error. It lasts until flag 0, io_appTerminate, io_disconnect or the process's death. */
int16_t io_maintenance(int16_t handle, int16_t flag);

/* --- miscellany ---------------------------------------------------------------------------- */

/* flag 1 suppresses the trace line of failed calls answering code; flag 0 lifts it. */
int16_t io_suppress(int16_t code, int16_t flag);
/* The storage kind: ZELIO_DB_TYPE_SQLITE. Needs no connection. */
int16_t io_db_type(void);
/* Names the user working on this process's connections, for the trace. */
int16_t io_set_userid(char* user_id);
/* -1 adds a trace line for every engine call; 0 stops it. */
int16_t io_setTrace(int16_t flag);
/* The busy clock: a depth count, shown while above 0. io_stopClock never takes it below 0. */
int16_t io_startClock(void);
int16_t io_stopClock(void);

/* --- extensions ---------------------------------------------------------------------------- */

/* Copies the reason of the last storage failure on this thread (the storage's own words, a
 * database server's message, in UTF-8, never a password) into text: at most size - 1 bytes and
 * a NUL, cut short where it does not fit; an empty text when no storage has failed on this
 * thread.
 * The reason is kept until the next failure replaces it. Returns ZELIO_OK, or
 * ZELIO_BAD_ARGUMENT for a null text or a size below 1. */
int16_t io_lastReason(char* text, int16_t size);
/* The history session of this connection's rewrites in the selected database (the history of
 * rewrites every database keeps, docs/engine.md): its id in *session once its first rewrite is
 * committed, 0 before that. *recorded is 1 when this process records history, 0 when it does not
 * (ZELIO_HISTORY=off; *session is then 0). A session lasts while the connection works in the
 * database: giving up its maintenance hold, io_appTerminate and io_disconnect end it, so an admin
 * tool asks before it gives up its hold. Fails with ZELIO_NO_DATABASE without a selection, with
 * ZELIO_BAD_ARGUMENT for a null session or recorded (which are then not written). */
int16_t io_historySession(int16_t handle, int64_t* session, int16_t* recorded);

/* --- commit groups ------------------------------------------------------------------------ */

/* Commit groups let a connection that rewrites many records have them committed together: one
 * transaction on SQLite, one pipeline exchange on a database server. Until io_groupOpen, and with
 * ZELIO_GROUP=1 in the environment, every rewrite is committed before io_rewrite returns.
 *
 * io_groupOpen puts the connection in group mode. From then on a rewrite that io_rewrite answers
 * with ZELIO_OK is accepted, not yet committed: it is committed with the group that holds it.
 * Accepted rewrites are numbered 1, 2, ... in the order io_rewrite accepted them since
 * io_groupOpen. A rewrite that io_rewrite refuses (any other answer) gets no number and changed
 * nothing; when the refusal is a storage failure that loses the open group, every rewrite the
 * group held is reported as not done with that code.
 *
 * The record of an accepted rewrite stays locked against every other connection until its group
 * has ended: io_unlock, io_next, io_endstart and io_close leave that lock to the group, which
 * releases it once committed (or once its failure has left the record as it was). Nobody can thus
 * read the record under a lock and rewrite it over ours before ours is in the database.
 *
 * The engine ends the open group by itself, at the start of the connection's next call, once it
 * holds ZELIO_GROUP rewrites (a default chosen by measurement when unset) or has been open for
 * ZELIO_GROUP_MS milliseconds (default a few tens: the longest that another connection may wait
 * on it). io_groupCommit ends it at once; io_groupClose ends it and leaves group mode;
 * io_disconnect, io_appTerminate, taking or giving up the maintenance hold, io_historySession
 * and the io_close that gives up the connection's hold on a file of the group's database end it
 * too, as does a rewrite in another database. A process killed with a group open loses the
 * group whole: its rewrites and their history rows are all in the database or none of them is.
 *
 * Each accepted rewrite has an outcome once its group has ended: ZELIO_OK when committed, the
 * storage's code when not (the record then holds what it held before). io_groupOutcome takes
 * them one at a time in the order of the numbers. */

/* Puts the connection in group mode. Opening it again is no error. */
int16_t io_groupOpen(int16_t handle);
/* Ends the open group, if any, committing what it holds; the connection stays in group mode and
 * the next accepted rewrite opens a new group. ZELIO_OK when every rewrite of the group is
 * committed (or there was none), else the code of the failure; the outcomes tell each. */
int16_t io_groupCommit(int16_t handle);
/* io_groupCommit, then leaves group mode: later rewrites are committed one by one. Outcomes not
 * yet taken can still be taken. */
int16_t io_groupClose(int16_t handle);
/* The outcome of the next accepted rewrite whose group has ended: its number into *number and
 * its result into *code (ZELIO_OK: committed). ZELIO_END_OF_FILE when none waits (a rewrite
 * whose group is still open has no outcome yet). ZELIO_BAD_ARGUMENT for a null pointer. */
int16_t io_groupOutcome(int16_t handle, int32_t* number, int16_t* code);

/* --- trace --------------------------------------------------------------------------------- */

/* Opens the trace file (ZELIO_TRACE_FILE, else zelio.trc in the current directory) for
 * appending. Without it nothing is written. */
int16_t TRACE_Init(void);
/* Switches trace level 0 to 8 on (flag non-zero) or off. */
int16_t TRACE_Enable(int16_t level, int16_t flag);
/* Writes a line at level 6 / level 8. */
int16_t TRACE_Msg6(char* text);
int16_t TRACE_Msg8(char* text);
/* Closes the trace file. */
int16_t TRACE_Stop(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELIO32_H */
