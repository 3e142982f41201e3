#include "server/get_connection.hpp"

#include <filesystem>
#include <vector>

#include "load/fd_io.hpp"

#include "proto/get.hpp"
#include "util/lines.hpp"
#include "util/parse.hpp"
#include "util/path.hpp"

namespace orvane::server {

using proto::get::con_get_decode_line;
using proto::get::kMaxRequestLine;

// A custom file larger than a client accepts as a reply is not sent.
constexpr std::uint64_t kMaxCustomFileBytes = proto::get::kMaxReplyBytes;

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

// Sends a file piece by piece, as many bytes as it had when it was opened: bytes it gains
// meanwhile are not sent, and one that shrinks ends the connection (an error), since the count
// is promised before the bytes.
Status write_reply(load::ByteSink& w, load::SizedFile& file) {
    ORVANE_TRY(w.write_str("len: " + std::to_string(file.size) + "\n"));
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(kReplyPiece, file.size)));
    load::FdSource source(file.fd.get());
    for (std::uint64_t left = file.size; left > 0;) {
        ORVANE_TRY_ASSIGN(
            std::size_t n,
            source.read_some(piece.data(), static_cast<std::size_t>(
                                               std::min<std::uint64_t>(piece.size(), left))));
        if (n == 0)
            return Error{ErrorKind::UnexpectedEof, "file shrank while it was sent", 0};
        ORVANE_TRY(w.write_all(piece.data(), n));
        left -= n;
    }
    return {};
}

Status write_reply(load::ByteSink& w, data::CoverBody& body) {
    if (auto* bytes = std::get_if<load::SharedBytes>(&body))
        return write_reply(w, **bytes);
    return write_reply(w, std::get<load::SizedFile>(body));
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
            // The reply is written with no lock held: a slow peer keeps no one else waiting.
            if (auto body = data::cover_bytes(*cover, database))
                ORVANE_TRY(write_reply(writer, *body));
            else
                ORVANE_TRY(writer.write_str("no data\n"));
        } else if (keyword == "custom-file") {
            std::optional<std::filesystem::path> path;
            if (argument) {
                auto db = database.lock();
                if (db->custom_files)
                    path = path_under(db->custom_files->value_or(db->lib_directory), *argument);
            }
            // Sent from the file without the database lock, and never read whole into memory.
            std::optional<load::SizedFile> file;
            if (path) {
                auto opened = load::open_sized_file(*path, kMaxCustomFileBytes);
                if (opened.ok())
                    file = std::move(opened).value();
            }
            if (file)
                ORVANE_TRY(write_reply(writer, *file));
            else
                ORVANE_TRY(writer.write_str("no data\n"));
        }
        // Any other keyword gets no answer.
    }
}

} // namespace orvane::server
