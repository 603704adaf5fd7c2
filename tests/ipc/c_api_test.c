/* The value store's C interface, called from C as the product's other programs do. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zelipc32.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char runtime[] = "/dev/shm/zelipc-c-XXXXXX"; /* the store keeps values in memory only */
    char path[256];
    char buffer[16];
    if (mkdtemp(runtime) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", runtime, 1);

    check(ipc_read("USER_ID", buffer, sizeof buffer) == ZELIPC_NOT_FOUND, "absent before write");
    check(ipc_write("USER_ID", "ADMIN", 5) == ZELIPC_OK, "write");
    memset(buffer, '#', sizeof buffer);
    check(ipc_read("USER_ID", buffer, sizeof buffer) == 5, "read gives the length");
    check(strcmp(buffer, "ADMIN") == 0, "read gives the bytes and a NUL");
    check(ipc_read("USER_ID", NULL, 0) == 5, "length alone");
    check(ipc_write("../USER_ID", "x", 1) == ZELIPC_BAD_KEY, "key outside the directory");

    snprintf(path, sizeof path, "%s/zelipc/USER_ID", runtime);
    unlink(path);
    snprintf(path, sizeof path, "%s/zelipc", runtime);
    rmdir(path);
    rmdir(runtime);

    return failures == 0 ? 0 : 1;
}
