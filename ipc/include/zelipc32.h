/*
 * zelipc32.h - the product's inter-process value store.
 *
 * A program keeps a value under a key so that other programs of the same user can read it
 * later. Values are byte strings of 0 to 32767 bytes; they may hold any byte, NUL included.
 *
 * Where the values live: the directory "zelipc" in $XDG_RUNTIME_DIR when that variable holds an
 * absolute path, else /tmp/zelipc-<uid>. The store makes that directory with mode 0700 when it
 * is missing; an existing one is used only when it is a real directory (not a symbolic link,
 * which is never followed), owned by the calling user and of mode 0700 exactly, and refused with
 * ZELIPC_UNSAFE_DIRECTORY otherwise, never repaired. Each key is one file of mode 0600 in it.
 * Values are kept only in memory: the directory and the one that holds it must both be on a
 * memory file system (tmpfs or ramfs); on any other, ipc_write and ipc_read refuse with
 * ZELIPC_UNSAFE_DIRECTORY and make nothing there.
 *
 * Contract of every entry point:
 *  - Returns a 16-bit result: 0 or more on success, one of the negative codes below otherwise.
 *  - Nothing is printed, logged or traced, whatever happens: one of the values is a password.
 *  - A key is 1 to ZELIPC_MAX_KEY bytes of printable ASCII (0x21 to 0x7E) other than '/' and
 *    '\', must not begin with '.' and must not contain "..", so a key always names a file inside
 *    the store's directory. Keys are case-sensitive.
 *  - Calls may run concurrently, from any thread and any process of the user. A write replaces
 *    the value whole: a reader sees the old value or the new one, never a mixture, and a process
 *    killed in the middle of a write leaves the old value in place.
 *  - The directory is looked up on every call; changing $XDG_RUNTIME_DIR while another thread
 *    calls the store is the caller's race.
 */
#ifndef ZELIPC32_H
#define ZELIPC32_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZELIPC_API __attribute__((visibility("default")))
#else
#define ZELIPC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZELIPC_MAX_KEY = 128,     /* longest key, in bytes */
    ZELIPC_MAX_VALUE = 32767, /* longest value, in bytes */

    ZELIPC_OK = 0,
    ZELIPC_NOT_FOUND = -1,        /* no value under that key */
    ZELIPC_BAD_KEY = -2,          /* the key breaks the rules above (or is NULL) */
    ZELIPC_BAD_ARGUMENT = -3,     /* a negative length or size, or a NULL buffer with bytes */
    ZELIPC_UNSAFE_DIRECTORY = -4, /* the store's directory is a link, foreign, not 0700, or on
                                     a file system other than a memory one */
    ZELIPC_IO_ERROR = -5,         /* the system refused a file operation */
    ZELIPC_BAD_ENTRY = -6         /* the key's file is not one this store wrote */
};

/*
 * Keeps the first `length` bytes of `value` under `key`, replacing any value there. `value` may
 * be NULL when `length` is 0. Returns ZELIPC_OK, or a negative code with the earlier value (if
 * any) left unchanged.
 */
ZELIPC_API int16_t ipc_write(const char* key, const char* value, int16_t length);

/*
 * Reads the value under `key`: copies its first min(length, size) bytes into `buffer` and, when
 * the value is shorter than `size`, a NUL after them; never writes beyond `size` bytes. Returns
 * the value's full length (so a result greater than `size` means the copy was cut), or a
 * negative code with `buffer` untouched. `buffer` may be NULL when `size` is 0, to ask for the
 * length alone.
 */
ZELIPC_API int16_t ipc_read(const char* key, char* buffer, int16_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZELIPC32_H */
