// Free-form tags of a song, album or artist.
#pragma once

#include <string>
#include <vector>

#include "load/to_from_bytes.hpp"

namespace orvane::data {

struct GeneralData {
    std::vector<std::string> tags;

    bool operator==(const GeneralData&) const = default;

    Status to_bytes(load::ByteSink& sink) const { return load::to_bytes(tags, sink); }
    static Result<GeneralData> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(auto tags, load::from_bytes<std::vector<std::string>>(r));
        return GeneralData{std::move(tags)};
    }

    // Tag rules of the tag commands; comparisons are on the bytes of the texts.
    void flag_set(const std::string& tag);
    void flag_unset(const std::string& tag);
    void property_set(const std::string& key, const std::string& value);
    void property_unset(const std::string& key);
};

} // namespace orvane::data
