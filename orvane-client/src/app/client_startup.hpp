// The client's start-up: its command line, the three connections to the server, the receiver
// thread that keeps the mirror current and the one-second redraw thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "app/gui.hpp"
#include "db/database.hpp"
#include "net/tcp.hpp"
#include "proto/get.hpp"
#include "proto/reconnecting_client.hpp"
#include "toolkit/gui_image.hpp"

namespace orvane::client {

struct Args {
    net::SocketAddress addr;
    // The subcommand; "gui" is the only one.
};

// Parsed arguments, or the exit status after help (0) or an error (2) has been printed.
std::variant<Args, int> parse_client_args(int argc, char** argv);

// The GUI's covers and custom images over one get connection, one request at a time, opened
// again after a request that failed or was refused. The get protocol's replies are what an
// image source answers, so they pass through unchanged.
static_assert(std::is_same_v<proto::get::Reply, ImageReply>);
static_assert(std::is_same_v<data::CoverId, CoverId>);
class GetClientImageSource final : public GuiImageSource {
public:
    GetClientImageSource(proto::get::Client client,
                         proto::get::ReconnectingClient::Connect reconnect);
    Result<proto::get::Reply> cover_bytes(data::CoverId id) override;
    Result<proto::get::Reply> custom_file(const std::string& path) override;

private:
    proto::get::ReconnectingClient client_;
};

// A get connection to `addr`, announced.
Result<proto::get::Client> connect_get_client(const net::SocketAddress& addr);

// Opens the song-data get connection (stored as the database's remote song source), then
// applies every command read from `main_read` to the mirror and posts a refresh for each.
// When the connection fails it says so on standard error, sets `ended` (unless null), posts a
// refresh so that the window shows it, and returns.
void receiver_thread(net::SocketAddress addr, SharedDatabase database, EventSenderSlot slot,
                     net::TcpStream main_read, ConnectionEnded ended);

// Posts a refresh once a second, the first one second after it starts.
void redraw_thread(EventSenderSlot slot);

// How long the window's loop gets to end after SIGINT or SIGTERM before the process ends
// regardless.
inline constexpr std::chrono::milliseconds kStopGrace{250};
// On SIGINT or SIGTERM: ends the window's loop, as closing the window does, and the process
// with status 0 at once when there is no window yet, or when the loop has not ended it within
// kStopGrace. Never returns.
[[noreturn]] void stop_client(const EventSenderSlot& slot);

// The whole client: start-up, then the window. Returns the process's exit status.
int client_main(int argc, char** argv);

} // namespace orvane::client
