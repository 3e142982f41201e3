// TagList: the free-form tags of a record, in one pointer.
//
// A std::vector<std::string> takes 24 bytes in the record and 32 more for every tag, plus a block
// of its own for every tag past the short-string size, and almost every song of a library has a
// few tags. This list is one block (nothing at all when empty): the count, then each tag as its
// length and bytes. Tags are read as string views; changing a list makes its block anew, which
// only the tag commands and the scanner do. Encoded as a list of strings is.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "load/to_from_bytes.hpp"
#include "util/varint.hpp"

namespace orvane::data {

class TagList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;

        const_iterator() = default;
        std::string_view operator*() const {
            const unsigned char* p = at_;
            std::size_t size = static_cast<std::size_t>(take_varint(p));
            return {reinterpret_cast<const char*>(p), size};
        }
        const_iterator& operator++() {
            std::size_t size = static_cast<std::size_t>(take_varint(at_));
            at_ += size;
            --left_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.left_ == b.left_;
        }

    private:
        friend class TagList;
        const_iterator(const unsigned char* at, std::size_t left) : at_(at), left_(left) {}
        const unsigned char* at_ = nullptr;
        std::size_t left_ = 0; // tags from here to the end
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    TagList() = default;
    TagList(std::initializer_list<std::string_view> tags) { assign(tags.begin(), tags.end()); }
    TagList(const std::vector<std::string>& tags) { assign(tags.begin(), tags.end()); }
    TagList(const std::vector<std::string_view>& tags) { assign(tags.begin(), tags.end()); }
    TagList(const TagList& other) { copy_from(other); }
    TagList(TagList&&) noexcept = default;
    TagList& operator=(const TagList& other) {
        if (this != &other)
            copy_from(other);
        return *this;
    }
    TagList& operator=(TagList&&) noexcept = default;
    ~TagList() = default;

    std::size_t size() const;
    bool empty() const { return !block_; }
    const_iterator begin() const;
    const_iterator end() const { return {}; }
    bool contains(std::string_view tag) const;
    std::vector<std::string> to_vector() const { return {begin(), end()}; }
    operator std::vector<std::string>() const { return to_vector(); }

    void push_back(std::string_view tag);
    void pop_back();
    void clear() { block_.reset(); }

    friend bool operator==(const TagList& a, const TagList& b);
    friend bool operator==(const TagList& a, const std::vector<std::string>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend std::ostream& operator<<(std::ostream& os, const TagList& tags);

    static constexpr std::size_t kMinEncodedBytes = 8;

    // Tags that are not valid UTF-8 are written with the invalid bytes replaced.
    Status to_bytes(load::ByteSink& sink) const;
    // The count and each length are checked against the reader's limits; the list is made in
    // one block once all its bytes are read.
    static Result<TagList> from_bytes(load::BufReader& r);

private:
    template <class It> void assign(It first, It last) {
        std::vector<std::string_view> views(first, last);
        assign_views(views);
    }
    void assign_views(const std::vector<std::string_view>& tags);
    void copy_from(const TagList& other);
    // Bytes of the block: the count's prefix and every tag with its length.
    std::size_t block_size() const;

    std::unique_ptr<unsigned char[]> block_;
};

} // namespace orvane::data
