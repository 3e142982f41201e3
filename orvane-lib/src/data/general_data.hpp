// Free-form tags of a song, album or artist.
#pragma once

#include <string_view>

#include "data/tag_list.hpp"
#include "load/to_from_bytes.hpp"

namespace orvane::data {

struct GeneralData {
    TagList tags;

    bool operator==(const GeneralData&) const = default;

    static constexpr std::size_t kMinEncodedBytes = TagList::kMinEncodedBytes;

    Status to_bytes(load::ByteSink& sink) const { return tags.to_bytes(sink); }
    static Result<GeneralData> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(auto tags, TagList::from_bytes(r));
        return GeneralData{std::move(tags)};
    }

    // Tag rules of the tag commands; comparisons are on the bytes of the texts.
    void flag_set(std::string_view tag);
    void flag_unset(std::string_view tag);
    void property_set(std::string_view key, std::string_view value);
    void property_unset(std::string_view key);
};

} // namespace orvane::data
