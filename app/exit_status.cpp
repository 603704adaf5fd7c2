#include "app/exit_status.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace corvel {
namespace {

int g_exit_status = kExitOk;

}  // namespace

void set_exit_status(int status) {
    g_exit_status = status;
}

int exit_status() {
    return g_exit_status;
}

void end_at_once(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace corvel
