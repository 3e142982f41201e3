#include "proto/remote_song_source.hpp"

namespace orvane::proto::get {

Result<Reply> RemoteSongFileSourceClient::song_file(data::SongId id) {
    auto client = client_.lock();
    return client->song_file(id);
}

} // namespace orvane::proto::get
