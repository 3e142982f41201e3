#include "options.hpp"

#include <CLI/CLI.hpp>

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

// Thrown from the --help flag as soon as CLI11 meets it: what follows it is not read.
struct HelpSeen {};

// The tool compares whole arguments, but CLI11 splits "--name=value" and takes "--" as the
// end of the options. Such arguments (and any that start with the mark) reach CLI11 behind
// a mark that makes them plain words, which it keeps as they are.
constexpr char kMark = '\x01';

std::string shield(const std::string& arg) {
    bool special = arg == "--" || (arg.starts_with("-") && arg.find('=') != std::string::npos) ||
                   (!arg.empty() && arg[0] == kMark);
    return special ? kMark + arg : arg;
}

std::string unshield(const std::string& arg) {
    return !arg.empty() && arg[0] == kMark ? arg.substr(1) : arg;
}

} // namespace

std::variant<Options, ExitNow> parse_command_line(const std::vector<std::string>& args,
                                                  std::ostream& err) {
    if (args.empty()) {
        err << "usage: orvane-filldb <library root> [--help] [--skip-duration] [--custom-files "
               "<path>] [... (see --help)]\n";
        return ExitNow{1};
    }
    // The first argument is the library root, whatever it looks like (even "--help").
    Options options;
    options.library_root = args[0];

    CLI::App app;
    app.set_help_flag(); // the tool's own --help, with its own lines
    app.allow_extras();  // unknown arguments are reported, in their order, below
    app.add_flag("--skip-duration", options.skip_duration);
    // An option with a value always takes the next argument, even one like "--help".
    app.add_option_function<std::string>(
           "--custom-files",
           [&](const std::string& path) { options.custom_files = unshield(path); })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--cf-artist-txt", options.cf_artist_txt);
    app.add_flag("--cf-artist-img", options.cf_artist_img);
    app.add_flag_callback("--help", [] { throw HelpSeen{}; })->trigger_on_parse();

    std::vector<std::string> rest;
    for (auto it = args.rbegin(); it + 1 != args.rend(); ++it)
        rest.push_back(shield(*it)); // CLI11 takes them last first
    bool help = false;
    bool missing_path = false;
    try {
        app.parse(rest);
    } catch (const HelpSeen&) {
        help = true;
    } catch (const CLI::ArgumentMismatch&) {
        // Only an option that wants a value can lack one, and it lacks one only at the end.
        missing_path = true;
    }
    for (const std::string& unknown : app.remaining())
        err << "Unknown argument: " << unshield(unknown) << "\n";
    if (help) {
        write_help(err);
        return ExitNow{0};
    }
    if (missing_path)
        err << "--custom-files <path> :: missing <path>!\n";
    // Every bad argument has been reported; nothing is scanned.
    if (missing_path || !app.remaining().empty())
        return ExitNow{0};
    return options;
}

} // namespace orvane::filldb
