#include "storage/postgresql/pq_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace zelio {
namespace {

constexpr const char* kLibraryFile = "libpq.so.5";

PqFunctions functions;                            // filled once, under `loading`
std::atomic<const PqFunctions*> loaded{nullptr};  // &functions once every one is resolved
std::mutex loading;

std::string dl_reason() {
    const char* e = dlerror();
    return e == nullptr ? std::string("unknown reason") : std::string(e);
}

template <typename F>
bool resolve(void* library, const char* name, F* into, std::string* reason) {
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
        *reason = dl_reason();
        return false;
    }
    *into = reinterpret_cast<F>(address);
    return true;
}

bool resolve_all(void* library, PqFunctions* f, std::string* reason) {
    return resolve(library, "PQconnectdbParams", &f->connectdb_params, reason) &&
           resolve(library, "PQstatus", &f->status, reason) &&
           resolve(library, "PQerrorMessage", &f->error_message, reason) &&
           resolve(library, "PQfinish", &f->finish, reason) &&
           resolve(library, "PQpass", &f->pass, reason) &&
           resolve(library, "PQhost", &f->host, reason) &&
           resolve(library, "PQport", &f->port, reason) &&
           resolve(library, "PQdb", &f->db, reason) &&
           resolve(library, "PQsetnonblocking", &f->set_nonblocking, reason) &&
           resolve(library, "PQenterPipelineMode", &f->enter_pipeline_mode, reason) &&
           resolve(library, "PQsetNoticeProcessor", &f->set_notice_processor, reason) &&
           resolve(library, "PQsendPrepare", &f->send_prepare, reason) &&
           resolve(library, "PQsendQueryPrepared", &f->send_query_prepared, reason) &&
           resolve(library, "PQpipelineSync", &f->pipeline_sync, reason) &&
           resolve(library, "PQgetResult", &f->get_result, reason) &&
           resolve(library, "PQresultStatus", &f->result_status, reason) &&
           resolve(library, "PQresultErrorField", &f->result_error_field, reason) &&
           resolve(library, "PQresultErrorMessage", &f->result_error_message, reason) &&
           resolve(library, "PQclear", &f->clear, reason) &&
           resolve(library, "PQntuples", &f->ntuples, reason) &&
           resolve(library, "PQgetvalue", &f->get_value, reason) &&
           resolve(library, "PQgetlength", &f->get_length, reason) &&
           resolve(library, "PQgetisnull", &f->get_is_null, reason) &&
           resolve(library, "PQcmdTuples", &f->cmd_tuples, reason) &&
           resolve(library, "PQcmdStatus", &f->cmd_status, reason) &&
           resolve(library, "PQescapeIdentifier", &f->escape_identifier, reason) &&
           resolve(library, "PQfreemem", &f->free_memory, reason) &&
           resolve(library, "PQbackendPID", &f->backend_pid, reason) &&
           resolve(library, "PQconsumeInput", &f->consume_input, reason) &&
           resolve(library, "PQsocket", &f->socket, reason);
}

}  // namespace

std::string pq_library_file() {
#ifdef ZELIO_TEST_HOOKS
    if (const char* file = std::getenv("ZELIO_TEST_LIBPQ"); file != nullptr && *file != '\0') {
        return file;
    }
#endif
    return kLibraryFile;
}

const PqFunctions* load_pq(std::string* reason) {
    if (const PqFunctions* f = loaded.load(std::memory_order_acquire)) return f;
    std::lock_guard<std::mutex> lock(loading);
    if (const PqFunctions* f = loaded.load(std::memory_order_relaxed)) return f;
    const std::string file = pq_library_file();
    std::string why;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        why = dl_reason();
    } else if (!resolve_all(library, &functions, &why)) {
        dlclose(library);
        functions = PqFunctions{};
    } else {
        // Never closed: the functions are used until the process ends.
        loaded.store(&functions, std::memory_order_release);
        return &functions;
    }
    if (reason != nullptr) {
        *reason = "the PostgreSQL client library " + file + " cannot be loaded: " + why;
    }
    return nullptr;
}

const PqFunctions& pq() {
    return functions;
}

}  // namespace zelio
