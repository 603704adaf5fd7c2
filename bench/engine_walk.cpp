// engine_walk [RECORDS [RUNS [--groups]]]: the cost per record of a lock-1 walk that rewrites
// every second record, through the engine's entry points and in a plain SQLite program doing the
// same walk (one committed UPDATE per rewrite, WAL, the same synchronous setting). Prints the
// median of RUNS runs of each and their ratio. With --groups the engine commits in groups
// (io_groupOpen; ZELIO_GROUP and ZELIO_GROUP_MS as in the environment) and the plain program
// does the whole walk in one transaction.
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite_schema.h"
#include "zelio32.h"

namespace {

using Clock = std::chrono::steady_clock;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

std::string key_of(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%07d   ", i);
    return std::string(key, 11);
}

std::string record_of(int i) {
    std::string r = key_of(i) + "S";
    size_t n = 200 + (i * 37) % 400;
    while (r.size() < n) r += static_cast<char>('a' + r.size() % 26);
    return r;
}

// The record with one byte after the key changed, different on every call.
void change(std::string& record) {
    record[11] = record[11] == 'S' ? 'M' : 'S';
}

bool full_sync() {
    const char* s = std::getenv("ZELIO_SYNCHRONOUS");
    return s != nullptr && strcasecmp(s, "FULL") == 0;
}

void make_database(const std::string& path, int records) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr), db, "wal");
    check(sqlite3_exec(db, std::string(zelio::schema::kCreateFilesTable).c_str(), nullptr, nullptr,
                       nullptr),
          db, "files");
    check(sqlite3_exec(db, "INSERT INTO zelio_files VALUES ('CODE', 0, 11)", nullptr, nullptr,
                       nullptr),
          db, "file");
    check(sqlite3_exec(db, zelio::schema::create_table_sql("CODE").c_str(), nullptr, nullptr,
                       nullptr),
          db, "table");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO CODE VALUES (?1, ?2)", -1, &insert, nullptr), db,
          "prepare");
    for (int i = 0; i < records; ++i) {
        std::string k = key_of(i), r = record_of(i);
        sqlite3_bind_blob(insert, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

bool g_groups = false;

// Nanoseconds per record of one engine walk.
double engine_run(const std::string& dir, int records) {
    int16_t h = 0;
    std::string d = dir, p = "std";
    char text[1] = {0};
    if (io_connect(0, &h) || io_setup(h) || io_setDirectory(h, d.data(), p.data())) std::exit(1);
    std::vector<uint8_t> block(ZELIO_BLOCK_SIZE, 0);
    std::memcpy(block.data(), "CODE", 4);
    std::memset(block.data() + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
    block[ZELIO_OFF_CONNECTION] = static_cast<uint8_t>(h);
    if (io_open(block.data(), text) != 0) std::exit(1);
    uint8_t* record = block.data() + ZELIO_OFF_RECORD;

    auto start = Clock::now();
    if (g_groups && io_groupOpen(h) != 0) std::exit(1);
    std::memset(record, ' ', ZELIO_RECORD_SIZE);
    if (io_start(block.data(), 0, 0, ZELIO_START_NOT_BELOW) != 0) std::exit(1);
    int n = 0;
    int16_t r;
    while ((r = io_next(block.data(), 1)) == 0) {
        if (n % 2 == 0) {
            record[11] = record[11] == 'S' ? 'M' : 'S';
            if (io_rewrite(block.data()) != 0) std::exit(1);
        }
        io_unlock(block.data());
        ++n;
    }
    io_endstart(block.data());
    if (g_groups) {
        if (io_groupClose(h) != 0) std::exit(1);
        int32_t number = 0;
        int16_t code = 0;
        while (io_groupOutcome(h, &number, &code) == 0) {
            if (code != 0) std::exit(1);
        }
    }
    auto elapsed = Clock::now() - start;
    if (r != ZELIO_END_OF_FILE || n != records) std::exit(1);
    io_close(block.data());
    io_disconnect(0, h);
    return std::chrono::duration<double, std::nano>(elapsed).count() / records;
}

// Nanoseconds per record of the same walk in plain SQLite.
double sqlite_run(const std::string& path, int records) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    std::string pragmas = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") +
                          (full_sync() ? "FULL" : "NORMAL");
    check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db, "pragmas");
    sqlite3_stmt* next = nullptr;
    sqlite3_stmt* update = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT key, record FROM CODE WHERE key > ?1 ORDER BY key LIMIT 1",
                             -1, &next, nullptr),
          db, "prepare");
    check(
        sqlite3_prepare_v2(db, "UPDATE CODE SET record = ?2 WHERE key = ?1", -1, &update, nullptr),
        db, "prepare");
    std::string key, record;
    auto start = Clock::now();
    if (g_groups)
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    int n = 0;
    for (;;) {
        sqlite3_bind_blob(next, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        int rc = sqlite3_step(next);
        if (rc == SQLITE_DONE) {
            sqlite3_reset(next);
            break;
        }
        check(rc, db, "next");
        key.assign(static_cast<const char*>(sqlite3_column_blob(next, 0)),
                   sqlite3_column_bytes(next, 0));
        record.assign(static_cast<const char*>(sqlite3_column_blob(next, 1)),
                      sqlite3_column_bytes(next, 1));
        sqlite3_reset(next);
        if (n % 2 == 0) {
            change(record);
            sqlite3_bind_blob(update, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(update, 2, record.data(), static_cast<int>(record.size()),
                              SQLITE_STATIC);
            check(sqlite3_step(update), db, "update");
            sqlite3_reset(update);
        }
        ++n;
    }
    if (g_groups) check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    auto elapsed = Clock::now() - start;
    sqlite3_finalize(next);
    sqlite3_finalize(update);
    sqlite3_close(db);
    if (n != records) std::exit(1);
    return std::chrono::duration<double, std::nano>(elapsed).count() / records;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int records = argc > 1 ? std::atoi(argv[1]) : 20000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    g_groups = argc > 3 && std::strcmp(argv[3], "--groups") == 0;
    if (records < 1 || runs < 1 || (argc > 3 && !g_groups) || argc > 4) {
        std::fprintf(stderr, "usage: engine_walk [RECORDS [RUNS [--groups]]]\n");
        return 2;
    }
    char root[] = "/tmp/engine-walk-XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    std::string dir = root;
    std::string path = dir + "/std.sqlite";
    make_database(path, records);

    std::vector<double> engine, plain;
    engine_run(dir, records);  // warm the page cache and the code paths
    sqlite_run(path, records);
    for (int i = 0; i < runs; ++i) {
        engine.push_back(engine_run(dir, records));
        plain.push_back(sqlite_run(path, records));
    }
    double e = median(engine), s = median(plain);
    std::printf("records %d, runs %d, synchronous %s, every second record rewritten\n", records,
                runs, full_sync() ? "FULL" : "NORMAL");
    if (g_groups) {
        const char* size = std::getenv("ZELIO_GROUP");
        const char* age = std::getenv("ZELIO_GROUP_MS");
        std::printf(
            "engine in commit groups (ZELIO_GROUP %s, ZELIO_GROUP_MS %s), plain SQLite in "
            "one transaction\n",
            size != nullptr ? size : "default", age != nullptr ? age : "default");
    }
    std::printf("engine lock-1 walk: %8.0f ns per record\n", e);
    std::printf("plain SQLite walk:  %8.0f ns per record\n", s);
    std::printf("ratio:              %8.2f%s\n", e / s, g_groups ? "" : " (target at most 1.50)");
    std::filesystem::remove_all(dir);
    return 0;
}
