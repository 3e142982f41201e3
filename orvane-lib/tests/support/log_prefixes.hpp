// The starts of the shared library's log lines, spelt out byte for byte (colour codes and all)
// so that tests check what a terminal is sent.
#pragma once

#include <string>

namespace orvane::test {

inline const std::string kCyan = "[\x1b[36mINFO\x1b[0m] ";  // work announced
inline const std::string kGreen = "[\x1b[32mINFO\x1b[0m] "; // work done
inline const std::string kBlue = "[\x1b[34mINFO\x1b[0m] ";  // the player's skip line
inline const std::string kWarn = "[\x1b[33mWARN\x1b[0m] ";
inline const std::string kRed = "[\x1b[31mERR!\x1b[0m] ";

} // namespace orvane::test
