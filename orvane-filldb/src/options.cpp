/*
 * Walks the arguments once from left to right and gives back either the filled options or an exit
 * status that tells the caller to stop. Flags may come in any order after the library root, and
 * repeating one is harmless; a repeated --custom-files keeps its last path.
 */
#include "options.hpp"

namespace orvane::filldb {

namespace {

void write_help(std::ostream& err) {
    err << "--skip-duration: Don't try to figure out the songs duration from file contents. This "
           "means mp3 files with the Duration field unset will have a duration of 0.\n";
    err << "--custom-files <path>: server will use <path> as its custom-files directory.\n";
    err << "--cf-artist-txt: For each artist, check for an <artist>.txt file. If it exists, add "
           "each line as a tag to that artist.\n";
    err << "--cf-artist-img: For each artist, check for an <artist>.{jpg,png,...} file. If it "
           "exists, add ImageExt=<extension> tag to the artist, so the image can be loaded by "
           "clients later.\n";
}

} // namespace

std::variant<Options, ExitNow> parse_command_line(const std::vector<std::string>& args,
                                                  std::ostream& err) {
    if (args.empty()) {
        err << "usage: orvane-filldb <library root> [--help] [--skip-duration] [--custom-files "
               "<path>] [... (see --help)]\n";
        return ExitNow{1};
    }
    Options options;
    // Taken as it stands, even if it looks like an option: "--help" in first place becomes the
    // library root.
    options.library_root = args[0];
    bool failed = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--skip-duration") {
            options.skip_duration = true;
        } else if (arg == "--custom-files") {
            if (i + 1 < args.size()) {
                // Moves i past the path so that the loop does not read it as an argument of its
                // own. Whatever follows is accepted, so "--custom-files --help" names a directory
                // called "--help".
                options.custom_files = args[++i];
            } else {
                err << "--custom-files <path> :: missing <path>!\n";
                failed = true;
            }
        } else if (arg == "--cf-artist-txt") {
            options.cf_artist_txt = true;
        } else if (arg == "--cf-artist-img") {
            options.cf_artist_img = true;
        } else if (arg == "--help") {
            write_help(err);
            // Ends the parse at once: later arguments are not looked at, while error lines for
            // earlier ones have already been written.
            return ExitNow{0};
        } else {
            err << "Unknown argument: " << arg << "\n";
            failed = true;
        }
    }
    // Every bad argument has been reported; nothing is scanned.
    if (failed)
        return ExitNow{0};
    return options;
}

} // namespace orvane::filldb
