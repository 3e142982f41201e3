// The server's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/tcp.hpp"

namespace orvane::server_program {

struct Args {
    std::filesystem::path db_dir;
    std::filesystem::path lib_dir;
    bool init = false;
    std::optional<net::SocketAddress> tcp;
    std::optional<net::SocketAddress> web;
    // absent: not given; present without a path: given without a value.
    std::optional<std::optional<std::filesystem::path>> custom_files;
};

// Parsed arguments, or the exit status after the parser has printed help (0) or an error (2).
std::variant<Args, int> parse_args(int argc, char** argv);

} // namespace orvane::server_program
