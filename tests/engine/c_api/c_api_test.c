/* The engine's C interface compiled as C: connect, prepare, select, open, read, close. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zelio32.h"

static int failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

static int shell(const char* command) {
    int status = system(command);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int main(void) {
    char root[] = "/tmp/engine-c-test-XXXXXX";
    char command[1024];
    if (mkdtemp(root) == NULL) return 1;
    setenv("ZELIO_DATA_ROOT", root, 1);
    snprintf(command, sizeof command, "'%s' create data std >/dev/null", ZELIO_TOOL);
    CHECK(shell(command) == 0);
    snprintf(command, sizeof command,
             "printf 'ADMIN                         The administrator\\n' | '%s' load data std UID "
             ">/dev/null",
             ZELIO_TOOL);
    CHECK(shell(command) == 0);

    int16_t handle = 0;
    CHECK(io_connect(0, &handle) == ZELIO_OK);
    CHECK(handle == 1);
    char dir[] = "data", prefix[] = "std", text[] = "";
    CHECK(io_setDirectory(handle, dir, prefix) == ZELIO_NOT_PREPARED);
    CHECK(io_setup(handle) == ZELIO_OK);
    CHECK(io_setDirectory(handle, dir, prefix) == ZELIO_OK);

    uint8_t block[ZELIO_BLOCK_SIZE];
    memset(block, 0, sizeof block);
    memcpy(block + ZELIO_OFF_FILE_CODE, "UID ", 4);
    memset(block + ZELIO_OFF_RECORD, ' ', ZELIO_RECORD_SIZE);
    block[ZELIO_OFF_CONNECTION] = (uint8_t)handle;
    CHECK(io_open(block, text) == ZELIO_OK);

    memcpy(block + ZELIO_OFF_RECORD, "ADMIN", 5);
    CHECK(io_read(block, 0, 0) == ZELIO_OK);
    CHECK(memcmp(block + ZELIO_OFF_RECORD + 30, "The administrator", 17) == 0);
    CHECK(block[ZELIO_OFF_RECORD + ZELIO_RECORD_SIZE - 1] == ' ');
    memcpy(block + ZELIO_OFF_RECORD, "NOBODY", 6);
    CHECK(io_read(block, 0, 0) == ZELIO_NOT_FOUND);

    int64_t session = -1;
    int16_t recorded = -1;
    CHECK(io_historySession(handle, &session, &recorded) == ZELIO_OK);
    CHECK(session == 0 && recorded == 1);

    int32_t number = -1;
    int16_t code = -1;
    CHECK(io_groupOpen(handle) == ZELIO_OK);
    CHECK(io_groupOutcome(handle, &number, &code) == ZELIO_END_OF_FILE);
    CHECK(io_groupCommit(handle) == ZELIO_OK);
    CHECK(io_groupClose(handle) == ZELIO_OK);

    CHECK(io_close(block) == ZELIO_OK);
    CHECK(io_appTerminate() == ZELIO_OK);
    CHECK(io_disconnect(0, handle) == ZELIO_OK);
    CHECK(io_db_type() == ZELIO_DB_TYPE_SQLITE);

    snprintf(command, sizeof command, "rm -rf '%s'", root);
    shell(command);
    if (failures == 0) printf("c api: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
