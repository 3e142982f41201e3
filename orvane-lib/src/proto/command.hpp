// Every change of the system's state is a Command: 37 variants, each a one-byte tag followed
// by its payload fields in the encoding of load/to_from_bytes.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "data/album.hpp"
#include "data/artist.hpp"
#include "data/cover.hpp"
#include "data/queue.hpp"
#include "data/song.hpp"

namespace orvane::proto {

using data::AlbumId;
using data::ArtistId;
using data::IndexPath;
using data::SongId;

// Each variant names its tag byte and lists its payload fields in wire order.
#define ORVANE_COMMAND_FIELDS(...)                                                                 \
    auto fields() {                                                                                \
        return std::tie(__VA_ARGS__);                                                              \
    }                                                                                              \
    auto fields() const {                                                                          \
        return std::tie(__VA_ARGS__);                                                              \
    }
#define ORVANE_COMMAND_NO_FIELDS                                                                   \
    std::tuple<> fields() const {                                                                  \
        return {};                                                                                 \
    }

struct Command {
    struct Resume {
        static constexpr std::uint8_t kTag = 0xC0;
        ORVANE_COMMAND_NO_FIELDS
    };
    struct Pause {
        static constexpr std::uint8_t kTag = 0x30;
        ORVANE_COMMAND_NO_FIELDS
    };
    struct Stop {
        static constexpr std::uint8_t kTag = 0xF0;
        ORVANE_COMMAND_NO_FIELDS
    };
    struct NextSong {
        static constexpr std::uint8_t kTag = 0xF2;
        ORVANE_COMMAND_NO_FIELDS
    };
    struct SyncDatabase {
        static constexpr std::uint8_t kTag = 0x58;
        std::vector<data::Artist> artists;
        std::vector<data::Album> albums;
        std::vector<data::Song> songs;
        ORVANE_COMMAND_FIELDS(artists, albums, songs)
    };
    struct QueueUpdate {
        static constexpr std::uint8_t kTag = 0x1C;
        IndexPath path;
        data::Queue node;
        ORVANE_COMMAND_FIELDS(path, node)
    };
    struct QueueAdd {
        static constexpr std::uint8_t kTag = 0x1A;
        IndexPath path;
        std::vector<data::Queue> nodes;
        ORVANE_COMMAND_FIELDS(path, nodes)
    };
    struct QueueInsert {
        static constexpr std::uint8_t kTag = 0x1E;
        IndexPath path;
        std::uint64_t position = 0;
        std::vector<data::Queue> nodes;
        ORVANE_COMMAND_FIELDS(path, position, nodes)
    };
    struct QueueRemove {
        static constexpr std::uint8_t kTag = 0x19;
        IndexPath path;
        ORVANE_COMMAND_FIELDS(path)
    };
    struct QueueGoto {
        static constexpr std::uint8_t kTag = 0x1B;
        IndexPath path;
        ORVANE_COMMAND_FIELDS(path)
    };
    struct QueueSetShuffle {
        static constexpr std::uint8_t kTag = 0x9B;
        IndexPath path;
        std::vector<std::size_t> order;
        ORVANE_COMMAND_FIELDS(path, order)
    };
    struct AddSong {
        static constexpr std::uint8_t kTag = 0x50;
        data::Song song;
        ORVANE_COMMAND_FIELDS(song)
    };
    struct AddAlbum {
        static constexpr std::uint8_t kTag = 0x53;
        data::Album album;
        ORVANE_COMMAND_FIELDS(album)
    };
    struct AddArtist {
        static constexpr std::uint8_t kTag = 0x5C;
        data::Artist artist;
        ORVANE_COMMAND_FIELDS(artist)
    };
    struct AddCover {
        static constexpr std::uint8_t kTag = 0x5D;
        data::Cover cover;
        ORVANE_COMMAND_FIELDS(cover)
    };
    struct ModifySong {
        static constexpr std::uint8_t kTag = 0x90;
        data::Song song;
        ORVANE_COMMAND_FIELDS(song)
    };
    struct ModifyAlbum {
        static constexpr std::uint8_t kTag = 0x93;
        data::Album album;
        ORVANE_COMMAND_FIELDS(album)
    };
    struct RemoveSong {
        static constexpr std::uint8_t kTag = 0xD0;
        SongId id = 0;
        ORVANE_COMMAND_FIELDS(id)
    };
    struct RemoveAlbum {
        static constexpr std::uint8_t kTag = 0xD3;
        AlbumId id = 0;
        ORVANE_COMMAND_FIELDS(id)
    };
    struct RemoveArtist {
        static constexpr std::uint8_t kTag = 0xDC;
        ArtistId id = 0;
        ORVANE_COMMAND_FIELDS(id)
    };
    struct ModifyArtist {
        static constexpr std::uint8_t kTag = 0x9C;
        data::Artist artist;
        ORVANE_COMMAND_FIELDS(artist)
    };
    struct SetSongDuration {
        static constexpr std::uint8_t kTag = 0xF8;
        SongId id = 0;
        std::uint64_t millis = 0;
        ORVANE_COMMAND_FIELDS(id, millis)
    };
    struct TagSongFlagSet {
        static constexpr std::uint8_t kTag = 0xE0;
        SongId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagSongFlagUnset {
        static constexpr std::uint8_t kTag = 0xE1;
        SongId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagAlbumFlagSet {
        static constexpr std::uint8_t kTag = 0xE2;
        AlbumId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagAlbumFlagUnset {
        static constexpr std::uint8_t kTag = 0xE3;
        AlbumId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagArtistFlagSet {
        static constexpr std::uint8_t kTag = 0xE6;
        ArtistId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagArtistFlagUnset {
        static constexpr std::uint8_t kTag = 0xE7;
        ArtistId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagSongPropertySet {
        static constexpr std::uint8_t kTag = 0xE9;
        SongId id = 0;
        std::string key;
        std::string value;
        ORVANE_COMMAND_FIELDS(id, key, value)
    };
    struct TagSongPropertyUnset {
        static constexpr std::uint8_t kTag = 0xEA;
        SongId id = 0;
        std::string key;
        ORVANE_COMMAND_FIELDS(id, key)
    };
    struct TagAlbumPropertySet {
        static constexpr std::uint8_t kTag = 0xEB;
        AlbumId id = 0;
        std::string key;
        std::string value;
        ORVANE_COMMAND_FIELDS(id, key, value)
    };
    struct TagAlbumPropertyUnset {
        static constexpr std::uint8_t kTag = 0xEC;
        AlbumId id = 0;
        std::string key;
        ORVANE_COMMAND_FIELDS(id, key)
    };
    struct TagArtistPropertySet {
        static constexpr std::uint8_t kTag = 0xEE;
        ArtistId id = 0;
        std::string key;
        std::string value;
        ORVANE_COMMAND_FIELDS(id, key, value)
    };
    struct TagArtistPropertyUnset {
        static constexpr std::uint8_t kTag = 0xEF;
        ArtistId id = 0;
        std::string key;
        ORVANE_COMMAND_FIELDS(id, key)
    };
    struct InitComplete {
        static constexpr std::uint8_t kTag = 0x31;
        ORVANE_COMMAND_NO_FIELDS
    };
    struct Save {
        static constexpr std::uint8_t kTag = 0xF3;
        ORVANE_COMMAND_NO_FIELDS
    };
    struct ErrorInfo {
        static constexpr std::uint8_t kTag = 0xDB;
        std::string title;
        std::string text;
        ORVANE_COMMAND_FIELDS(title, text)
    };

    using Variant =
        std::variant<Resume, Pause, Stop, NextSong, SyncDatabase, QueueUpdate, QueueAdd,
                     QueueInsert, QueueRemove, QueueGoto, QueueSetShuffle, AddSong, AddAlbum,
                     AddArtist, AddCover, ModifySong, ModifyAlbum, RemoveSong, RemoveAlbum,
                     RemoveArtist, ModifyArtist, SetSongDuration, TagSongFlagSet, TagSongFlagUnset,
                     TagAlbumFlagSet, TagAlbumFlagUnset, TagArtistFlagSet, TagArtistFlagUnset,
                     TagSongPropertySet, TagSongPropertyUnset, TagAlbumPropertySet,
                     TagAlbumPropertyUnset, TagArtistPropertySet, TagArtistPropertyUnset,
                     InitComplete, Save, ErrorInfo>;

    Variant v;

    Command() : v(Stop{}) {}
    template <class K>
    requires(!std::is_same_v<std::decay_t<K>, Command> && std::is_constructible_v<Variant, K&&>)
        Command(K&& kind)
        : v(std::forward<K>(kind)) {}

    template <class K> bool is() const { return std::holds_alternative<K>(v); }
    template <class K> K* as() { return std::get_if<K>(&v); }
    template <class K> const K* as() const { return std::get_if<K>(&v); }

    std::uint8_t tag() const;
    // The variant's name, e.g. "QueueAdd" (for diagnostics and tests).
    const char* name() const;

    // Equality of the encoded payloads (caches of songs and covers are not compared).
    bool operator==(const Command& other) const;

    Status to_bytes(load::ByteSink& sink) const;
    // An unknown tag byte reads as Stop after a warning line; only that byte is consumed.
    static Result<Command> from_bytes(load::BufReader& r);
};

#undef ORVANE_COMMAND_FIELDS
#undef ORVANE_COMMAND_NO_FIELDS

} // namespace orvane::proto
