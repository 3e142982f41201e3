/*
 * Builds each diagnostic line in memory and writes it to standard error with write(2), without
 * stdio buffering. Levelled messages get a coloured tag through line(), plain ones a fixed prefix,
 * and both end in raw(). The code keeps no shared state and takes no lock.
 */
#include "util/log.hpp"

#include <cstdio>
#include <unistd.h>

namespace orvane::log {

// The Info levels keep the default word and differ only in colour.
std::string bracket(Level level) {
    const char* code = "36";
    const char* word = "INFO";
    switch (level) {
    case Level::InfoStart:
        code = "36";
        break;
    case Level::InfoDone:
        code = "32";
        break;
    case Level::InfoNote:
        code = "34";
        break;
    case Level::Warn:
        code = "33";
        word = "WARN";
        break;
    case Level::Error:
        code = "31";
        word = "ERR!";
        break;
    }
    std::string out = "[\x1b[";
    out += code;
    out += 'm';
    out += word;
    // The reset stops the colour from running on into the message.
    out += "\x1b[0m]";
    return out;
}

void raw(std::string_view text) {
    // One write(2) per line; retry on short writes so the line stays whole where possible.
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        // A failed write drops the rest of the text, and callers aren't told.
        if (n <= 0)
            return;
        // After 10 of 25 bytes, p moves on by 10 and 15 are left.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void line(Level level, std::string_view text) {
    std::string out = bracket(level);
    out += ' ';
    out += text;
    out += '\n';
    raw(out);
}

void info_start(std::string_view text) {
    line(Level::InfoStart, text);
}
void info_done(std::string_view text) {
    line(Level::InfoDone, text);
}
void warn(std::string_view text) {
    line(Level::Warn, text);
}
void error(std::string_view text) {
    line(Level::Error, text);
}

void plain_info(std::string_view text) {
    std::string out = "[info] ";
    out += text;
    out += '\n';
    raw(out);
}

void plain_warn(std::string_view text) {
    std::string out = "[warn] ";
    out += text;
    out += '\n';
    raw(out);
}

// Other bytes pass unchanged, including remaining control characters; UTF-8 stays intact because
// its multi-byte sequences contain no ASCII bytes.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace orvane::log
