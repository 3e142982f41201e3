/*
 * Keeps tags in one heap block: a varint count, then a varint length and the bytes of each tag.
 * Building encodes the tags into a per-thread buffer, then copies them behind the count into a
 * block of exact size. Reading walks the block from the front. An empty list is a null block,
 * never one with count zero; empty() and equality rely on it.
 */
#include "data/tag_list.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::data {

namespace {

// The block of a list under construction; reused by the thread that loads a library, so a
// decoded list costs one allocation.
std::string& scratch() {
    // A second call on the same thread clears what the first caller built, so only one list can be
    // under construction at a time. Bytes left by a failed read are dropped here too.
    thread_local std::string bytes;
    bytes.clear();
    return bytes;
}

void append_varint(std::string& out, std::uint64_t n) {
    unsigned char prefix[kMaxVarintBytes];
    out.append(reinterpret_cast<const char*>(prefix), put_varint(prefix, n));
}

// Also lets go of a scratch buffer grown large by one huge list.
std::unique_ptr<unsigned char[]> make_block(std::uint64_t count, std::string& tags) {
    unsigned char prefix[kMaxVarintBytes];
    std::size_t prefix_size = put_varint(prefix, count);
    // Uninitialised until the two copies fill it. With one-byte prefixes, the tags ab and c take 5
    // bytes and the count 1, so 6 in all.
    auto block = std::make_unique_for_overwrite<unsigned char[]>(prefix_size + tags.size());
    std::memcpy(block.get(), prefix, prefix_size);
    std::memcpy(block.get() + prefix_size, tags.data(), tags.size());
    if (tags.capacity() > (64u << 10))
        std::string().swap(tags);
    return block;
}

} // namespace

std::size_t TagList::size() const {
    if (!block_)
        return 0;
    const unsigned char* p = block_.get();
    return static_cast<std::size_t>(take_varint(p));
}

TagList::const_iterator TagList::begin() const {
    if (!block_)
        return {};
    const unsigned char* p = block_.get();
    // Read before the iterator is made, since take_varint moves p past the count to the first
    // tag's length.
    std::size_t count = static_cast<std::size_t>(take_varint(p));
    return {p, count};
}

bool TagList::contains(std::string_view tag) const {
    return std::find(begin(), end(), tag) != end();
}

std::size_t TagList::block_size() const {
    if (!block_)
        return 0;
    const unsigned char* p = block_.get();
    // The addition below needs its right side evaluated first, as C++17 guarantees: p is past the
    // length when the length is added.
    for (std::size_t left = static_cast<std::size_t>(take_varint(p)); left > 0; --left)
        p += static_cast<std::size_t>(take_varint(p));
    return static_cast<std::size_t>(p - block_.get());
}

void TagList::copy_from(const TagList& other) {
    std::size_t size = other.block_size();
    if (size == 0) {
        block_.reset();
        return;
    }
    // The old block goes only after the copy, so a failed allocation leaves this list unchanged.
    auto block = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::memcpy(block.get(), other.block_.get(), size);
    block_ = std::move(block);
}

void TagList::assign_views(const std::vector<std::string_view>& tags) {
    if (tags.empty()) {
        block_.reset();
        return;
    }
    std::string& bytes = scratch();
    for (std::string_view tag : tags) {
        append_varint(bytes, tag.size());
        bytes.append(tag);
    }
    block_ = make_block(tags.size(), bytes);
}

// Each call rebuilds the block, so earlier views and iterators dangle, and adding tags one by one
// takes quadratic time.
void TagList::push_back(std::string_view tag) {
    std::vector<std::string> tags = to_vector(); // `tag` may lie in this block
    tags.emplace_back(tag);
    *this = TagList(tags);
}

void TagList::pop_back() {
    std::vector<std::string> tags = to_vector();
    if (tags.empty())
        return;
    tags.pop_back();
    *this = TagList(tags);
}

bool operator==(const TagList& a, const TagList& b) {
    std::size_t size = a.block_size();
    // Equal tags in equal order encode to identical bytes. Comparing sizes first keeps memcmp
    // inside both blocks.
    return size == b.block_size() &&
           (size == 0 || std::memcmp(a.block_.get(), b.block_.get(), size) == 0);
}

std::ostream& operator<<(std::ostream& os, const TagList& tags) {
    os << '{';
    bool first = true;
    for (std::string_view tag : tags) {
        os << (first ? "\"" : ", \"") << tag << '"';
        first = false;
    }
    return os << '}';
}

Status TagList::to_bytes(load::ByteSink& sink) const {
    ORVANE_TRY(load::write_u64(sink, size()));
    for (std::string_view tag : *this) {
        if (load::is_valid_utf8(tag))
            ORVANE_TRY(load::write_string(sink, tag));
        else
            ORVANE_TRY(load::write_string(sink, load::utf8_lossy(tag)));
    }
    return {};
}

Result<TagList> TagList::from_bytes(load::BufReader& r) {
    ORVANE_TRY_ASSIGN(std::uint64_t count, load::read_count(r));
    TagList out;
    if (count == 0)
        return out;
    std::string& bytes = scratch();
    std::string text; // a tag not wholly in the reader's buffer
    for (std::uint64_t i = 0; i < count; ++i) {
        ORVANE_TRY_ASSIGN(std::uint64_t n, r.read_u64());
        ORVANE_TRY(load::check_string_length(n));
        std::string_view tag;
        if (auto run = r.take_buffered(static_cast<std::size_t>(n))) {
            // Points into the reader's buffer, so the tag must be copied into bytes before the
            // next read.
            tag = {reinterpret_cast<const char*>(run->data()), run->size()};
        } else {
            text.clear();
            ORVANE_TRY(r.read_into(text, static_cast<std::size_t>(n)));
            tag = text;
        }
        if (load::is_valid_utf8(tag)) {
            append_varint(bytes, tag.size());
            bytes.append(tag);
        } else {
            std::string fixed = load::utf8_lossy(tag);
            // The prefix takes the repaired size, not n, because replacing bytes can change the
            // length.
            append_varint(bytes, fixed.size());
            bytes.append(fixed);
        }
    }
    out.block_ = make_block(count, bytes);
    return out;
}

} // namespace orvane::data
