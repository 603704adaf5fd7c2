// The PostgreSQL client library, loaded when the server storage first needs it.
//
// The engine does not link libpq: a process that keeps its data in SQLite files never maps it,
// nor what it brings (TLS, Kerberos, LDAP). The first call of load_pq() opens libpq.so.5 with
// dlopen (RTLD_NOW | RTLD_LOCAL) and resolves every function below with dlsym; the types come
// from <libpq-fe.h>, which is all of libpq that is compiled in.
//
// Once loaded, the library stays for the life of the process and load_pq() answers at once;
// several threads may call it at the same time, and exactly one of them opens it. A failure (the
// file missing, or lacking one of the functions) leaves nothing loaded, the library closed again,
// and is tried afresh by the next call.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace zelio {

// The functions of libpq the storage calls, named after them without the PQ prefix (not after
// them exactly: a call on libpq's own types would then find libpq's declarations as well).
struct PqFunctions {
    decltype(&::PQconnectdbParams) connectdb_params;
    decltype(&::PQstatus) status;
    decltype(&::PQerrorMessage) error_message;
    decltype(&::PQfinish) finish;
    decltype(&::PQpass) pass;
    decltype(&::PQhost) host;
    decltype(&::PQport) port;
    decltype(&::PQdb) db;
    decltype(&::PQsetnonblocking) set_nonblocking;
    decltype(&::PQenterPipelineMode) enter_pipeline_mode;
    decltype(&::PQsetNoticeProcessor) set_notice_processor;
    decltype(&::PQsendPrepare) send_prepare;
    decltype(&::PQsendQueryPrepared) send_query_prepared;
    decltype(&::PQpipelineSync) pipeline_sync;
    decltype(&::PQgetResult) get_result;
    decltype(&::PQresultStatus) result_status;
    decltype(&::PQresultErrorField) result_error_field;
    decltype(&::PQresultErrorMessage) result_error_message;
    decltype(&::PQclear) clear;
    decltype(&::PQntuples) ntuples;
    decltype(&::PQgetvalue) get_value;
    decltype(&::PQgetlength) get_length;
    decltype(&::PQgetisnull) get_is_null;
    decltype(&::PQcmdTuples) cmd_tuples;
    decltype(&::PQcmdStatus) cmd_status;
    decltype(&::PQescapeIdentifier) escape_identifier;
    decltype(&::PQfreemem) free_memory;
    decltype(&::PQbackendPID) backend_pid;
    decltype(&::PQconsumeInput) consume_input;
    decltype(&::PQsocket) socket;
};

// The file load_pq() opens: libpq.so.5, as the dynamic linker finds it. A test build reads
// another from ZELIO_TEST_LIBPQ when that is set and libpq is not loaded yet.
std::string pq_library_file();

// libpq's functions, loading the library if it is not loaded yet. Null when it cannot be
// loaded; *reason (when given) then says which file and why, in dlerror()'s words, and is left
// alone otherwise. The functions returned stay valid for the life of the process.
const PqFunctions* load_pq(std::string* reason = nullptr);

// The functions of the library loaded before: only for code that holds something libpq made
// (a connection, a result), which proves a load_pq() that succeeded.
const PqFunctions& pq();

}  // namespace zelio
