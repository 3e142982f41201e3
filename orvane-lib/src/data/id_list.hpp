// IdList: a short list of ids that is empty in most records (a song's further artists), in one
// pointer: nothing is allocated for an empty list, and a filled one is one block of its count
// and its ids. Encoded as a list of ids is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "load/to_from_bytes.hpp"

namespace orvane::data {

class IdList {
public:
    using value_type = std::uint64_t;
    using const_iterator = const std::uint64_t*;

    IdList() = default;
    IdList(std::initializer_list<std::uint64_t> ids) { assign(ids.begin(), ids.size()); }
    IdList(const std::vector<std::uint64_t>& ids) { assign(ids.data(), ids.size()); }
    IdList(const IdList& other) { assign(other.begin(), other.size()); }
    IdList(IdList&&) noexcept = default;
    IdList& operator=(const IdList& other) {
        if (this != &other)
            assign(other.begin(), other.size());
        return *this;
    }
    IdList& operator=(IdList&&) noexcept = default;
    ~IdList() = default;

    std::size_t size() const { return block_ ? static_cast<std::size_t>(block_[0]) : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return block_ ? block_.get() + 1 : nullptr; }
    const_iterator end() const { return begin() + size(); }
    std::uint64_t operator[](std::size_t i) const { return begin()[i]; }
    std::vector<std::uint64_t> to_vector() const { return {begin(), end()}; }
    // Makes the block anew: for the few records that ever grow.
    void push_back(std::uint64_t id) {
        std::vector<std::uint64_t> ids = to_vector();
        ids.push_back(id);
        assign(ids.data(), ids.size());
    }

    friend bool operator==(const IdList& a, const IdList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const IdList& a, const std::vector<std::uint64_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

    static constexpr std::size_t kMinEncodedBytes = 8;

    Status to_bytes(load::ByteSink& sink) const {
        ORVANE_TRY(load::write_u64(sink, size()));
        for (std::uint64_t id : *this)
            ORVANE_TRY(load::write_u64(sink, id));
        return {};
    }
    // Read straight into the list's block once the count's ids are known to be there; a count
    // beyond the bytes at hand is read as a list of ids is, growing as the ids arrive.
    static Result<IdList> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(std::uint64_t count, load::read_count(r));
        IdList out;
        if (count == 0)
            return out;
        if (count <= r.buffered() / 8) {
            auto run = r.take_buffered(static_cast<std::size_t>(count) * 8);
            auto block = std::make_unique_for_overwrite<std::uint64_t[]>(count + 1);
            block[0] = count;
            for (std::size_t i = 0; i < count; ++i)
                block[i + 1] = load::load_big_endian_u64(run->data() + 8 * i);
            out.block_ = std::move(block);
            return out;
        }
        std::vector<std::uint64_t> ids;
        ids.reserve(load::reservable(r, count, 8));
        for (std::uint64_t i = 0; i < count; ++i) {
            ORVANE_TRY_ASSIGN(std::uint64_t id, r.read_u64());
            ids.push_back(id);
        }
        return IdList(ids);
    }

private:
    void assign(const std::uint64_t* ids, std::size_t count) {
        if (count == 0) {
            block_.reset();
            return;
        }
        auto block = std::make_unique_for_overwrite<std::uint64_t[]>(count + 1);
        block[0] = count;
        std::copy(ids, ids + count, block.get() + 1);
        block_ = std::move(block);
    }

    std::unique_ptr<std::uint64_t[]> block_;
};

} // namespace orvane::data
