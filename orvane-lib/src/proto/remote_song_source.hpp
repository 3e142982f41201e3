// A client database's song source over a get connection.
#pragma once

#include "data/database.hpp"
#include "proto/get.hpp"
#include "util/mutex.hpp"

namespace orvane::proto::get {

// A client's song source over a get connection, shared behind its own lock.
class RemoteSongFileSourceClient final : public data::RemoteSongFileSource {
public:
    explicit RemoteSongFileSourceClient(Client client) : client_(std::move(client)) {}
    Result<Reply> song_file(data::SongId id) override;

private:
    Mutex<Client> client_;
};

} // namespace orvane::proto::get
