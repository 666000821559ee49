/*
 * Pairs a map from type to instance with a vector of the same keys in registration order, and
 * changes both together.
 */
#include "core/service_container.h"

#include <algorithm>

namespace zorv {

ServiceContainer::~ServiceContainer()
{
    clear();
}

ServiceContainer &ServiceContainer::instance()
{
    static ServiceContainer container;
    return container;
}

void ServiceContainer::insert(std::type_index key, Entry entry)
{
    erase(key);
    _entries.emplace(key, std::move(entry));
    _order.push_back(key);
}

void ServiceContainer::erase(std::type_index key)
{
    const auto it = _entries.find(key);
    if (it == _entries.end())
        return;
    // The deleter is moved out and run last, so a destructor that calls back into the container
    // finds its own type already gone.
    auto destroy = std::move(it->second.destroy);
    _entries.erase(it);
    _order.erase(std::remove(_order.begin(), _order.end(), key), _order.end());
    if (destroy)
        destroy();
}

void ServiceContainer::forget(std::type_index key)
{
    _entries.erase(key);
    _order.erase(std::remove(_order.begin(), _order.end(), key), _order.end());
}

void ServiceContainer::clear()
{
    while (!_order.empty())
        erase(_order.back());
}

} // namespace zorv
