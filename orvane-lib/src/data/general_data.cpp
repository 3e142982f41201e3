/*
 * Removes and replaces tags by unpacking the list into strings, changing those and building a new
 * TagList, which is skipped when a removal finds nothing.
 */
#include "data/general_data.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::data {

void GeneralData::flag_set(std::string_view tag) {
    if (!tags.contains(tag))
        tags.push_back(tag);
}

void GeneralData::flag_unset(std::string_view tag) {
    std::vector<std::string> list = tags.to_vector();
    auto it = std::find(list.begin(), list.end(), tag);
    if (it == list.end())
        return;
    list.erase(it);
    tags = TagList(list);
}

// Key and value are joined with nothing between, so a separator has to be part of the key: "year="
// with "1999" replaces the first tag starting with "year=", or else appends "year=1999".
void GeneralData::property_set(std::string_view key, std::string_view value) {
    std::string tag = std::string(key) + std::string(value);
    std::vector<std::string> list = tags.to_vector();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const std::string& t) { return t.starts_with(key); });
    if (it != list.end())
        *it = std::move(tag);
    else
        list.push_back(std::move(tag));
    tags = TagList(list);
}

// Drops every tag that starts with the key, where property_set replaces only the first.
void GeneralData::property_unset(std::string_view key) {
    std::vector<std::string> list = tags.to_vector();
    std::size_t removed =
        std::erase_if(list, [&](const std::string& t) { return t.starts_with(key); });
    if (removed > 0)
        tags = TagList(list);
}

} // namespace orvane::data
