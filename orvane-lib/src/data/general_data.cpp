/*
 * Edits a tag list in which a flag is a whole tag and a property is a tag that starts with its
 * key.
 */
#include "data/general_data.hpp"

#include <algorithm>

namespace orvane::data {

void GeneralData::flag_set(const std::string& tag) {
    if (std::find(tags.begin(), tags.end(), tag) == tags.end())
        tags.push_back(tag);
}

void GeneralData::flag_unset(const std::string& tag) {
    auto it = std::find(tags.begin(), tags.end(), tag);
    if (it != tags.end())
        tags.erase(it);
}

void GeneralData::property_set(const std::string& key, const std::string& value) {
    std::string tag = key + value;
    for (auto& t : tags) {
        // The key is a plain prefix: with key "year=" and value "1999", the tag "year=1990" is
        // replaced in place.
        if (t.starts_with(key)) {
            t = std::move(tag);
            return;
        }
    }
    tags.push_back(std::move(tag));
}

void GeneralData::property_unset(const std::string& key) {
    std::erase_if(tags, [&](const std::string& t) { return t.starts_with(key); });
}

} // namespace orvane::data
