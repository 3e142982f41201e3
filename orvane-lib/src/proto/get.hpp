// The get protocol: song bytes, cover bytes and custom files, on a connection of their own.
// A request is "keyword\nargument", escaped into one line; the answer is "len: N\n" and N raw
// bytes, or a refusal line ("no data\n", "no cover\n").
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "data/ids.hpp"
#include "load/bytes.hpp"
#include "net/tcp.hpp"
#include "util/result.hpp"

namespace orvane::proto::get {

// Longest request line the server reads, and the largest reply a client accepts.
inline constexpr std::size_t kMaxRequestLine = 4096;
inline constexpr std::uint64_t kMaxReplyBytes = 1ull << 30;

std::string con_get_encode_string(std::string_view text);
std::string con_get_decode_line(std::string_view line);

// A readable and writable byte stream.
class ClientIo : public load::ByteSource, public load::ByteSink {};

// A TCP stream as a ClientIo.
std::unique_ptr<ClientIo> make_tcp_client_io(net::TcpStream stream);

// Bytes, or the server's refusal line (its line feed included).
using Reply = std::variant<load::Bytes, std::string>;

// A get connection that songs can be loaded from (a client's database only).
class RemoteSongFileSource {
public:
    virtual ~RemoteSongFileSource() = default;
    // The song's bytes, or the server's refusal line, or an I/O error.
    virtual Result<Reply> song_file(data::SongId id) = 0;
};

class Client {
public:
    // Writes "get\n"; the stream is dropped on a write error.
    static Result<Client> create(std::unique_ptr<ClientIo> stream);

    Result<Reply> song_file(data::SongId id);
    Result<Reply> cover_bytes(data::CoverId id);
    Result<Reply> custom_file(const std::string& path);

private:
    explicit Client(std::unique_ptr<ClientIo> stream);
    Result<Reply> request(const std::string& keyword, const std::string& argument);

    std::unique_ptr<ClientIo> stream_;
    std::unique_ptr<load::BufReader> reader_;
};

} // namespace orvane::proto::get
