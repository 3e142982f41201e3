/*
 * Implements the client end of the get protocol and the line escaping that its server end shares.
 * A Client first announces itself on the stream, then sends each request as one escaped line and
 * reads the answer before returning, so requests on one connection must not overlap. The public
 * calls differ only in keyword and argument; request() does the exchange and tells payload from
 * refusal by the first reply line.
 */
#include "proto/get.hpp"

#include <cctype>

#include "util/parse.hpp"

namespace orvane::proto::get {

// Escaping the backslash as well keeps the mapping reversible: a backslash followed by the letter
// n becomes two backslashes and n, which decoding does not mistake for a line feed.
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
            // Covers the doubled backslash and unknown escapes, which lose just their backslash.
            // Of a multi-byte character this copies the first byte; later passes copy the rest.
            out += n;
        }
    }
    return out;
}

namespace {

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

// The reader refers to the heap object behind stream_, so moving a Client leaves that reference
// valid.
Client::Client(std::unique_ptr<ClientIo> stream)
    : stream_(std::move(stream)), reader_(std::make_unique<load::BufReader>(*stream_, 8192)) {}

Result<Client> Client::create(std::unique_ptr<ClientIo> stream) {
    ORVANE_TRY(stream->write_str("get\n"));
    return Client(std::move(stream));
}

Result<Reply> Client::request(const std::string& keyword, const std::string& argument) {
    ORVANE_TRY(stream_->write_str(con_get_encode_string(keyword + "\n" + argument) + "\n"));
    ORVANE_TRY_ASSIGN(std::string raw, reader_->read_line(kMaxRequestLine));
    std::string line = con_get_decode_line(raw);
    if (line.starts_with("len: ")) {
        std::string_view rest(line);
        // "len: 12\n" leaves "12\n" here; the trimming below removes the line feed before parsing.
        rest.remove_prefix(5);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
            rest.remove_prefix(1);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
            rest.remove_suffix(1);
        if (auto n = parse_decimal_u64(rest)) {
            if (*n > kMaxReplyBytes)
                return Error{ErrorKind::TooLarge, "reply too large: " + std::to_string(*n), 0};
            load::Bytes bytes;
            std::uint8_t chunk[65536];
            std::uint64_t left = *n;
            // The buffer grows with the data received, not with the announced count; 150000 bytes
            // are read as 65536, 65536 and 18928.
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
    // Also reached by a "len: " line whose count does not parse.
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

} // namespace orvane::proto::get
