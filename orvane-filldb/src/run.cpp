/*
 * Drives one scan from the command line to the saved database, and reads the go-ahead line from a
 * descriptor. Each step works on what the one before returned: paths, then kept files, then one
 * Library that covers, fallback artist and custom files change in place. A failed confirmation,
 * load check or save ends the run with status 1, and progress goes to the same stream as errors.
 */
#include "run.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "covers.hpp"
#include "custom_files.hpp"
#include "discovery.hpp"
#include "library_builder.hpp"
#include "loadable.hpp"
#include "metadata_pass.hpp"
#include "options.hpp"

namespace orvane::filldb {

Status read_confirmation_line(int fd) {
    constexpr std::size_t kMaxLine = 64 * 1024;
    std::size_t total = 0;
    char buf[512];
    // The bound is checked between reads, so at most 65535 + 512 bytes are taken from `fd`.
    while (total < kMaxLine) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        // The newline may stand anywhere in the chunk; bytes read after it are dropped with the
        // rest of the buffer.
        if (n == 0 || std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr)
            return {};
        total += static_cast<std::size_t>(n);
    }
    return {};
}

int run(const std::vector<std::string>& args, std::ostream& err, const Confirmation& confirm) {
    auto parsed = parse_command_line(args, err);
    // The parser has already chosen the exit status here, so the run ends before the prompt.
    if (auto* exit_now = std::get_if<ExitNow>(&parsed))
        return exit_now->status;
    const Options& options = std::get<Options>(parsed);

    err << "Library: " << options.library_root.native()
        << ". press enter to start. result will be saved in 'dbfile'.\n";
    if (Status ok = confirm(); !ok) {
        err << "Couldn't read the confirmation from standard input: " << ok.error().message << "\n";
        return 1;
    }

    err << "finding files...\n";
    std::vector<std::filesystem::path> files = discover_files(options.library_root, err);
    err << "found " << files.size() << " files, reading metadata...\n";
    std::vector<KeptFile> kept = read_metadata(files, err);
    err << "\nloaded metadata of " << kept.size() << " files.\n";

    Library lib = build_library(options.library_root, kept, options.skip_duration, err);
    attach_covers(lib, err);
    settle_fallback_artist(lib, err);
    // The inner steps dereference `custom_files`, so their own flags count only when it is set.
    if (options.custom_files) {
        if (options.cf_artist_txt)
            read_artist_texts(lib.db, *options.custom_files, err);
        if (options.cf_artist_img)
            tag_artist_images(lib.db, *options.custom_files, err);
    }

    err << "saving dbfile...\n";
    // Checked before anything is written: saving keeps the previous dbfile only as a backup.
    if (Status loadable = check_loadable(lib.db); !loadable) {
        err << "Couldn't save dbfile: the server could not load it (" << loadable.error().message
            << ")\n";
        return 1;
    }
    auto saved = lib.db.save_database();
    if (!saved) {
        err << "Couldn't save dbfile: " << saved.error().message << "\n";
        return 1;
    }
    err << "done!\n";
    return 0;
}

} // namespace orvane::filldb
