/*
 * The scripting interface of zelio32_fake, a stand-in engine for the cases the real engine cannot
 * show (an open answered with 88, an engine that writes into the file code, a failing rewrite).
 * It exports every entry point of zelio32.h; each call is recorded and answered from the script.
 * Tests reach these functions with dlsym on the library (FakeEngine does it for them).
 */
#ifndef CORVEL_FAKE_ENGINE_API_H
#define CORVEL_FAKE_ENGINE_API_H

#include <stdint.h>

#include "zelio32.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { FAKE_TEXT_SIZE = 256, FAKE_ENTRY_SIZE = 24 };

/* One call as the fake received it. */
typedef struct FakeCall {
    char entry[FAKE_ENTRY_SIZE]; /* entry point name, "io_open" */
    int16_t args[3];             /* numeric arguments in order (handle, mode, code, flag...) */
    int arg_count;
    char text[FAKE_TEXT_SIZE];  /* first text argument as received, cut to fit */
    int text_size;              /* its length up to the terminator */
    char text2[FAKE_TEXT_SIZE]; /* second text argument (io_setDirectory's prefix) */
    int text2_size;
    int has_block;
    uint8_t block[ZELIO_BLOCK_SIZE]; /* the file block as received */
} FakeCall;

/* Forgets every call and every scripted answer. */
void fake_reset(void);
/* Every later call of entry answers result (0 until set). */
void fake_answer(const char* entry, int16_t result);
/* The next call of entry answers result; queued answers go before the standing one. */
void fake_answer_once(const char* entry, int16_t result);
/* Every later call of entry writes size bytes at offset into the file block before answering. */
void fake_patch_block(const char* entry, int offset, const void* bytes, int size);
/* Every later call of entry overwrites its text argument number which (0 or 1) in place with
 * size bytes, never past the text's own terminator. */
void fake_reply_text(const char* entry, int which, const void* bytes, int size);
/* The handle io_connect writes (1 until set). */
void fake_set_handle(int16_t handle);
/* What io_getDirectory writes: size bytes into the directory buffer (at most 150), the length,
 * and prefix_size bytes into the prefix buffer (at most 4). Default "data", 4, "std". */
void fake_set_directory(const void* bytes, int size, int16_t length, const void* prefix,
                        int prefix_size);
int fake_call_count(void);
/* The index-th call, oldest first; NULL outside the range. Valid until the next call. */
const FakeCall* fake_call(int index);

#ifdef __cplusplus
}
#endif

#endif /* CORVEL_FAKE_ENGINE_API_H */
