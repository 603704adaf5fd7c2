#pragma once

// Some tests drive the engine through hooks compiled in only with -DCORVEL_TEST_HOOKS=ON (the
// ZELIO_TEST_* variables of the engine's sources): they stop a process at a chosen moment, lose a
// server's answer, shrink the lock table or load another libpq. Without the hooks such a test
// would pass for the wrong reason or hang, so it skips and says why.

#include <gtest/gtest.h>

#ifdef CORVEL_TEST_HOOKS
#define SKIP_WITHOUT_TEST_HOOK(variable) static_cast<void>(0)
#else
#define SKIP_WITHOUT_TEST_HOOK(variable)                     \
    GTEST_SKIP() << "needs the engine's test hook " variable \
                    ", compiled in only with -DCORVEL_TEST_HOOKS=ON (scripts/test has it)"
#endif
