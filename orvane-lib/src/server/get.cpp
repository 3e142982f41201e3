/*
 * Implements both ends of the get protocol. The server end loops over one connection: it reads a
 * line, undoes the escaping, splits it into keyword and argument, and answers with a length line
 * and raw bytes or with a refusal line. The client end writes one escaped request and reads its
 * answer before the next, since answers carry nothing that names their request. Song and cover
 * data are looked up under the database lock but sent after it is released, so a slow peer does
 * not hold up the database.
 */
#include "server/get.hpp"

#include "util/parse.hpp"

namespace orvane::server::get {

// Makes any text fit on one line: a line feed becomes a backslash and n. The backslash is doubled
// so that a literal backslash followed by n in a path does not decode as a line feed.
std::string con_get_encode_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reverses con_get_encode_string(). Unescaped line feeds pass through, so the line's own ending
// survives decoding.
std::string con_get_decode_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= line.size())
            break; // a lone final backslash is dropped
        // Escapes act on whole characters: the character after the backslash may be multi-byte.
        char n = line[++i];
        if (n == 'n') {
            out += '\n';
        } else if (n == 'r') {
            out += '\r';
        } else {
            // Covers the doubled backslash, and any unknown escape gives the character itself. For
            // a multi-byte character this adds its first byte, and the loop copies the rest as
            // ordinary characters.
            out += n;
        }
    }
    return out;
}

namespace {

// Lines as a line feed ends them; a carriage return before the line feed is removed and
// there is no empty last line.
std::vector<std::string> split_lines(const std::string& text) {
    // For example, "song-file\n7\r\n" gives "song-file" and "7", and an empty text gives no lines
    // at all.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        // A carriage return at the end of an unterminated last line is kept as part of the text.
        if (nl != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

// The bytes go out in pieces, so a write time-out of the connection bounds the wait for each
// piece (a peer that stops reading) rather than the time of the whole transfer.
constexpr std::size_t kReplyPiece = 64 * 1024;

// 150000 bytes go out as the line "len: 150000" and pieces of 65536, 65536 and 18928 bytes. Empty
// data sends "len: 0" and nothing more.
Status write_reply(load::ByteSink& w, const load::Bytes& bytes) {
    ORVANE_TRY(w.write_str("len: " + std::to_string(bytes.size()) + "\n"));
    for (std::size_t at = 0; at < bytes.size(); at += kReplyPiece)
        ORVANE_TRY(w.write_all(bytes.data() + at, std::min(kReplyPiece, bytes.size() - at)));
    return {};
}

// Compares whole path components, so "a..b" passes, while "a/../b" is refused even though it would
// stay below the base.
bool is_safe_relative(const std::filesystem::path& p) {
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        return false;
    for (const auto& part : p)
        if (part == "..")
            return false;
    return true;
}

} // namespace

// Returns success when the input ends or a line is not valid UTF-8, and an error when reading or
// writing fails. Requests are answered strictly one after another.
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
            // Takes a shared reference to the bytes under the lock. They stay alive for the write
            // below even if the song drops its cache meanwhile.
            load::SharedBytes bytes;
            if (auto id = argument ? parse_decimal_u64(*argument) : std::nullopt) {
                auto db = database.lock();
                if (data::Song* song = db->get_song(*id))
                    if (auto cached = song->cached_data())
                        bytes = *cached;
            }
            // A missing argument, a malformed id, an unknown song and a song without cached bytes
            // all end in the same refusal.
            if (bytes)
                ORVANE_TRY(write_reply(writer, *bytes));
            else
                ORVANE_TRY(writer.write_str("no data\n"));
        } else if (keyword == "cover-bytes") {
            // The cover is copied out so that the lock is released before get_bytes() is handed
            // the database.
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
            // Carries a write error out of the callback, apart from the question whether there
            // were bytes at all.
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
                // Two optionals are nested here: an empty outer one means custom files are not
                // served, and an empty inner one means the library directory is the base.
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

namespace {

// Adapts a TcpStream to the interface Client expects, so Client can also run over other streams.
class TcpClientIo final : public ClientIo {
public:
    explicit TcpClientIo(net::TcpStream stream) : stream_(std::move(stream)) {}
    Result<std::size_t> read_some(std::uint8_t* dst, std::size_t max) override {
        return stream_.read_some(dst, max);
    }
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        return stream_.write_all(data, size);
    }

private:
    net::TcpStream stream_;
};

} // namespace

std::unique_ptr<ClientIo> make_tcp_client_io(net::TcpStream stream) {
    return std::make_unique<TcpClientIo>(std::move(stream));
}

// The reader works on *stream_, so the stream must be initialised first, which the member order in
// the class ensures. Both live on the heap, so moving a Client leaves the reader's source where it
// was.
Client::Client(std::unique_ptr<ClientIo> stream)
    : stream_(std::move(stream)), reader_(std::make_unique<load::BufReader>(*stream_, 8192)) {}

// The opening line goes out unescaped and no answer to it is read.
Result<Client> Client::create(std::unique_ptr<ClientIo> stream) {
    ORVANE_TRY(stream->write_str("get\n"));
    return Client(std::move(stream));
}

// Sends one request and reads its whole answer. For song 7 the line sent is "song-file", a
// backslash, "n7" and a line feed.
Result<Reply> Client::request(const std::string& keyword, const std::string& argument) {
    ORVANE_TRY(stream_->write_str(con_get_encode_string(keyword + "\n" + argument) + "\n"));
    ORVANE_TRY_ASSIGN(std::string raw, reader_->read_line(kMaxRequestLine));
    std::string line = con_get_decode_line(raw);
    // For "len: 5" plus a line feed, five characters are cut off and the trimming removes the line
    // feed, leaving "5" to parse. A length that does not parse falls through and is returned as
    // text.
    if (line.starts_with("len: ")) {
        std::string_view rest(line);
        rest.remove_prefix(5);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
            rest.remove_prefix(1);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
            rest.remove_suffix(1);
        if (auto n = parse_decimal_u64(rest)) {
            // Checked before any data is read; exactly 1 GiB is still accepted.
            if (*n > kMaxReplyBytes)
                return Error{ErrorKind::TooLarge, "reply too large: " + std::to_string(*n), 0};
            // Grows as data arrives instead of reserving the announced length. A reply of 100000
            // bytes is read as 65536 and then 34464.
            load::Bytes bytes;
            std::uint8_t chunk[65536];
            std::uint64_t left = *n;
            while (left > 0) {
                std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk));
                ORVANE_TRY(reader_->read_exact(chunk, take));
                bytes.insert(bytes.end(), chunk, chunk + take);
                left -= take;
            }
            return Reply(std::move(bytes));
        }
    }
    return Reply(std::move(line));
}

Result<Reply> Client::song_file(data::SongId id) {
    return request("song-file", std::to_string(id));
}
Result<Reply> Client::cover_bytes(data::CoverId id) {
    return request("cover-bytes", std::to_string(id));
}
Result<Reply> Client::custom_file(const std::string& path) {
    return request("custom-file", path);
}

// Holds the lock from the request to the end of the reply. Two threads sharing the connection
// would otherwise mix their requests and read each other's answers.
Result<std::variant<load::Bytes, std::string>>
RemoteSongFileSourceClient::song_file(data::SongId id) {
    auto client = client_.lock();
    return client->song_file(id);
}

} // namespace orvane::server::get
