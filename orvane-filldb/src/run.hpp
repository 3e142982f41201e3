// A whole scanning run: command line, confirmation, discovery, metadata, library, covers,
// custom files, saving.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orvane::filldb {

// Waits for the user's go-ahead; an error ends the run.
using Confirmation = std::function<Status()>;

// `args` are the arguments after the program name; every message goes to `err`. Gives the
// exit status.
int run(const std::vector<std::string>& args, std::ostream& err, const Confirmation& confirm);

// Reads one line from `fd` (its content does not matter). End of input also confirms, and
// so does a line that goes on past a bound, which is not read further.
Status read_confirmation_line(int fd);

} // namespace orvane::filldb
