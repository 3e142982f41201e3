// A client database's song source over a get connection.
#pragma once

#include "proto/reconnecting_client.hpp"

namespace orvane::proto::get {

// A client's song source over a get connection (opened again after a failed or refused
// request), used by one thread at a time behind the connection's own lock.
class RemoteSongFileSourceClient final : public RemoteSongFileSource {
public:
    RemoteSongFileSourceClient(Client client, ReconnectingClient::Connect reconnect)
        : client_(std::move(client), std::move(reconnect)) {}
    Result<Reply> song_file(data::SongId id) override;

private:
    ReconnectingClient client_;
};

} // namespace orvane::proto::get
