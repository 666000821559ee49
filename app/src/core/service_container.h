#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zorv {

// The one registry of long-lived services and screen-scope controllers, keyed by type.
// The container owns what is put into it: `remove<T>()` and the container's destruction delete
// the instance at once. Instances are destroyed in the reverse order of registration, so a
// service may use the ones registered before it until its own destructor has run.
// UI thread only.
class ServiceContainer
{
public:
    ServiceContainer() = default;
    ServiceContainer(const ServiceContainer &) = delete;
    ServiceContainer &operator=(const ServiceContainer &) = delete;
    ~ServiceContainer();

    // The application-wide container. Tests make their own instances instead.
    static ServiceContainer &instance();

    // Registers `service` as the instance of T, replacing (and deleting) an earlier one.
    template <typename T>
    T *put(std::unique_ptr<T> service)
    {
        T *raw = service.get();
        insert(std::type_index(typeid(T)), Entry{raw, makeDeleter(service.release())});
        return raw;
    }

    template <typename T, typename... Args>
    T *emplace(Args &&...args)
    {
        return put<T>(std::make_unique<T>(std::forward<Args>(args)...));
    }

    // Registers an instance the container does not own (process-wide singletons).
    template <typename T>
    T *putUnowned(T *service)
    {
        insert(std::type_index(typeid(T)), Entry{service, {}});
        return service;
    }

    // The registered instance of T, or nullptr.
    template <typename T>
    [[nodiscard]] T *find() const
    {
        const auto it = _entries.find(std::type_index(typeid(T)));
        return it == _entries.end() ? nullptr : static_cast<T *>(it->second.instance);
    }

    template <typename T>
    [[nodiscard]] bool contains() const
    {
        return _entries.count(std::type_index(typeid(T))) != 0;
    }

    // Deletes and forgets the instance of T; does nothing when none is registered.
    template <typename T>
    void remove()
    {
        erase(std::type_index(typeid(T)));
    }

    // Forgets the instance of T without deleting it and hands it to the caller (who now owns it
    // when the container did); nullptr when none is registered.
    template <typename T>
    [[nodiscard]] T *release()
    {
        T *instance = find<T>();
        if (instance)
            forget(std::type_index(typeid(T)));
        return instance;
    }

    // Forgets an owned instance of T (a QObject) at once and deletes it on a later turn of the
    // event loop, after the views bound to it are gone: a closing screen's pages go late.
    template <typename T>
    void removeLater()
    {
        if (T *instance = release<T>())
            instance->deleteLater();
    }

    // Deletes every instance, newest first.
    void clear();

    [[nodiscard]] std::size_t size() const { return _entries.size(); }

private:
    struct Entry {
        void *instance = nullptr;
        std::function<void()> destroy;  // empty for unowned instances
    };

    template <typename T>
    static std::function<void()> makeDeleter(T *p)
    {
        return [p] { delete p; };
    }

    void insert(std::type_index key, Entry entry);
    void erase(std::type_index key);
    void forget(std::type_index key);

    std::unordered_map<std::type_index, Entry> _entries;
    std::vector<std::type_index> _order;  // registration order, oldest first
};

} // namespace zorv
