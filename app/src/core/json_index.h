#pragma once

#include "core/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorv {

// Json finds an object's keys one by one, so looking up every key of a map that runs to thousands
// (frames, masks, results) takes time in the square of its size. These two keep such work linear.

// Finds the members of `object` (anything else has none) in constant time. Points into `object`,
// which must outlive the index and keep its members.
class JsonKeyIndex
{
public:
    explicit JsonKeyIndex(const Json &object);
    // The member's value; null when there is none.
    [[nodiscard]] const Json *find(const std::string &key) const;
    [[nodiscard]] bool contains(const std::string &key) const { return find(key) != nullptr; }

private:
    std::unordered_map<std::string_view, const Json *> _members;
};

// Sets members of `object` (made an object when null) in constant time each. A key set again
// keeps its first place and takes the last value, as `object[key] = value` does. The object must
// change through this writer alone while it is in use.
class JsonObjectWriter
{
public:
    explicit JsonObjectWriter(Json &object);
    void set(std::string key, Json value);

private:
    Json &_object;
    std::unordered_map<std::string, std::size_t> _positions;
};

} // namespace zorv
