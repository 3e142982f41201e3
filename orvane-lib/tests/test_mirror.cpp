// A client's mirror stays equal to the server: random command streams are applied to a
// server-side database, and client-side databases are fed only what the server hands on
// (the initial state of a main connection, then the bytes of every broadcast).
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "db/database.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using proto::Command;

namespace {

using Q = Queue;

// The bytes a main connection would carry.
class Wire final : public load::ByteSink {
public:
    using ByteSink::write_all;
    explicit Wire(std::shared_ptr<load::Bytes> out) : out_(std::move(out)) {}
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        out_->insert(out_->end(), data, data + size);
        return {};
    }

private:
    // Shared with the Client that reads it: the server's endpoint list owns a Wire and outlives
    // the clients in these tests, so the buffer must not belong to the Client alone.
    std::shared_ptr<load::Bytes> out_;
};

// A client: its mirror and the bytes the server has written to it but it has not read yet.
struct Client {
    Database db = Database::new_clientside();
    std::shared_ptr<load::Bytes> pending = std::make_shared<load::Bytes>();
    std::vector<std::string> received;

    // Writes the initial state first and registers the endpoint second, both into the same buffer,
    // so the client reads the state before any broadcast. No command may be applied to the server
    // between the two steps, or the client would miss it.
    void connect(Database& server) {
        Wire wire(pending);
        ASSERT_TRUE(server.init_connection(wire).ok());
        server.update_endpoints.push_back({UpdateEndpoint::Bytes{std::make_unique<Wire>(pending)}});
        drain();
    }
    // Applies all pending commands in the order they were written; with nothing pending it does
    // nothing. The reader works on a view of the buffer, so the bytes are cleared only after the
    // loop. A command that fails to decode ends this function but not the calling test, which has
    // to look at HasFailure itself.
    void drain() {
        load::BufReader r{std::span<const std::uint8_t>(*pending)};
        while (r.buffered() > 0) {
            auto cmd = Command::from_bytes(r);
            ASSERT_TRUE(cmd.ok()) << cmd.error().message;
            // The name is taken before the command is moved into apply_command.
            received.push_back(cmd->name());
            db.apply_command(std::move(cmd).value());
        }
        pending->clear();
    }
};

// Renders a queue on one line for failure messages, recursing into the children. A leading ! marks
// a disabled node: a folder at index 1 holding song 3 and the disabled song 4 gives "F1[3 !4 ]",
// and a loop over song 5 with total 2 and done 1 gives "L2/1(5)".
std::string describe(const Queue& q) {
    std::ostringstream out;
    out << (q.enabled ? "" : "!");
    std::visit(
        [&](const auto& n) {
            using K = std::decay_t<decltype(n)>;
            // The alternatives have different members, so the choice has to be made at compile
            // time; a plain if would not compile for the types that lack them.
            if constexpr (std::is_same_v<K, QueueContent::Song>) {
                out << n.id;
            } else if constexpr (std::is_same_v<K, QueueContent::Folder>) {
                out << "F" << n.index << "[";
                for (const auto& c : n.content)
                    out << describe(c) << " ";
                out << "]";
            } else if constexpr (std::is_same_v<K, QueueContent::Loop>) {
                out << "L" << n.total << "/" << n.done << "(" << describe(*n.inner) << ")";
            } else if constexpr (std::is_same_v<K, QueueContent::Random>) {
                out << "R[";
                for (const auto& c : n.content)
                    out << describe(c) << " ";
                out << "]";
            } else {
                out << "S" << static_cast<int>(n.state) << "(" << describe(*n.inner) << ")";
            }
        },
        q.content.v);
    return out.str();
}

// Random commands over the ids and queue paths that exist now (and some that do not).
class Generator {
public:
    // Keeps a reference to the server's database, not a copy, so each command is drawn from the
    // state that the previous ones left behind.
    Generator(std::uint64_t seed, const Database& server) : rng_(seed), db_(server) {}

    Command next() {
        // The position of a weight is the number of its case, so a new command needs both, in
        // matching places. The weights add up to 62; NextSong, at position 11 with weight 10,
        // comes up in about one of six commands.
        switch (pick({6, 3, 3, 2, 1, 3, 3, 2, 4, 2, 2, 10, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1})) {
        case 0:
            return Command::AddSong{song(0)};
        case 1:
            return Command::AddAlbum{album(0)};
        case 2:
            return Command::AddArtist{artist(0)};
        case 3:
            return Command::AddCover{Cover{"cover" + std::to_string(below(5)) + ".jpg"}};
        case 4:
            return sync();
        case 5:
            switch (below(3)) {
            case 0:
                return Command::ModifySong{song(some_id(db_.songs))};
            case 1:
                return Command::ModifyAlbum{album(some_id(db_.albums))};
            default:
                return Command::ModifyArtist{artist(some_id(db_.artists))};
            }
        case 6:
            switch (below(3)) {
            case 0:
                return Command::RemoveSong{some_id(db_.songs)};
            case 1:
                return Command::RemoveAlbum{some_id(db_.albums)};
            default:
                return Command::RemoveArtist{some_id(db_.artists)};
            }
        case 7:
            return Command::SetSongDuration{some_id(db_.songs), below(400000)};
        case 8:
            return tag_command();
        case 9:
            return Command::QueueAdd{node_path(), nodes()};
        case 10:
            return Command::QueueInsert{node_path(), below(4), nodes()};
        case 11:
            return Command::NextSong{};
        case 12:
            return Command::QueueGoto{node_path()};
        case 13:
            return Command::QueueRemove{node_path()};
        case 14:
            return Command::QueueSetShuffle{node_path(), order()};
        case 15:
            return Command::QueueUpdate{node_path(), node(3)};
        case 16:
            return Command::Resume{};
        case 17:
            return Command::Pause{};
        case 18:
            return Command::Stop{};
        case 19:
            return Command::ErrorInfo{"title", "text"};
        // One draw in 62 lands here and a tenth of those save, which makes about one save in 620
        // commands.
        case 20:
            // Saves are slow (the file is synced to disk): only a few of them.
            return chance(10) ? Command(Command::Save{}) : Command(Command::Resume{});
        default:
            // Without a Shuffle in the queue the path is empty and names the root, so the nodes
            // are then added there.
            return Command::QueueAdd{shuffle_inner_path(), nodes()};
        }
    }

private:
    // Uniform enough for a test, in the range 0 to n - 1. Zero is answered separately, because the
    // remainder by zero is undefined.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    // Draws a position with a probability in proportion to its weight, by taking the weights off a
    // number below their sum. With {8, 3, 1, 1, 1} the sum is 14; a draw of 9 is not below 8,
    // becomes 1, is below 3 and gives position 1.
    std::size_t pick(std::initializer_list<int> weights) {
        int total = 0;
        for (int w : weights)
            total += w;
        int r = static_cast<int>(below(static_cast<std::uint64_t>(total)));
        std::size_t i = 0;
        for (int w : weights) {
            if (r < w)
                return i;
            r -= w;
            ++i;
        }
        return i - 1;
    }
    template <class M> std::uint64_t some_id(const M& map) {
        // One time in ten, and whenever the map is empty, the id is any number from 0 to 59, so
        // commands and records also refer to things that may not exist.
        if (map.empty() || chance(10))
            return below(60);
        auto it = map.begin();
        std::advance(it, static_cast<long>(below(map.size())));
        return it->first;
    }
    std::vector<std::string> tags() {
        static const char* pool[] = {"Year=1999", "Year=2001", "Genre=Rock", "fav", "live", ""};
        std::vector<std::string> out;
        // The count is drawn once, in the initialiser; in the condition it would be drawn anew on
        // each pass. The tags are independent draws, so one can occur twice.
        for (std::uint64_t i = 0, n = below(4); i < n; ++i)
            out.push_back(pool[below(6)]);
        return out;
    }
    Song song(SongId id) {
        Song s;
        s.id = id;
        s.title = "t" + std::to_string(below(1000));
        s.location = "dir/" + s.title + ".mp3";
        // In three of ten songs the album stays unset, so songs without one are covered too.
        if (chance(70))
            s.album = some_id(db_.albums);
        s.artist = some_id(db_.artists);
        if (chance(20))
            s.more_artists = {some_id(db_.artists)};
        if (chance(30))
            s.cover = some_id(db_.covers);
        s.file_size = below(10'000'000);
        s.duration_millis = below(600'000);
        s.general.tags = tags();
        return s;
    }
    Album album(AlbumId id) {
        Album a{id, "a" + std::to_string(below(100)), some_id(db_.artists), {}, std::nullopt, {}};
        for (std::uint64_t i = 0, n = below(3); i < n; ++i)
            a.songs.push_back(some_id(db_.songs));
        a.general.tags = tags();
        return a;
    }
    Artist artist(ArtistId id) {
        Artist a{id, "r" + std::to_string(below(100)), {}, {}, std::nullopt, {}};
        if (chance(50))
            a.albums.push_back(some_id(db_.albums));
        a.general.tags = tags();
        return a;
    }
    // Builds a sync from the server's present records, leaving out each with a chance of one in
    // ten, so that the server usually holds records that the sync lacks.
    Command sync() {
        Command::SyncDatabase s;
        for (const auto& [id, a] : db_.artists)
            if (chance(90))
                s.artists.push_back(a);
        for (const auto& [id, a] : db_.albums)
            if (chance(90))
                s.albums.push_back(a);
        for (const auto& [id, song_record] : db_.songs)
            if (chance(90))
                s.songs.push_back(song_record);
        // The id, from 0 to 79, can be new or can repeat one that is already in the list.
        if (chance(50))
            s.songs.push_back(song(below(80)));
        return s;
    }
    // Draws one id of each kind first and then picks among the twelve tag commands. The property
    // key is Year= in half of the draws and Genre= in a quarter.
    Command tag_command() {
        std::string t = tags().empty() ? "x" : "fav";
        std::string key = chance(50) ? "Year=" : (chance(50) ? "Genre=" : "");
        std::string value = std::to_string(below(3000));
        SongId s = some_id(db_.songs);
        AlbumId al = some_id(db_.albums);
        ArtistId ar = some_id(db_.artists);
        switch (below(12)) {
        case 0:
            return Command::TagSongFlagSet{s, t};
        case 1:
            return Command::TagSongFlagUnset{s, t};
        case 2:
            return Command::TagAlbumFlagSet{al, t};
        case 3:
            return Command::TagAlbumFlagUnset{al, t};
        case 4:
            return Command::TagArtistFlagSet{ar, t};
        case 5:
            return Command::TagArtistFlagUnset{ar, t};
        case 6:
            return Command::TagSongPropertySet{s, key, value};
        case 7:
            return Command::TagSongPropertyUnset{s, key};
        case 8:
            return Command::TagAlbumPropertySet{al, key, value};
        case 9:
            return Command::TagAlbumPropertyUnset{al, key};
        case 10:
            return Command::TagArtistPropertySet{ar, key, value};
        default:
            return Command::TagArtistPropertyUnset{ar, key};
        }
    }
    // Builds a random tree. Each level lowers the depth, and at zero only songs are made, which
    // ends the recursion: node(2) has at most two levels of containers above its songs.
    Queue node(int depth) {
        Queue q;
        std::size_t kind = depth <= 0 ? 0 : pick({8, 3, 1, 1, 1});
        switch (kind) {
        case 0:
            q = Q::song(some_id(db_.songs));
            break;
        case 1: {
            std::vector<Queue> children;
            for (std::uint64_t i = 0, n = below(4); i < n; ++i)
                children.push_back(node(depth - 1));
            // The index is drawn without regard to the number of children, so it can lie past the
            // end, such as index 2 in a folder of one.
            q = Q::folder(std::move(children), "f", below(3));
            break;
        }
        case 2:
            // The total is 0 to 2 and the passes done 0 or 1, so a loop can arrive with all its
            // passes done, as with total 1 and done 1.
            q = Q::loop(node(depth - 1), below(3), below(2));
            break;
        case 3: {
            std::deque<Queue> entries;
            for (std::uint64_t i = 0, n = below(3); i < n; ++i)
                entries.push_back(node(depth - 1));
            q = Q::random(std::move(entries));
            break;
        }
        default:
            q = Q::shuffle(node(depth - 1), static_cast<ShuffleState>(below(3)));
            break;
        }
        // Set after the switch, since each branch replaces the whole node and would overwrite an
        // earlier value.
        q.enabled = chance(85);
        return q;
    }
    std::vector<Queue> nodes() {
        std::vector<Queue> out;
        for (std::uint64_t i = 0, n = 1 + below(3); i < n; ++i)
            out.push_back(node(2));
        return out;
    }
    // Not a permutation on purpose of any folder: up to four numbers from 0 to 4, which can
    // repeat, as in {3, 3}, or exceed the children there are.
    std::vector<std::size_t> order() {
        std::vector<std::size_t> out;
        for (std::uint64_t i = 0, n = below(5); i < n; ++i)
            out.push_back(below(5));
        return out;
    }
    // A path to some node of the server's queue, sometimes with a step that leads nowhere.
    IndexPath node_path() {
        // Walks down from the root, going one level deeper with a chance of 65 percent, and
        // records the step taken at each level. An empty path names the root, and {1, 0} names the
        // inner node of a Loop that is the root folder's second child.
        IndexPath path;
        const Queue* q = &db_.queue;
        while (q && chance(65)) {
            const Queue* next = nullptr;
            // Stays 0 for Loop and Shuffle, whose single inner node is reached by step 0.
            std::size_t step = 0;
            if (const auto* f = q->as<QueueContent::Folder>()) {
                // Leaves before a step is recorded, so the path names the empty folder itself;
                // below(0) would give 0, a child that does not exist.
                if (f->content.empty())
                    break;
                step = below(f->content.size());
                next = &f->content[step];
            } else if (const auto* r = q->as<QueueContent::Random>()) {
                if (r->content.empty())
                    break;
                step = below(r->content.size());
                next = &r->content[step];
            } else if (const auto* l = q->as<QueueContent::Loop>()) {
                next = &*l->inner;
            } else if (const auto* s = q->as<QueueContent::Shuffle>()) {
                next = &*s->inner;
            } else {
                break;
            }
            path.push_back(step);
            q = next;
        }
        // The extra step, 0 to 5, is added wherever the walk ended, even below a song.
        if (chance(5))
            path.push_back(below(6));
        return path;
    }
    // The path of the inner node of some Shuffle, if there is one.
    IndexPath shuffle_inner_path() {
        IndexPath found;
        // A std::function, because the lambda has to call itself through a name it can capture.
        // The path is passed by value, so steps added in one branch do not show up in its
        // siblings.
        std::function<void(const Queue&, IndexPath)> walk = [&](const Queue& q, IndexPath p) {
            if (const auto* s = q.as<QueueContent::Shuffle>()) {
                // The first Shuffle found is always taken and each later one replaces it half of
                // the time. An empty result can stand for "none yet" because a recorded path has
                // at least the step 0.
                if (found.empty() || chance(50)) {
                    found = p;
                    found.push_back(0);
                }
                walk(*s->inner, p);
            } else if (const auto* f = q.as<QueueContent::Folder>()) {
                for (std::size_t i = 0; i < f->content.size(); ++i) {
                    IndexPath c = p;
                    c.push_back(i);
                    walk(f->content[i], c);
                }
            } else if (const auto* l = q.as<QueueContent::Loop>()) {
                p.push_back(0);
                walk(*l->inner, p);
            }
        };
        walk(db_.queue, {});
        return found;
    }

    std::mt19937_64 rng_;
    const Database& db_;
};

// Uses EXPECT throughout, so one call reports each part that differs. The queues are rendered only
// when they are unequal, which keeps the many calls cheap.
void expect_mirror(const Database& server, const Client& client, const std::string& where) {
    EXPECT_EQ(client.db.songs, server.songs) << where;
    EXPECT_EQ(client.db.albums, server.albums) << where;
    EXPECT_EQ(client.db.artists, server.artists) << where;
    EXPECT_EQ(client.db.queue, server.queue) << where << "\nserver: " << describe(server.queue)
                                             << "\nclient: " << describe(client.db.queue);
    EXPECT_EQ(client.db.playing, server.playing) << where;
}

} // namespace

TEST(Mirror, RandomCommandStreamsKeepClientsEqualToTheServer) {
    constexpr int kSeeds = 60;
    constexpr int kSteps = 800;
    // Each seed gets its own directory, server and clients, so a failure depends on that seed's
    // commands alone.
    for (int seed = 1; seed <= kSeeds; ++seed) {
        TempDir dir;
        fs::create_directories(dir / "db");
        Database server = Database::new_empty_in_dir(dir / "db", dir.path());
        Client first;
        first.connect(server);
        Client second;
        Generator gen(static_cast<std::uint64_t>(seed), server);
        std::string last;
        // Captured for the whole run of a seed. Only one capture of stderr can be active at a
        // time, so the loop below must not leave the test before it is ended.
        testing::internal::CaptureStderr();
        // Stops at the first difference, as later ones would mostly follow from it; HasFailure
        // also sees the failures inside drain and connect.
        for (int step = 0; step < kSteps && !HasFailure(); ++step) {
            // Joins at step 266, so this mirror starts from a server that has already been changed
            // by many commands. Until then its buffer is empty and draining it has no effect.
            if (step == kSteps / 3)
                second.connect(server);
            Command cmd = gen.next();
            // Written before the command is applied, because applying moves it away and changes
            // the queue shown here.
            last = std::string(cmd.name()) + " at step " + std::to_string(step) + ", seed " +
                   std::to_string(seed) + "\nserver before: " + describe(server.queue);
            server.apply_command(std::move(cmd));
            first.drain();
            second.drain();
            expect_mirror(server, first, "first client after " + last);
            if (step >= kSteps / 3)
                expect_mirror(server, second, "second client after " + last);
        }
        testing::internal::GetCapturedStderr();
        // Comes after the capture has ended, so that leaving the test here does not leave stderr
        // captured.
        ASSERT_FALSE(HasFailure());
        EXPECT_TRUE(first.db.client_init);
        EXPECT_TRUE(second.db.client_init);
        // The server's follow-ups reached the clients too.
        EXPECT_GE(first.received.size(), static_cast<std::size_t>(kSteps));
    }
}

// Shapes the random streams found where a mirror used to drift from the server.
TEST(Mirror, FinishedQueueWhoseRewindMeetsTheAdvancesRequests) {
    struct Case {
        Queue root;
        std::size_t songs;
    };
    // Disabled after construction, as are the nodes below: the flag is a field of the node, and
    // the cases copy the node with it.
    Queue empty_random = Q::random();
    empty_random.enabled = false;
    Queue disabled_song = Q::song(1);
    disabled_song.enabled = false;
    std::vector<Case> cases = {
        // The rewind finds no songs in the Shuffle; the advance's random song then goes in.
        {Q::shuffle(empty_random, ShuffleState::Modified), 3},
        // Requests for Shuffles whose inner node is no Folder, below one without an order.
        {Q::loop(Q::shuffle(Q::shuffle(disabled_song, ShuffleState::Shuffled),
                            ShuffleState::NotShuffled),
                 1),
         3},
        {Q::folder({Q::shuffle(
             Q::loop(Q::folder({Q::shuffle(Q::song(0), ShuffleState::Shuffled), Q::song(1)}), 1),
             ShuffleState::NotShuffled)}),
         3},
        {Q::folder({Q::random({Q::folder({Q::song(0), Q::song(1)}, "", 1), Q::song(2), Q::song(0)}),
                    Q::shuffle(Q::folder({Q::folder({Q::song(1), Q::song(2)}, "", 1), Q::song(0)}),
                               ShuffleState::Modified)},
                   "", 0),
         3},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TempDir dir;
        Database server = Database::new_empty_in_dir(dir / "db", dir.path());
        for (std::size_t s = 0; s < cases[i].songs; ++s)
            server.add_song_new(Song{});
        Client client;
        client.connect(server);
        // The empty path replaces the root. The client connected before this, so it gets the tree
        // as a broadcast, not as part of the initial state, and reads it together with the results
        // of the first NextSong.
        server.apply_command(Command::QueueUpdate{{}, cases[i].root});
        testing::internal::CaptureStderr();
        for (int step = 0; step < 6; ++step) {
            server.apply_command(Command::NextSong{});
            client.drain();
            // Compared after every advance, so the first message names the step at which the
            // mirror drifted.
            expect_mirror(server, client,
                          "case " + std::to_string(i) + ", NextSong " + std::to_string(step));
        }
        testing::internal::GetCapturedStderr();
    }
}
