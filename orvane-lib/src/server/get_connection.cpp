#include "server/get_connection.hpp"

#include <filesystem>

#include "proto/get.hpp"
#include "util/lines.hpp"
#include "util/parse.hpp"

namespace orvane::server {

using proto::get::con_get_decode_line;
using proto::get::kMaxRequestLine;

namespace {

// The bytes go out in pieces, so a write time-out of the connection bounds the wait for each
// piece (a peer that stops reading) rather than the time of the whole transfer.
constexpr std::size_t kReplyPiece = 64 * 1024;

Status write_reply(load::ByteSink& w, const load::Bytes& bytes) {
    ORVANE_TRY(w.write_str("len: " + std::to_string(bytes.size()) + "\n"));
    for (std::size_t at = 0; at < bytes.size(); at += kReplyPiece)
        ORVANE_TRY(w.write_all(bytes.data() + at, std::min(kReplyPiece, bytes.size() - at)));
    return {};
}

bool is_safe_relative(const std::filesystem::path& p) {
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        return false;
    for (const auto& part : p)
        if (part == "..")
            return false;
    return true;
}

} // namespace

Status handle_one_connection_as_get(data::SharedDatabase& database, load::BufReader& reader,
                                    load::ByteSink& writer) {
    for (;;) {
        auto line = reader.read_line(kMaxRequestLine);
        if (!line.ok())
            return line.take_error();
        if (line->empty() || !load::is_valid_utf8(*line))
            return {};
        auto lines = split_lines(con_get_decode_line(*line));
        if (lines.empty())
            continue;
        const std::string& keyword = lines[0];
        std::optional<std::string> argument;
        if (lines.size() > 1)
            argument = lines[1];

        if (keyword == "song-file") {
            load::SharedBytes bytes;
            if (auto id = argument ? parse_decimal_u64(*argument) : std::nullopt) {
                auto db = database.lock();
                if (data::Song* song = db->get_song(*id))
                    if (auto cached = song->cached_data())
                        bytes = *cached;
            }
            if (bytes)
                ORVANE_TRY(write_reply(writer, *bytes));
            else
                ORVANE_TRY(writer.write_str("no data\n"));
        } else if (keyword == "cover-bytes") {
            std::optional<data::Cover> cover;
            if (auto id = argument ? parse_decimal_u64(*argument) : std::nullopt) {
                auto db = database.lock();
                if (const data::Cover* c = db->covers.get(*id))
                    cover = *c;
            }
            if (!cover) {
                ORVANE_TRY(writer.write_str("no cover\n"));
                continue;
            }
            Status written;
            bool found = cover->get_bytes(
                database, [&](const load::Bytes& bytes) { written = write_reply(writer, bytes); });
            if (!found)
                ORVANE_TRY(writer.write_str("no data\n"));
            else
                ORVANE_TRY(std::move(written));
        } else if (keyword == "custom-file") {
            std::optional<load::Bytes> bytes;
            if (argument) {
                auto db = database.lock();
                std::optional<std::filesystem::path> base;
                if (db->custom_files)
                    base = db->custom_files->value_or(db->lib_directory);
                std::filesystem::path relative(*argument);
                if (base && is_safe_relative(relative)) {
                    auto read = load::read_file((*base / relative).string());
                    if (read.ok())
                        bytes = std::move(read).value();
                }
            }
            if (bytes)
                ORVANE_TRY(write_reply(writer, *bytes));
            else
                ORVANE_TRY(writer.write_str("no data\n"));
        }
        // Any other keyword gets no answer.
    }
}

} // namespace orvane::server
