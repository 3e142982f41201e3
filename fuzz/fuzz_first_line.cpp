// A whole TCP connection as the server's connection thread sees it: the first line picks main,
// control or get (or nothing), and the rest of the input is that handler's commands or
// requests. The peer is one end of a socket pair, written and drained by a second thread.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "fuzz_support.hpp"
#include "net/tcp.hpp"
#include "server/server.hpp"
#include "util/unique_fd.hpp"

namespace {

using namespace orvane;

struct Fixture {
    server::ConnectionContext context;
    Channel<proto::Command>::Receiver receiver;
};

Fixture& fixture() {
    static Fixture* f = [] {
        auto [tx, rx] = Channel<proto::Command>::make();
        auto* fx = new Fixture{
            {tx,
             std::make_shared<data::SharedDatabase>(
                 orvane::fuzz::sample_database(orvane::fuzz::scratch_dir() / "first-line")),
             server::WriterPool::start(2, {}).value(), std::chrono::seconds(5), nullptr},
            std::move(rx)};
        // The loop's part: take the commands, or the connection waits once enough are queued.
        std::thread([fx] {
            while (fx->receiver.recv()) {
            }
        }).detach();
        return fx;
    }();
    return *f;
}

void play_peer(UniqueFd peer, const std::uint8_t* data, std::size_t size) {
    const int fd = peer.get();
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server closed early (a refused first line)
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::uint8_t sink[65536];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& fx = fixture();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        __builtin_trap();
    std::thread peer(play_peer, UniqueFd(fds[1]), data, size);
    server::handle_connection(net::TcpStream(UniqueFd(fds[0])), fx.context);
    // A main connection stays registered after its input ends; dropping it closes the socket.
    fx.context.database->lock()->update_endpoints.clear();
    peer.join();
    return 0;
}
