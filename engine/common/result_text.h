// What each engine result code means, in words, for trace lines and the admin tool.
#pragma once

#include <cstdint>

namespace zelio {

const char* result_text(int16_t code);

}  // namespace zelio
