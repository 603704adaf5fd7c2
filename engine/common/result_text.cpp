#include "common/result_text.h"

#include "zelio32.h"

namespace zelio {

const char* result_text(int16_t code) {
    switch (code) {
        case ZELIO_OK:
            return "ok";
        case ZELIO_NO_ROOM:
            return "no room for another open file";
        case ZELIO_END_OF_FILE:
            return "end of file";
        case ZELIO_NOT_FOUND:
            return "record not found";
        case ZELIO_NO_CURRENT:
            return "no current record";
        case ZELIO_FILE_NOT_FOUND:
            return "file not found in the database";
        case ZELIO_IO_ERROR:
            return "storage I/O error";
        case ZELIO_HOLD_LOST:
            return "a file hold ended with its database server session";
        case ZELIO_LOGIN_REFUSED:
            return "the database server refused the login";
        case ZELIO_SERVER_FULL:
            return "the database server has no room for another session";
        case ZELIO_NOT_PERMITTED:
            return "permission denied by the database server";
        case ZELIO_POOLER_REFUSED:
            return "a connection pooler in transaction mode stands before the database server";
        case ZELIO_BAD_KEY_TYPE:
            return "a key of the file is stored as a text or a number, not as bytes";
        case ZELIO_HELD_EXCLUSIVE:
            return "file held exclusively by another connection";
        case ZELIO_IN_USE:
            return "file in use by another connection";
        case ZELIO_LOCKED:
            return "record locked by another connection";
        case ZELIO_NO_DATABASE:
            return "no database at that directory and prefix";
        case ZELIO_BAD_ARGUMENT:
            return "bad argument or file block";
        case ZELIO_NOT_CONNECTED:
            return "not connected";
        case ZELIO_NOT_PREPARED:
            return "not prepared";
        default:
            return "unknown result";
    }
}

}  // namespace zelio
