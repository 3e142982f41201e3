// Every change of the system's state is a Command: 37 variants, each a one-byte tag followed
// by its payload fields in the encoding of load/to_from_bytes.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Each variant names its tag byte and its name, and lists its payload fields in wire order.
#define ORVANE_COMMAND_FIELDS(...)                                                                 \
    auto fields() {                                                                                \
        return std::tie(__VA_ARGS__);                                                              \
    }                                                                                              \
    auto fields() const {                                                                          \
        return std::tie(__VA_ARGS__);                                                              \
    }
// Kinds without payload get a single const overload giving an empty tuple. std::apply then passes
// no fields, so the generic reader and writer handle such a kind as its tag byte alone, and two
// commands of the same such kind compare equal.
#define ORVANE_COMMAND_NO_FIELDS                                                                   \
    std::tuple<> fields() const {                                                                  \
        return {};                                                                                 \
    }

// Holds one of the nested kinds at a time. The generic code in command.cpp needs each kind to be
// default constructible and to offer kTag, kName and fields(). A new kind must also be listed in
// Variant; its tag lookup and reader then follow without further edits. The order given to
// fields() is the wire order, so changing it changes the format even when the members stay the
// same.
struct Command {
    struct Resume {
        static constexpr std::uint8_t kTag = 0xC0;
        static constexpr const char* kName = "Resume";
        ORVANE_COMMAND_NO_FIELDS
    };
    struct Pause {
        static constexpr std::uint8_t kTag = 0x30;
        static constexpr const char* kName = "Pause";
        ORVANE_COMMAND_NO_FIELDS
    };
    struct Stop {
        static constexpr std::uint8_t kTag = 0xF0;
        static constexpr const char* kName = "Stop";
        ORVANE_COMMAND_NO_FIELDS
    };
    // Sent when a sound has ended as well as to skip a song, so it does not by itself tell that
    // the last song was played through.
    struct NextSong {
        static constexpr std::uint8_t kTag = 0xF2;
        static constexpr const char* kName = "NextSong";
        ORVANE_COMMAND_NO_FIELDS
    };
    // Three whole lists in one command, artists first. Covers have no list here; AddCover carries
    // them one at a time.
    struct SyncDatabase {
        static constexpr std::uint8_t kTag = 0x58;
        static constexpr const char* kName = "SyncDatabase";
        std::vector<data::Artist> artists;
        std::vector<data::Album> albums;
        std::vector<data::Song> songs;
        ORVANE_COMMAND_FIELDS(artists, albums, songs)
    };
    // Carries exactly one node, where QueueAdd and QueueInsert carry a list that may be empty. The
    // path comes first on the wire in all six queue kinds.
    struct QueueUpdate {
        static constexpr std::uint8_t kTag = 0x1C;
        static constexpr const char* kName = "QueueUpdate";
        IndexPath path;
        data::Queue node;
        ORVANE_COMMAND_FIELDS(path, node)
    };
    struct QueueAdd {
        static constexpr std::uint8_t kTag = 0x1A;
        static constexpr const char* kName = "QueueAdd";
        IndexPath path;
        std::vector<data::Queue> nodes;
        ORVANE_COMMAND_FIELDS(path, nodes)
    };
    struct QueueInsert {
        static constexpr std::uint8_t kTag = 0x1E;
        static constexpr const char* kName = "QueueInsert";
        IndexPath path;
        // Decoding has no queue to compare this with, so whether the position fits can only be
        // judged when the command is applied.
        std::uint64_t position = 0;
        std::vector<data::Queue> nodes;
        ORVANE_COMMAND_FIELDS(path, position, nodes)
    };
    struct QueueRemove {
        static constexpr std::uint8_t kTag = 0x19;
        static constexpr const char* kName = "QueueRemove";
        IndexPath path;
        ORVANE_COMMAND_FIELDS(path)
    };
    struct QueueGoto {
        static constexpr std::uint8_t kTag = 0x1B;
        static constexpr const char* kName = "QueueGoto";
        IndexPath path;
        ORVANE_COMMAND_FIELDS(path)
    };
    struct QueueSetShuffle {
        static constexpr std::uint8_t kTag = 0x9B;
        static constexpr const char* kName = "QueueSetShuffle";
        IndexPath path;
        // The element type selects the codec in load, so another integer type here could change
        // the bytes that both ends must agree on.
        std::vector<std::size_t> order;
        ORVANE_COMMAND_FIELDS(path, order)
    };
    // Has the same payload as ModifySong, and only the tag tells them apart on the wire: 0x50
    // here, 0x90 there. In memory they are separate types, so commands of the two kinds never
    // compare equal, even with the same song.
    struct AddSong {
        static constexpr std::uint8_t kTag = 0x50;
        static constexpr const char* kName = "AddSong";
        data::Song song;
        ORVANE_COMMAND_FIELDS(song)
    };
    struct AddAlbum {
        static constexpr std::uint8_t kTag = 0x53;
        static constexpr const char* kName = "AddAlbum";
        data::Album album;
        ORVANE_COMMAND_FIELDS(album)
    };
    struct AddArtist {
        static constexpr std::uint8_t kTag = 0x5C;
        static constexpr const char* kName = "AddArtist";
        data::Artist artist;
        ORVANE_COMMAND_FIELDS(artist)
    };
    // The one kind that has a cover as its payload; there is no matching modify or remove kind for
    // covers.
    struct AddCover {
        static constexpr std::uint8_t kTag = 0x5D;
        static constexpr const char* kName = "AddCover";
        data::Cover cover;
        ORVANE_COMMAND_FIELDS(cover)
    };
    // Carries a whole song record, not a list of changed fields, so the sender has to fill in the
    // parts that stay the same too.
    struct ModifySong {
        static constexpr std::uint8_t kTag = 0x90;
        static constexpr const char* kName = "ModifySong";
        data::Song song;
        ORVANE_COMMAND_FIELDS(song)
    };
    struct ModifyAlbum {
        static constexpr std::uint8_t kTag = 0x93;
        static constexpr const char* kName = "ModifyAlbum";
        data::Album album;
        ORVANE_COMMAND_FIELDS(album)
    };
    // Needs the id alone. RemoveSong with id 7 is written as the byte 0xD0 followed by the
    // encoding of 7.
    struct RemoveSong {
        static constexpr std::uint8_t kTag = 0xD0;
        static constexpr const char* kName = "RemoveSong";
        SongId id = 0;
        ORVANE_COMMAND_FIELDS(id)
    };
    struct RemoveAlbum {
        static constexpr std::uint8_t kTag = 0xD3;
        static constexpr const char* kName = "RemoveAlbum";
        AlbumId id = 0;
        ORVANE_COMMAND_FIELDS(id)
    };
    struct RemoveArtist {
        static constexpr std::uint8_t kTag = 0xDC;
        static constexpr const char* kName = "RemoveArtist";
        ArtistId id = 0;
        ORVANE_COMMAND_FIELDS(id)
    };
    // Stands apart from ModifySong and ModifyAlbum in the list, which has no effect on the wire,
    // where the tag and not the position names the kind.
    struct ModifyArtist {
        static constexpr std::uint8_t kTag = 0x9C;
        static constexpr const char* kName = "ModifyArtist";
        data::Artist artist;
        ORVANE_COMMAND_FIELDS(artist)
    };
    // Changes one value by id, so the sender needs no full song record as it does for ModifySong.
    struct SetSongDuration {
        static constexpr std::uint8_t kTag = 0xF8;
        static constexpr const char* kName = "SetSongDuration";
        SongId id = 0;
        std::uint64_t millis = 0;
        ORVANE_COMMAND_FIELDS(id, millis)
    };
    // The string member tag is payload, a label on the song; it has nothing to do with the tag
    // byte kTag or with Command::tag().
    struct TagSongFlagSet {
        static constexpr std::uint8_t kTag = 0xE0;
        static constexpr const char* kName = "TagSongFlagSet";
        SongId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    // Same payload as TagSongFlagSet, so the tag byte alone decides between setting (0xE0) and
    // unsetting (0xE1).
    struct TagSongFlagUnset {
        static constexpr std::uint8_t kTag = 0xE1;
        static constexpr const char* kName = "TagSongFlagUnset";
        SongId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagAlbumFlagSet {
        static constexpr std::uint8_t kTag = 0xE2;
        static constexpr const char* kName = "TagAlbumFlagSet";
        AlbumId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagAlbumFlagUnset {
        static constexpr std::uint8_t kTag = 0xE3;
        static constexpr const char* kName = "TagAlbumFlagUnset";
        AlbumId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    // The tag bytes of the flag and property kinds have gaps: 0xE4, 0xE5, 0xE8 and 0xED belong to
    // no kind and are handled as unknown when read.
    struct TagArtistFlagSet {
        static constexpr std::uint8_t kTag = 0xE6;
        static constexpr const char* kName = "TagArtistFlagSet";
        ArtistId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    struct TagArtistFlagUnset {
        static constexpr std::uint8_t kTag = 0xE7;
        static constexpr const char* kName = "TagArtistFlagUnset";
        ArtistId id = 0;
        std::string tag;
        ORVANE_COMMAND_FIELDS(id, tag)
    };
    // Key and value are both strings, so swapping them in fields() would still compile and decode,
    // but with the two exchanged for a peer using the old order.
    struct TagSongPropertySet {
        static constexpr std::uint8_t kTag = 0xE9;
        static constexpr const char* kName = "TagSongPropertySet";
        SongId id = 0;
        std::string key;
        std::string value;
        ORVANE_COMMAND_FIELDS(id, key, value)
    };
    // The key is enough here; unlike the flag pairs, the set and unset kinds for properties have
    // different payloads.
    struct TagSongPropertyUnset {
        static constexpr std::uint8_t kTag = 0xEA;
        static constexpr const char* kName = "TagSongPropertyUnset";
        SongId id = 0;
        std::string key;
        ORVANE_COMMAND_FIELDS(id, key)
    };
    struct TagAlbumPropertySet {
        static constexpr std::uint8_t kTag = 0xEB;
        static constexpr const char* kName = "TagAlbumPropertySet";
        AlbumId id = 0;
        std::string key;
        std::string value;
        ORVANE_COMMAND_FIELDS(id, key, value)
    };
    struct TagAlbumPropertyUnset {
        static constexpr std::uint8_t kTag = 0xEC;
        static constexpr const char* kName = "TagAlbumPropertyUnset";
        AlbumId id = 0;
        std::string key;
        ORVANE_COMMAND_FIELDS(id, key)
    };
    // The owner's type is told by the tag byte alone: the song, album and artist property kinds
    // all send an id, a key and a value.
    struct TagArtistPropertySet {
        static constexpr std::uint8_t kTag = 0xEE;
        static constexpr const char* kName = "TagArtistPropertySet";
        ArtistId id = 0;
        std::string key;
        std::string value;
        ORVANE_COMMAND_FIELDS(id, key, value)
    };
    struct TagArtistPropertyUnset {
        static constexpr std::uint8_t kTag = 0xEF;
        static constexpr const char* kName = "TagArtistPropertyUnset";
        ArtistId id = 0;
        std::string key;
        ORVANE_COMMAND_FIELDS(id, key)
    };
    // The whole command is the single byte 0x31.
    struct InitComplete {
        static constexpr std::uint8_t kTag = 0x31;
        static constexpr const char* kName = "InitComplete";
        ORVANE_COMMAND_NO_FIELDS
    };
    struct Save {
        static constexpr std::uint8_t kTag = 0xF3;
        static constexpr const char* kName = "Save";
        ORVANE_COMMAND_NO_FIELDS
    };
    // Title goes before text on the wire; as both are strings, a reader could not notice if they
    // were exchanged.
    struct ErrorInfo {
        static constexpr std::uint8_t kTag = 0xDB;
        static constexpr const char* kName = "ErrorInfo";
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

    // The order of the alternatives sets the index used by the tag and reader tables, but is never
    // sent. For example, byte 0xF2 is looked up as index 3, whose reader builds a NextSong.
    Variant v;

    // Stop is chosen explicitly because a default-constructed variant holds its first alternative,
    // which is Resume.
    Command() : v(Stop{}) {}
    // Lets a kind be passed directly where a Command is wanted, as in send(NextSong{}). Command
    // itself is excluded, since this template would otherwise be a better match than the copy
    // constructor for a non-const Command.
    template <class K>
    requires(!std::is_same_v<std::decay_t<K>, Command> && std::is_constructible_v<Variant, K&&>)
        Command(K&& kind)
        : v(std::forward<K>(kind)) {}

    template <class K> bool is() const { return std::holds_alternative<K>(v); }
    // Gives null when another kind is held. The pointer leads into v, so it must not be used after
    // v takes another kind or the Command is gone.
    template <class K> K* as() { return std::get_if<K>(&v); }
    template <class K> const K* as() const { return std::get_if<K>(&v); }

    // The byte that to_bytes writes first and from_bytes looks up.
    std::uint8_t tag() const;
    // The variant's name, e.g. "QueueAdd" (for diagnostics and tests).
    const char* name() const;

    // Equality of the encoded payloads (caches of songs and covers are not compared).
    bool operator==(const Command& other) const;

    // Stops at the first write that fails and returns its error; what was written before stays in
    // the sink, so the caller must not treat the output as a whole command.
    Status to_bytes(load::ByteSink& sink) const;
    // An unknown tag byte reads as Stop after a warning line; only that byte is consumed.
    static Result<Command> from_bytes(load::BufReader& r);
    // The same, but an unknown tag byte gives nullopt without a word (still only that byte is
    // consumed): for readers that report a run of such bytes once.
    static Result<std::optional<Command>> from_bytes_or_unknown(load::BufReader& r);
};

// The warning for a byte that is no command's tag.
inline constexpr std::string_view kUnexpectedByteWarning =
    "unexpected byte when reading command; stopping playback.";

#undef ORVANE_COMMAND_FIELDS
#undef ORVANE_COMMAND_NO_FIELDS

} // namespace orvane::proto
