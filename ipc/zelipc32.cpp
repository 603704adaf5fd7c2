// The C entry points of libzelipc32.so. Nothing may leave them as an exception.
#include "zelipc32.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "store.h"

extern "C" int16_t ipc_write(const char* key, const char* value, int16_t length) {
    if (key == nullptr) return ZELIPC_BAD_KEY;
    if (length < 0 || (value == nullptr && length > 0)) return ZELIPC_BAD_ARGUMENT;
    try {
        const std::string_view bytes =
            value == nullptr ? std::string_view() : std::string_view(value, length);
        return zelipc::write_value(key, bytes);
    } catch (...) {
        return ZELIPC_IO_ERROR;
    }
}

extern "C" int16_t ipc_read(const char* key, char* buffer, int16_t size) {
    if (key == nullptr) return ZELIPC_BAD_KEY;
    if (size < 0 || (buffer == nullptr && size > 0)) return ZELIPC_BAD_ARGUMENT;
    try {
        std::string value;
        const int16_t rc = zelipc::read_value(key, value);
        if (rc != ZELIPC_OK) return rc;
        const auto length = static_cast<int16_t>(value.size());
        if (length > 0 && size > 0) std::memcpy(buffer, value.data(), std::min(length, size));
        if (length < size) buffer[length] = '\0';
        ::explicit_bzero(value.data(), value.size());
        return length;
    } catch (...) {
        return ZELIPC_IO_ERROR;
    }
}
