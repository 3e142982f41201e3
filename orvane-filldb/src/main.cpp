// orvane-filldb: scans a directory tree of MP3 files and writes the first dbfile into the
// working directory.
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "run.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::ios::sync_with_stdio(false);
    return orvane::filldb::run(args, std::cerr,
                               [] { return orvane::filldb::read_confirmation_line(STDIN_FILENO); });
}
