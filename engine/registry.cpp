#include "registry.h"

#include <vector>

#include "zelio32.h"

namespace zelio {
namespace {

constexpr int16_t kMaxConnections = 256;

}  // namespace

Registry& Registry::instance() {
    static Registry* registry = new Registry;  // never destroyed: see trace.cpp
    return *registry;
}

Result Registry::connect(int16_t* handle) {
    std::lock_guard lock(mutex_);
    int16_t h = 1;
    for (const auto& [used, connection] : connections_) {
        if (used != h) break;
        ++h;
    }
    if (h > kMaxConnections) return ZELIO_NO_ROOM;
    connections_.emplace(h, std::make_shared<Connection>(h));
    *handle = h;
    return ZELIO_OK;
}

std::shared_ptr<Connection> Registry::find(int16_t handle) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(handle);
    return it == connections_.end() ? nullptr : it->second;
}

Result Registry::disconnect(int16_t handle) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(handle);
        if (it == connections_.end()) return ZELIO_NOT_CONNECTED;
        connection = std::move(it->second);
        connections_.erase(it);
    }
    std::lock_guard lock(connection->mutex());
    connection->release_all();
    return ZELIO_OK;
}

void Registry::release_all() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, connection] : connections_) all.push_back(connection);
    }
    for (const auto& connection : all) {
        std::lock_guard lock(connection->mutex());
        connection->release_all();
    }
}

}  // namespace zelio
