/*
 * Narrows the discovered paths to .mp3 files with a readable tag, going from cheap checks to the
 * costly one: stat, extension, file type, then the tag itself. A file that fails a check is
 * dropped and the loop goes on, so one bad file does not end the scan.
 */
#include "metadata_pass.hpp"

#include <sys/stat.h>

#include "paths.hpp"

namespace orvane::filldb {

std::vector<KeptFile> read_metadata(const std::vector<fs::path>& files, std::ostream& err) {
    std::vector<KeptFile> kept;
    const std::size_t n = files.size();
    for (std::size_t i = 0; i < n; ++i) {
        const fs::path& path = files[i];
        err << "\r" << (i + 1) << "/" << n;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            err << "\n";
            err << "[err] couldn't get metadata of file " << quoted_path(path) << ", skipping\n";
            continue;
        }
        err.flush();
        // The match is exact, so "a.MP3" is left out, as is a name without an extension.
        if (extension_of(path) != "mp3")
            continue;
        // A FIFO would block the scan and a device could feed it for ever.
        if (!S_ISREG(st.st_mode)) {
            err << "\n";
            err << "[warn] skipping " << quoted_path(path) << ": not a regular file\n";
            continue;
        }
        auto tag = platform::id3::read_tag(path);
        if (!tag) {
            err << "\n";
            err << "[" << quoted_path(path) << "] error reading id3 tag: " << tag.error().message
                << "\n";
            continue;
        }
        // Skipped frames do not cost the file its place. They are reported before the tag is moved
        // away below.
        for (const platform::id3::SkippedFrame& frame : tag->skipped) {
            err << "\n";
            err << "[warn] skipping the " << frame.id << " frame of " << quoted_path(path) << ": "
                << frame.reason << "\n";
        }
        kept.push_back(KeptFile{path, static_cast<std::uint64_t>(st.st_size), std::move(*tag)});
    }
    return kept;
}

} // namespace orvane::filldb
