#include <algorithm>
#include <cstring>

#include "db/database.hpp"
#include "util/log.hpp"
#include "util/overload.hpp"
#include "util/release_memory.hpp"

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
    // apply_command hands every command here before it changes anything.
    initial_state_changed();
    if (command.is<proto::Command::InitComplete>())
        return;
    // Encoded and shared at most once, for the first endpoint that needs it; every main
    // connection queues the same buffer.
    load::SharedBytes encoded;
    SharedCommand shared;
    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < update_endpoints.size(); ++i) {
        bool ok =
            std::visit(Overload{
                           [&](UpdateEndpoint::Bytes& bytes) {
                               if (!encoded)
                                   encoded = encode_shared(command);
                               return bytes.writer && bytes.writer->write_shared(encoded).ok();
                           },
                           [&](UpdateEndpoint::CmdChannel& channel) {
                               if (!shared)
                                   shared = std::make_shared<const proto::Command>(command);
                               return channel.sender.send(shared);
                           },
                           [&](UpdateEndpoint::CmdChannelAsync& async) {
                               return async.sender && async.sender->send(command);
                           },
                           [&](UpdateEndpoint::Custom& custom) {
                               custom.callback(command);
                               return true;
                           },
                       },
                       update_endpoints[i].v);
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

namespace {

// Hands the bytes written to it on to a writer in shared pieces of a fixed size, so a large
// command is queued without one buffer of its whole size (and without regrowing one). The many
// small writes of an encoding are plain copies into the piece.
class SharedPieceSink final : public load::ByteSink {
public:
    using ByteSink::write_all;
    static constexpr std::size_t kPieceBytes = 256 * 1024;

    explicit SharedPieceSink(load::ByteSink& writer) : writer_(writer) {}

    Status write_all(const std::uint8_t* data, std::size_t size) override {
        // Most writes are one number: copied as such, without a call.
        if (size == 8 && piece_ && kPieceBytes - used_ > 8) {
            std::memcpy(piece_->data() + used_, data, 8);
            used_ += 8;
            return {};
        }
        while (size > 0) {
            if (!piece_)
                piece_ = std::make_shared<load::Bytes>(kPieceBytes);
            std::size_t take = std::min(size, kPieceBytes - used_);
            std::memcpy(piece_->data() + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ == kPieceBytes)
                ORVANE_TRY(hand_over());
        }
        return {};
    }
    // Hands over the last, partly filled piece.
    Status flush() override { return used_ == 0 ? Status{} : hand_over(); }

private:
    Status hand_over() {
        piece_->resize(used_);
        if (piece_->capacity() - piece_->size() > piece_->size() / 8)
            piece_->shrink_to_fit();
        used_ = 0;
        return writer_.write_shared(std::move(piece_));
    }

    load::ByteSink& writer_;
    std::shared_ptr<load::Bytes> piece_;
    std::size_t used_ = 0;
};

template <class Map> Status write_records(const Map& records, load::ByteSink& sink) {
    ORVANE_TRY(load::write_u64(sink, records.size()));
    for (const auto& [id, record] : records)
        ORVANE_TRY(record.to_bytes(sink));
    return {};
}

} // namespace

Status Database::write_sync_database(load::ByteSink& sink) const {
    ORVANE_TRY(load::write_u8(sink, proto::Command::SyncDatabase::kTag));
    ORVANE_TRY(write_records(artists, sink));
    ORVANE_TRY(write_records(albums, sink));
    return write_records(songs, sink);
}

Status Database::init_connection(load::ByteSink& writer) const {
    // Encoded straight from the records: a copy of the whole library would hold the lock for
    // far longer than encoding it does.
    {
        SharedPieceSink pieces(writer);
        ORVANE_TRY(write_sync_database(pieces));
        ORVANE_TRY(pieces.flush());
    }
    // Each command is handed over whole, so a queueing writer keeps the buffer without a copy.
    ORVANE_TRY(writer.write_shared(encode_shared(proto::Command::QueueUpdate{{}, queue})));
    if (playing)
        ORVANE_TRY(writer.write_shared(encode_shared(proto::Command::Resume{})));
    return writer.write_shared(encode_shared(proto::Command::InitComplete{}));
}

namespace {

// Keeps the pieces handed to it.
class PieceList final : public load::ByteSink {
public:
    using ByteSink::write_all;
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        return write_shared(std::make_shared<const load::Bytes>(data, data + size));
    }
    Status write_shared(load::SharedBytes bytes) override {
        if (bytes && !bytes->empty())
            pieces.push_back(std::move(bytes));
        return {};
    }
    std::vector<load::SharedBytes> pieces;
};

// From this size on, the heap's free pages are handed back when an encoding goes.
constexpr std::size_t kReleaseAfterBytes = 8u << 20;

} // namespace

// The pieces of one encoding. It goes when the last connection holding a piece has sent or
// dropped it, on a writer thread; a large one is spread over many heap blocks among the
// records, so its pages would otherwise stay resident.
struct InitialStateEncoding {
    std::vector<load::SharedBytes> pieces;
    std::size_t bytes = 0;
    ~InitialStateEncoding() {
        pieces.clear();
        if (bytes >= kReleaseAfterBytes)
            release_free_heap_memory();
    }
};

std::vector<load::SharedBytes> Database::shared_initial_state() {
    auto encoding = initial_state_cache.lock();
    if (!encoding) {
        PieceList list;
        (void)init_connection(list); // a list of pieces takes every write
        auto made = std::make_shared<InitialStateEncoding>();
        for (const auto& piece : list.pieces)
            made->bytes += piece->size();
        made->pieces = std::move(list.pieces);
        encoding = std::move(made);
        initial_state_cache = encoding;
    }
    std::vector<load::SharedBytes> pieces;
    pieces.reserve(encoding->pieces.size());
    for (const auto& piece : encoding->pieces)
        pieces.emplace_back(encoding, piece.get());
    return pieces;
}

} // namespace orvane::data
