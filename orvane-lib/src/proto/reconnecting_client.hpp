// A get connection that is opened again after a request that did not end cleanly.
#pragma once

#include <functional>
#include <optional>

#include "proto/get.hpp"
#include "util/mutex.hpp"

namespace orvane::proto::get {

// One get connection, one request at a time (any thread). A failed request (a broken
// connection, a reply refused for its size) may leave the rest of its reply unread, and a
// refusal may be the server's last line before it closes (a closed connection reads as an
// empty refusal), so the connection is dropped after either and the next request opens a new
// one. When that open fails, its error is the request's.
class ReconnectingClient {
public:
    using Connect = std::function<Result<Client>()>;
    ReconnectingClient(std::optional<Client> client, Connect connect);

    Result<Reply> request(const std::function<Result<Reply>(Client&)>& ask);

private:
    struct State {
        std::optional<Client> client; // none after a failed or refused request
        Connect connect;
    };
    Mutex<State> state_;
};

} // namespace orvane::proto::get
