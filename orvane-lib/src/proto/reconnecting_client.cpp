/*
 * Serialises requests over one optional connection, opening it on demand and keeping it only after
 * a reply that carries bytes.
 */
#include "proto/reconnecting_client.hpp"

namespace orvane::proto::get {

ReconnectingClient::ReconnectingClient(std::optional<Client> client, Connect connect)
    : state_(State{std::move(client), std::move(connect)}) {}

Result<Reply> ReconnectingClient::request(const std::function<Result<Reply>(Client&)>& ask) {
    // Held through connecting and the whole exchange, so other callers wait until the reply is
    // complete.
    auto state = state_.lock();
    if (!state->client) {
        if (!state->connect)
            return Error{ErrorKind::Closed, "no get connection", 0};
        ORVANE_TRY_ASSIGN(Client client, state->connect());
        state->client.emplace(std::move(client));
    }
    auto reply = ask(*state->client);
    if (!reply.ok() || std::holds_alternative<std::string>(reply.value()))
        state->client.reset();
    return reply;
}

} // namespace orvane::proto::get
