/* A host that links SQLite itself, loads the engine at run time, works through it, unloads it and
 * then goes on using SQLite. The engine gave SQLite its allocator for the whole process, so it
 * must still be there after dlclose: the host's own SQLite calls run through it. */
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "zelio32.h"

static int shell(const char* command) {
    int status = system(command);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define NEED(cond)                                                             \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                          \
        }                                                                      \
    } while (0)

typedef int16_t (*connect_fn)(int16_t, int16_t*);
typedef int16_t (*handle_fn)(int16_t);
typedef int16_t (*set_directory_fn)(int16_t, char*, char*);
typedef int16_t (*terminate_fn)(void);
typedef int16_t (*disconnect_fn)(int16_t, int16_t);

int main(void) {
    char root[] = "/tmp/engine-unload-test-XXXXXX";
    char command[1024];
    NEED(mkdtemp(root) != NULL);
    setenv("ZELIO_DATA_ROOT", root, 1);
    snprintf(command, sizeof command, "'%s' create data std >/dev/null", ZELIO_TOOL);
    NEED(shell(command) == 0);

    void* engine = dlopen(ZELIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    NEED(engine != NULL);
    connect_fn connect = (connect_fn)dlsym(engine, "io_connect");
    handle_fn setup = (handle_fn)dlsym(engine, "io_setup");
    set_directory_fn set_directory = (set_directory_fn)dlsym(engine, "io_setDirectory");
    terminate_fn terminate = (terminate_fn)dlsym(engine, "io_appTerminate");
    disconnect_fn disconnect = (disconnect_fn)dlsym(engine, "io_disconnect");
    NEED(connect && setup && set_directory && terminate && disconnect);

    int16_t handle = 0;
    char dir[] = "data", prefix[] = "std";
    NEED(connect(0, &handle) == ZELIO_OK);
    NEED(setup(handle) == ZELIO_OK);
    NEED(set_directory(handle, dir, prefix) == ZELIO_OK);
    NEED(terminate() == ZELIO_OK);
    NEED(disconnect(0, handle) == ZELIO_OK);
    NEED(dlclose(engine) == 0);

    sqlite3* db = NULL;
    NEED(sqlite3_open(":memory:", &db) == SQLITE_OK);
    NEED(sqlite3_exec(
             db,
             "CREATE TABLE t(x); "
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
             "INSERT INTO t SELECT randomblob(100) FROM n; DELETE FROM t;",
             NULL, NULL, NULL) == SQLITE_OK);
    NEED(sqlite3_close(db) == SQLITE_OK);

    snprintf(command, sizeof command, "rm -rf '%s'", root);
    shell(command);
    printf("engine unload: SQLite works on after the engine is unloaded\n");
    return 0;
}
