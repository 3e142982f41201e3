// Writes the benchmarks' generated library as DIR/dbfile, for scripts that run the real
// programs on a large collection:
//   make_library_dbfile DIR [ARTISTS ALBUMS SONGS]   (default 2,000 10,000 100,000)
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "library_gen.hpp"

namespace {

// Reads the counts from the command line, builds the library in memory with generated_database()
// and saves it in the given directory, which is created first if needed. parse_count() refuses a
// count of zero, as the generator divides by the artist and album counts. The exit code is 2 for
// wrong arguments, 1 when the directory or file can't be written and 0 on success.
bool parse_count(const char* text, std::size_t& out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Empty text leaves end at the start, and "12x" leaves it at the x; both are refused.
    if (end == text || *end != '\0' || v == 0)
        return false;
    out = static_cast<std::size_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::size_t artists = 2'000, albums = 10'000, songs = 100'000;
    if ((argc != 2 && argc != 5) ||
        (argc == 5 && !(parse_count(argv[2], artists) && parse_count(argv[3], albums) &&
                        parse_count(argv[4], songs)))) {
        std::cerr << "usage: make_library_dbfile DIR [ARTISTS ALBUMS SONGS]\n";
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The error code is tested, not the return value, which is also false when the directory
    // already exists.
    if (ec) {
        std::cerr << "couldn't create " << dir << ": " << ec.message() << "\n";
        return 1;
    }
    orvane::data::Database db = orvane::bench::generated_database(dir, artists, albums, songs);
    db.db_file = dir / "dbfile";
    auto saved = db.save_database();
    if (!saved.ok()) {
        std::cerr << "couldn't write " << db.db_file << ": " << saved.error().message << "\n";
        return 1;
    }
    std::cout << db.db_file.string() << ": " << artists << " artists, " << albums << " albums, "
              << songs << " songs\n";
    return 0;
}
