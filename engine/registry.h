// The connections of this process, by handle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "connection.h"

namespace zelio {

class Registry {
  public:
    static Registry& instance();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // A new connection with the lowest free handle from 1 up into *handle.
    // ZELIO_NO_ROOM when the process has as many connections as it may.
    Result connect(int16_t* handle);
    // The connection, or nullptr. It stays usable while the pointer is held, even if it is
    // disconnected meanwhile.
    std::shared_ptr<Connection> find(int16_t handle);
    // Forgets the connection and releases what it holds, once its current call has returned.
    Result disconnect(int16_t handle);
    // Releases every file, lock and walk of every connection; the connections stay.
    void release_all();

  private:
    Registry() = default;
    std::mutex mutex_;
    std::map<int16_t, std::shared_ptr<Connection>> connections_;
};

}  // namespace zelio
