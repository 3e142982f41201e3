// QueueChanges: which parts of the queue the commands applied to the mirror since the last
// rebuild of the queue view may have changed.
//
// A queue can hold 100,000 songs and the view is rebuilt after every queue command, so the
// rebuild looks only where a command can have changed something: below the path of an edit,
// along the current position for NextSong and QueueGoto. A batch it cannot describe (commands
// of different kinds between two rebuilds, a replaced root) asks for a look at everything.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "data/ids.hpp"
#include "proto/command.hpp"
#include "util/mutex.hpp"
#include "util/overload.hpp"

namespace orvane::client {

// The commands that change the library alone (its songs, albums, artists, covers and tags):
// the queue and the playing state stay as they are.
template <class K>
concept LibraryCommand =
    OneOf<K, proto::Command::SyncDatabase, proto::Command::AddSong, proto::Command::AddAlbum,
          proto::Command::AddArtist, proto::Command::AddCover, proto::Command::ModifySong,
          proto::Command::ModifyAlbum, proto::Command::ModifyArtist, proto::Command::RemoveSong,
          proto::Command::RemoveAlbum, proto::Command::RemoveArtist,
          proto::Command::SetSongDuration, proto::Command::TagSongFlagSet,
          proto::Command::TagSongFlagUnset, proto::Command::TagAlbumFlagSet,
          proto::Command::TagAlbumFlagUnset, proto::Command::TagArtistFlagSet,
          proto::Command::TagArtistFlagUnset, proto::Command::TagSongPropertySet,
          proto::Command::TagSongPropertyUnset, proto::Command::TagAlbumPropertySet,
          proto::Command::TagAlbumPropertyUnset, proto::Command::TagArtistPropertySet,
          proto::Command::TagArtistPropertyUnset>;

class QueueChanges {
public:
    // A change to the children of a node: `removed` children from `position` on gave way to
    // `inserted` new ones (position kAtEnd: appended).
    struct ListEdit {
        static constexpr std::size_t kAtEnd = static_cast<std::size_t>(-1);
        std::size_t position = 0;
        std::size_t removed = 0;
        std::size_t inserted = 0;
    };

    // A part of the queue tree that may differ, by index path from the root (in the positions
    // after every recorded change).
    struct Mark {
        bool all = false;            // anything at or below it
        std::vector<ListEdit> edits; // to its children, in the order applied
        std::map<std::size_t, Mark> children;

        const Mark* child(std::size_t index) const;
    };

    // Where the children of a node went: for each of the `old_count` children of the last
    // rebuild its position now, or none when it was removed; false when the edits do not fit
    // a list of `old_count` and `new_count` children (an edit the queue refused, or a change
    // that was not recorded).
    static bool map_children(const std::vector<ListEdit>& edits, std::size_t old_count,
                             std::size_t new_count, std::vector<std::size_t>& where);

    struct Batch {
        enum class Kind {
            None,       // nothing in the queue changed
            Edits,      // additions, insertions, removals, replacements: see `root`
            NextSong,   // one NextSong: the old and the new current position
            Goto,       // one QueueGoto: every node away from its start, and the new position
            Everything, // look at the whole queue
        };
        Kind kind = Kind::None;
        Mark root;
        bool library = false;  // library commands: rows show library data
        std::size_t edits = 0; // recorded in `root`
    };

    // More edits than this between two rebuilds (a window that draws no frames for a while)
    // are not recorded one by one: the next rebuild looks at everything.
    static constexpr std::size_t kMaxEdits = 4096;

    // Every command the mirror applies (receiver thread, with the database locked).
    void applied(const proto::Command& command);
    // The changes since the last call, which start afresh.
    Batch take();

private:
    Mutex<Batch> batch_;
};

} // namespace orvane::client
