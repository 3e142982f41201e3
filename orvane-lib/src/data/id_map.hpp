// IdMap<V>: a hash map keyed by id that also knows its smallest unused id.
//
// New records get the smallest id not in use, counting from 0, also after removals. Probing
// from 0 for every add would make filling a library quadratic, so the map keeps a bound
// `hint_` (every id below it is in use, except those in `freed_`) and the set of freed ids
// below that bound. Every add and removal then costs O(log n) on top of the hash map.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "load/to_from_bytes.hpp"

namespace orvane::data {

template <class V> class IdMap {
public:
    using Map = std::unordered_map<std::uint64_t, V>;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;
    using value_type = typename Map::value_type;

    IdMap() = default;
    explicit IdMap(Map map) : map_(std::move(map)) {}

    // The smallest id that no entry has.
    std::uint64_t smallest_free_id() {
        if (!freed_.empty())
            return *freed_.begin();
        while (map_.count(hint_))
            ++hint_;
        return hint_;
    }

    // Inserts or replaces the entry under id.
    V& insert_or_assign(std::uint64_t id, V value) {
        note_used(id);
        return map_.insert_or_assign(id, std::move(value)).first->second;
    }

    std::size_t erase(std::uint64_t id) {
        std::size_t n = map_.erase(id);
        if (n && id < hint_)
            freed_.insert(id);
        return n;
    }
    iterator erase(const_iterator it) {
        std::uint64_t id = it->first;
        auto next = map_.erase(it);
        if (id < hint_)
            freed_.insert(id);
        return next;
    }
    void clear() {
        map_.clear();
        freed_.clear();
        hint_ = 0;
    }

    V* get(std::uint64_t id) {
        auto it = map_.find(id);
        return it == map_.end() ? nullptr : &it->second;
    }
    const V* get(std::uint64_t id) const {
        auto it = map_.find(id);
        return it == map_.end() ? nullptr : &it->second;
    }
    V& at(std::uint64_t id) { return map_.at(id); }
    const V& at(std::uint64_t id) const { return map_.at(id); }
    iterator find(std::uint64_t id) { return map_.find(id); }
    const_iterator find(std::uint64_t id) const { return map_.find(id); }
    bool contains(std::uint64_t id) const { return map_.count(id) != 0; }
    std::size_t count(std::uint64_t id) const { return map_.count(id); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void reserve(std::size_t n) { map_.reserve(n); }

    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }

    const Map& raw() const { return map_; }

    // Same entries, whatever the bookkeeping.
    bool operator==(const IdMap& o) const { return map_ == o.map_; }

    Status to_bytes(load::ByteSink& sink) const { return load::to_bytes(map_, sink); }
    static Result<IdMap> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(Map map, load::from_bytes<Map>(r));
        return IdMap(std::move(map));
    }

private:
    void note_used(std::uint64_t id) {
        if (id < hint_)
            freed_.erase(id);
    }

    Map map_;
    std::uint64_t hint_ = 0;
    std::set<std::uint64_t> freed_;
};

} // namespace orvane::data
