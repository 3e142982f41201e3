/*
 * Passes the song id to whichever connection the reconnecting client currently holds.
 */
#include "proto/remote_song_source.hpp"

namespace orvane::proto::get {

Result<Reply> RemoteSongFileSourceClient::song_file(data::SongId id) {
    return client_.request([id](Client& c) { return c.song_file(id); });
}

} // namespace orvane::proto::get
