/*
 * Builds each diagnostic line as one string and writes it to standard error. Leveled and plain
 * lines pass their text through printable and end in raw, which filters nothing itself, so text
 * from outside has to be cleaned before it gets there. The quoting functions only return strings.
 * They and printable share control_length to find control characters byte by byte, without
 * decoding the rest of the text.
 */
#include "util/log.hpp"

#include <cstdio>
#include <unistd.h>

namespace orvane::log {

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
    out += "\x1b[0m]";
    return out;
}

void raw(std::string_view text) {
    // One write(2) per line; retry on short writes so the line stays whole where possible.
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void line(Level level, std::string_view text) {
    std::string out = bracket(level);
    out += ' ';
    out += printable(text);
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

void plain(std::string_view text) {
    plain("", text);
}

// Only the text is made printable; the prefix is written as given, so it must come from the
// program itself.
void plain(std::string_view prefix, std::string_view text) {
    std::string out(prefix);
    out += printable(text);
    out += '\n';
    raw(out);
}

void plain_info(std::string_view text) {
    plain("[info] ", text);
}

void plain_warn(std::string_view text) {
    plain("[warn] ", text);
}

namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8, whose lead byte
// 0xC2 never continues another character): the characters with which a text can drive a
// terminal.
std::size_t control_length(std::string_view text, std::size_t i) {
    // Unsigned, because where char is signed, bytes from 0x80 up would be negative and pass the <
    // 0x20 test, so all non-ASCII text would count as control characters.
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F)
        return 1;
    if (b == 0xC2 && i + 1 < text.size()) {
        auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

const char* short_escape(char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\0':
        return "\\0";
    default:
        return nullptr;
    }
}

std::string hex(unsigned value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", value);
    return digits;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t control = control_length(text, i);
        if (control == 0 || text[i] == '\n' || text[i] == '\t') {
            out += text[i++];
            continue;
        }
        out += "\xEF\xBF\xBD"; // U+FFFD
        i += control;
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (const char* escape = short_escape(c)) {
            out += escape;
            ++i;
            continue;
        }
        if (std::size_t control = control_length(text, i)) {
            unsigned cp = control == 1 ? static_cast<unsigned char>(c)
                                       : static_cast<unsigned char>(text[i + 1]);
            out += "\\u{" + hex(cp) + "}";
            i += control;
            continue;
        }
        out += c;
        ++i;
    }
    out += '"';
    return out;
}

std::string quoted_cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return quoted(text);
    std::size_t cut = max_bytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so no character is split; text[cut]
    // exists because the text is longer than max_bytes. With max_bytes 4, the bytes 61 62 63 C3 A9
    // are cut at 3, giving "abc"... 2 more bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return quoted(text.substr(0, cut)) + "... " + std::to_string(text.size() - cut) + " more bytes";
}

} // namespace orvane::log
