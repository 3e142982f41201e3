// IdMap<V>: a hash map keyed by id that also knows its smallest unused id.
//
// New records get the smallest id not in use, counting from 0, also after removals. Probing
// from 0 for every add would make filling a library quadratic, so the map keeps a bound
// `hint_` (every id below it is in use, except those in `freed_`) and the set of freed ids
// below that bound. Every add and removal then costs O(log n) on top of the hash lookup.
//
// Storage: a library holds hundreds of thousands of records, so the entries are not one heap
// node each. They live in fixed blocks of slots (an entry never moves, so pointers and
// references to it stay valid until it is erased, as with a node-based map), a freed slot is
// reused, and an open-addressing index of 32-bit slot numbers finds them. Iteration goes
// through the slots in order; nothing may depend on that order.
#pragma once

#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "load/to_from_bytes.hpp"

namespace orvane::data {

template <class V> class IdMap {
public:
    using Map = std::unordered_map<std::uint64_t, V>;
    using value_type = std::pair<const std::uint64_t, V>;

private:
    static constexpr std::size_t kBlockSlots = 64;
    struct Slot {
        alignas(value_type) unsigned char bytes[sizeof(value_type)];
    };

public:
    // Entries made apart from any map, in a block of slots of their own, for a map to take in
    // whole (adopt): a large map's entries can be made on other threads, each already where it
    // will stay, while the map itself is used on one.
    class Block {
    public:
        Block() : slots_(std::make_unique_for_overwrite<Slot[]>(kBlockSlots)) {}
        Block(Block&& other) noexcept
            : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)) {}
        Block& operator=(Block&& other) noexcept {
            if (this != &other) {
                destroy();
                slots_ = std::move(other.slots_);
                size_ = std::exchange(other.size_, 0);
            }
            return *this;
        }
        ~Block() { destroy(); }

        static constexpr std::size_t capacity() { return kBlockSlots; }
        std::size_t size() const { return size_; }
        bool full() const { return size_ == kBlockSlots; }
        // The next entry (the block must not be full).
        V& emplace(std::uint64_t id, V&& value) {
            auto* made = ::new (slots_[size_].bytes) value_type(id, std::move(value));
            ++size_;
            return made->second;
        }

    private:
        friend class IdMap;
        value_type* at(std::size_t i) {
            return std::launder(reinterpret_cast<value_type*>(slots_[i].bytes));
        }
        void destroy() {
            for (std::size_t i = 0; i < size_; ++i)
                at(i)->~value_type();
            size_ = 0;
        }

        std::unique_ptr<Slot[]> slots_;
        std::size_t size_ = 0;
    };

    template <bool Const> class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = IdMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using Owner = std::conditional_t<Const, const IdMap*, IdMap*>;

        Iter() = default;
        Iter(Owner map, std::size_t slot) : map_(map), slot_(slot) {}
        // iterator -> const_iterator
        template <bool C = Const, class = std::enable_if_t<C>>
        Iter(const Iter<false>& other) : map_(other.map_), slot_(other.slot_) {}

        reference operator*() const { return *map_->entry(slot_); }
        pointer operator->() const { return map_->entry(slot_); }
        Iter& operator++() {
            slot_ = map_->next_used(slot_ + 1);
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.slot_ == b.slot_; }

    private:
        friend class IdMap;
        template <bool> friend class Iter;
        Owner map_ = nullptr;
        std::size_t slot_ = 0;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    IdMap() = default;
    explicit IdMap(Map map) {
        reserve(map.size());
        for (auto& [id, value] : map)
            insert_or_assign(id, std::move(value));
    }
    IdMap(const IdMap& other) : hint_(other.hint_), freed_(other.freed_) {
        reserve(other.size());
        for (const auto& [id, value] : other)
            place(id, value);
    }
    IdMap(IdMap&& other) noexcept { swap(other); }
    IdMap& operator=(const IdMap& other) {
        if (this != &other) {
            IdMap copy(other);
            swap(copy);
        }
        return *this;
    }
    IdMap& operator=(IdMap&& other) noexcept {
        if (this != &other) {
            IdMap gone(std::move(other));
            swap(gone);
        }
        return *this;
    }
    ~IdMap() { destroy_all(); }

    // The smallest id that no entry has.
    std::uint64_t smallest_free_id() {
        if (!freed_.empty())
            return *freed_.begin();
        while (contains(hint_))
            ++hint_;
        return hint_;
    }

    // Inserts or replaces the entry under id.
    V& insert_or_assign(std::uint64_t id, V&& value) { return put(id, std::move(value)); }
    V& insert_or_assign(std::uint64_t id, const V& value) { return put(id, value); }

    // Takes the block's entries in their order, as insert_or_assign of each would: an id already
    // in the map gets the block's value. The entries stay in the block's slots, which become the
    // map's, unless the map's last block of slots is not full; then they are moved in one by one.
    void adopt(Block&& block) {
        const std::size_t count = block.size_;
        if (count == 0)
            return;
        if (slot_count_ != blocks_.size() * kBlockSlots) {
            for (std::size_t i = 0; i < count; ++i) {
                value_type* e = block.at(i);
                insert_or_assign(e->first, std::move(e->second));
            }
            block.destroy();
            return;
        }
        // Everything that may allocate comes first, so that no entry is left half taken.
        reserve(size_ + count);
        free_slots_.reserve(free_slots_.size() + count);
        blocks_.reserve(blocks_.size() + 1);
        used_.reserve(used_.size() + 1);
        const std::size_t base = slot_count_;
        blocks_.push_back(std::move(block.slots_));
        block.size_ = 0;
        used_.push_back(0);
        slot_count_ += count;
        const std::size_t mask = index_.size() - 1;
        for (std::size_t slot = base; slot < base + count; ++slot) {
            value_type* made = entry(slot);
            const std::uint64_t id = made->first;
            note_used(id);
            std::size_t pos = hash(id) & mask;
            for (; index_[pos] != kEmpty; pos = (pos + 1) & mask)
                if (entry(index_[pos])->first == id)
                    break;
            if (index_[pos] == kEmpty) {
                index_[pos] = static_cast<std::uint32_t>(slot);
                set_used(slot);
                ++size_;
            } else {
                entry(index_[pos])->second = std::move(made->second);
                made->~value_type();
                free_slots_.push_back(static_cast<std::uint32_t>(slot));
            }
        }
    }

    std::size_t erase(std::uint64_t id) {
        std::size_t pos = find_position(id);
        if (pos == kNoPosition)
            return 0;
        remove_at(pos);
        if (id < hint_)
            freed_.insert(id);
        return 1;
    }
    iterator erase(const_iterator it) {
        std::size_t slot = it.slot_;
        std::uint64_t id = entry(slot)->first;
        erase(id);
        return iterator(this, next_used(slot + 1));
    }
    void clear() {
        destroy_all();
        blocks_.clear();
        used_.clear();
        free_slots_.clear();
        index_.clear();
        slot_count_ = 0;
        size_ = 0;
        freed_.clear();
        hint_ = 0;
    }

    V* get(std::uint64_t id) {
        std::size_t pos = find_position(id);
        return pos == kNoPosition ? nullptr : &entry(index_[pos])->second;
    }
    const V* get(std::uint64_t id) const {
        std::size_t pos = find_position(id);
        return pos == kNoPosition ? nullptr : &entry(index_[pos])->second;
    }
    V& at(std::uint64_t id) {
        if (V* v = get(id))
            return *v;
        throw std::out_of_range("IdMap::at: no entry " + std::to_string(id));
    }
    const V& at(std::uint64_t id) const { return const_cast<IdMap*>(this)->at(id); }
    iterator find(std::uint64_t id) {
        std::size_t pos = find_position(id);
        return pos == kNoPosition ? end() : iterator(this, index_[pos]);
    }
    const_iterator find(std::uint64_t id) const {
        std::size_t pos = find_position(id);
        return pos == kNoPosition ? end() : const_iterator(this, index_[pos]);
    }
    bool contains(std::uint64_t id) const { return find_position(id) != kNoPosition; }
    std::size_t count(std::uint64_t id) const { return contains(id) ? 1 : 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Room for n entries without growing the index.
    void reserve(std::size_t n) {
        if (n * 4 > index_.size() * 3)
            rebuild_index(n);
    }

    iterator begin() { return iterator(this, next_used(0)); }
    iterator end() { return iterator(this, slot_count_); }
    const_iterator begin() const { return const_iterator(this, next_used(0)); }
    const_iterator end() const { return const_iterator(this, slot_count_); }

    // Same entries, whatever the order and the bookkeeping.
    bool operator==(const IdMap& o) const {
        if (size_ != o.size_)
            return false;
        for (const auto& [id, value] : *this) {
            const V* other = o.get(id);
            if (!other || !(*other == value))
                return false;
        }
        return true;
    }

    Status to_bytes(load::ByteSink& sink) const {
        ORVANE_TRY(load::write_u64(sink, size_));
        for (const auto& [id, value] : *this) {
            ORVANE_TRY(load::write_u64(sink, id));
            ORVANE_TRY(load::to_bytes(value, sink));
        }
        return {};
    }
    // A repeated key replaces the earlier entry. Room is reserved only for as many entries as
    // the bytes at hand can hold.
    static Result<IdMap> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(std::uint64_t n, load::read_count(r));
        IdMap out;
        out.reserve_for_read(r, n);
        ORVANE_TRY(out.read_entries(r, n));
        return out;
    }
    // The parts of from_bytes, for readers that take the count themselves: room for n entries
    // as far as the bytes at hand can hold them, and n entries read into this map.
    void reserve_for_read(const load::BufReader& r, std::uint64_t n) {
        if constexpr (load::min_encoded_bytes<V>() > 0)
            reserve(load::reservable(r, n, 8 + load::min_encoded_bytes<V>()));
    }
    Status read_entries(load::BufReader& r, std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) {
            ORVANE_TRY_ASSIGN(std::uint64_t id, r.read_u64());
            ORVANE_TRY_ASSIGN(V value, load::from_bytes<V>(r));
            insert_or_assign(id, std::move(value));
        }
        return {};
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    static constexpr std::size_t kNoPosition = SIZE_MAX;

    void swap(IdMap& o) noexcept {
        std::swap(blocks_, o.blocks_);
        std::swap(used_, o.used_);
        std::swap(free_slots_, o.free_slots_);
        std::swap(index_, o.index_);
        std::swap(slot_count_, o.slot_count_);
        std::swap(size_, o.size_);
        std::swap(hint_, o.hint_);
        std::swap(freed_, o.freed_);
    }

    value_type* entry(std::size_t slot) {
        return std::launder(
            reinterpret_cast<value_type*>(blocks_[slot / kBlockSlots][slot % kBlockSlots].bytes));
    }
    const value_type* entry(std::size_t slot) const {
        return std::launder(reinterpret_cast<const value_type*>(
            blocks_[slot / kBlockSlots][slot % kBlockSlots].bytes));
    }
    void set_used(std::size_t slot) { used_[slot / 64] |= std::uint64_t{1} << (slot % 64); }
    void clear_used(std::size_t slot) { used_[slot / 64] &= ~(std::uint64_t{1} << (slot % 64)); }
    // The first used slot from `slot` on, or slot_count_ (no bit past slot_count_ is ever set).
    std::size_t next_used(std::size_t slot) const {
        while (slot < slot_count_) {
            if (std::uint64_t rest = used_[slot / 64] >> (slot % 64))
                return slot + static_cast<std::size_t>(std::countr_zero(rest));
            slot = (slot / 64 + 1) * 64;
        }
        return slot_count_;
    }

    static std::size_t hash(std::uint64_t id) {
        // Ids are mostly dense from 0: a multiplicative mix spreads them over the index.
        return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32);
    }
    std::size_t find_position(std::uint64_t id) const {
        if (index_.empty())
            return kNoPosition;
        const std::size_t mask = index_.size() - 1;
        for (std::size_t pos = hash(id) & mask;; pos = (pos + 1) & mask) {
            std::uint32_t slot = index_[pos];
            if (slot == kEmpty)
                return kNoPosition;
            if (entry(slot)->first == id)
                return pos;
        }
    }
    void index_insert(std::uint64_t id, std::uint32_t slot) {
        const std::size_t mask = index_.size() - 1;
        std::size_t pos = hash(id) & mask;
        while (index_[pos] != kEmpty)
            pos = (pos + 1) & mask;
        index_[pos] = slot;
    }
    void rebuild_index(std::size_t entries) {
        std::size_t capacity = 16;
        while (capacity * 3 < entries * 4)
            capacity *= 2;
        index_.assign(capacity, kEmpty);
        for (std::size_t slot = next_used(0); slot < slot_count_; slot = next_used(slot + 1))
            index_insert(entry(slot)->first, static_cast<std::uint32_t>(slot));
    }

    // One walk of the index finds the entry to replace or the position for a new one.
    template <class Value> V& put(std::uint64_t id, Value&& value) {
        note_used(id);
        reserve(size_ + 1);
        const std::size_t mask = index_.size() - 1;
        std::size_t pos = hash(id) & mask;
        for (; index_[pos] != kEmpty; pos = (pos + 1) & mask) {
            if (value_type* existing = entry(index_[pos]); existing->first == id) {
                existing->second = std::forward<Value>(value);
                return existing->second;
            }
        }
        return place_at(pos, id, std::forward<Value>(value));
    }
    // An id known not to be in the map.
    template <class Value> V& place(std::uint64_t id, Value&& value) {
        reserve(size_ + 1);
        const std::size_t mask = index_.size() - 1;
        std::size_t pos = hash(id) & mask;
        while (index_[pos] != kEmpty)
            pos = (pos + 1) & mask;
        return place_at(pos, id, std::forward<Value>(value));
    }
    // Makes the entry in a free slot and points the empty index position `pos` at it.
    template <class Value> V& place_at(std::size_t pos, std::uint64_t id, Value&& value) {
        std::size_t slot;
        if (!free_slots_.empty()) {
            slot = free_slots_.back();
            free_slots_.pop_back();
        } else {
            if (slot_count_ == blocks_.size() * kBlockSlots)
                blocks_.push_back(std::make_unique_for_overwrite<Slot[]>(kBlockSlots));
            slot = slot_count_++;
            if (slot / 64 == used_.size())
                used_.push_back(0);
        }
        auto* made = ::new (blocks_[slot / kBlockSlots][slot % kBlockSlots].bytes)
            value_type(id, std::forward<Value>(value));
        set_used(slot);
        ++size_;
        index_[pos] = static_cast<std::uint32_t>(slot);
        return made->second;
    }
    // Empties index position `pos` and its slot; the entries after it in the probe run move
    // back so that every lookup still finds its entry without tombstones.
    void remove_at(std::size_t pos) {
        std::uint32_t slot = index_[pos];
        entry(slot)->~value_type();
        clear_used(slot);
        free_slots_.push_back(slot);
        --size_;
        const std::size_t mask = index_.size() - 1;
        std::size_t hole = pos;
        for (std::size_t next = (hole + 1) & mask; index_[next] != kEmpty;
             next = (next + 1) & mask) {
            std::size_t home = hash(entry(index_[next])->first) & mask;
            // Moves back unless its home lies cyclically in (hole, next].
            bool stays =
                hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (!stays) {
                index_[hole] = index_[next];
                hole = next;
            }
        }
        index_[hole] = kEmpty;
    }
    void destroy_all() {
        for (std::size_t slot = next_used(0); slot < slot_count_; slot = next_used(slot + 1))
            entry(slot)->~value_type();
        std::fill(used_.begin(), used_.end(), 0);
    }
    void note_used(std::uint64_t id) {
        if (id < hint_)
            freed_.erase(id);
    }

    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::vector<std::uint64_t> used_; // a bit per slot
    std::vector<std::uint32_t> free_slots_;
    std::vector<std::uint32_t> index_; // slot numbers; a power of two long, at most 3/4 full
    std::size_t slot_count_ = 0;       // slots ever made
    std::size_t size_ = 0;
    std::uint64_t hint_ = 0;
    std::set<std::uint64_t> freed_;
};

} // namespace orvane::data
