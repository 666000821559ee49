/*
 * Trades one pass over an object, made in each constructor, for hashed lookups afterwards. The
 * reader maps keys to value addresses, the writer maps keys to places in the member vector, which
 * stay right when that vector grows.
 */
#include "core/json_index.h"

namespace zorv {

namespace {


} // namespace

JsonKeyIndex::JsonKeyIndex(const Json &object)
{
    if (!object.is_object())
        return;
    _members.reserve(object.size());
    // The views point at the object's own keys, so no key is copied.
    for (auto it = object.begin(); it != object.end(); ++it)
        _members.emplace(std::string_view(it.key()), &it.value());
}

const Json *JsonKeyIndex::find(const std::string &key) const
{
    const auto it = _members.find(std::string_view(key));
    return it == _members.end() ? nullptr : it->second;
}

JsonObjectWriter::JsonObjectWriter(Json &object)
    : _object(object)
{
    if (_object.is_null())
        _object = Json::object();
    const auto &members = jsonMembers(_object);
    _positions.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        _positions.emplace(members[i].first, i);
}

void JsonObjectWriter::set(std::string key, Json value)
{
    auto &members = jsonMembers(_object);
    // The key is copied into the index here, which leaves the original free to be moved into the
    // members below.
    const auto [position, added] = _positions.try_emplace(key, members.size());
    if (added)
        members.emplace_back(std::move(key), std::move(value));
    else
        members[position->second].second = std::move(value);
}

} // namespace zorv
