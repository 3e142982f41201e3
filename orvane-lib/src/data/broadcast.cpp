#include "data/database.hpp"
#include "util/log.hpp"

namespace orvane::data {

namespace {

// The encoding as a buffer to share. A queued buffer may wait a long time for a slow client,
// so the slack that growing the vector left (up to as much again) is given back first.
load::SharedBytes encode_shared(const proto::Command& command) {
    load::Bytes bytes = load::to_bytes_vec(command);
    if (bytes.capacity() - bytes.size() > bytes.size() / 8)
        bytes.shrink_to_fit();
    return std::make_shared<const load::Bytes>(std::move(bytes));
}

} // namespace

void Database::broadcast_update(const proto::Command& command) {
    if (command.is<proto::Command::InitComplete>())
        return;
    // Encoded and shared at most once, for the first endpoint that needs it; every main
    // connection queues the same buffer.
    load::SharedBytes encoded;
    SharedCommand shared;
    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < update_endpoints.size(); ++i) {
        auto& endpoint = update_endpoints[i].v;
        bool ok = true;
        if (auto* bytes = std::get_if<UpdateEndpoint::Bytes>(&endpoint)) {
            if (!encoded)
                encoded = encode_shared(command);
            ok = bytes->writer && bytes->writer->write_shared(encoded).ok();
        } else if (auto* channel = std::get_if<UpdateEndpoint::CmdChannel>(&endpoint)) {
            if (!shared)
                shared = std::make_shared<const proto::Command>(command);
            ok = channel->sender.send(shared);
        } else if (auto* async = std::get_if<UpdateEndpoint::CmdChannelAsync>(&endpoint)) {
            ok = async->sender && async->sender->send(command);
        } else if (auto* custom = std::get_if<UpdateEndpoint::Custom>(&endpoint)) {
            custom->callback(command);
        }
        if (!ok)
            failed.push_back(i);
    }
    if (failed.empty())
        return;
    log::plain_info("closing " + std::to_string(failed.size()) + " connections, " +
                    std::to_string(update_endpoints.size() - failed.size()) + " are still active");
    for (auto it = failed.rbegin(); it != failed.rend(); ++it)
        update_endpoints.erase(update_endpoints.begin() + static_cast<std::ptrdiff_t>(*it));
}

Status Database::init_connection(load::ByteSink& writer) const {
    proto::Command::SyncDatabase sync;
    sync.artists.reserve(artists.size());
    for (const auto& [id, a] : artists)
        sync.artists.push_back(a);
    sync.albums.reserve(albums.size());
    for (const auto& [id, a] : albums)
        sync.albums.push_back(a);
    sync.songs.reserve(songs.size());
    for (const auto& [id, s] : songs)
        sync.songs.push_back(s);
    // Each command is handed over whole, so a queueing writer keeps the buffer without a copy.
    ORVANE_TRY(writer.write_shared(encode_shared(proto::Command(std::move(sync)))));
    ORVANE_TRY(writer.write_shared(encode_shared(proto::Command::QueueUpdate{{}, queue})));
    if (playing)
        ORVANE_TRY(writer.write_shared(encode_shared(proto::Command::Resume{})));
    return writer.write_shared(encode_shared(proto::Command::InitComplete{}));
}

} // namespace orvane::data
