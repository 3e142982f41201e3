// Directory listings in byte-wise name order, so a scan of the same tree always meets its
// entries in the same order whatever the file system's own order is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orvane::filldb {

struct DirEntry {
    enum class Type { Directory, Regular, Link, Other, Unknown };

    std::string name; // the name's bytes, as the system gives them
    // The type the listing reports, links not followed; Unknown when the file system does
    // not say (the caller asks the system then).
    Type type = Type::Unknown;
};

// The entries of `dir` without "." and "..", sorted by the bytes of their names.
Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& dir);

} // namespace orvane::filldb
