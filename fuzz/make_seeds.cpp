// Writes the seed corpora of the fuzz targets, made with the project's own encoders:
//   orvane-fuzz-seeds OUT_DIR [ASSETS_DIR]
// gives OUT_DIR/<target>/<name> files; ASSETS_DIR adds the web templates as app_html seeds.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "proto/command.hpp"
#include "proto/get.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using load::Bytes;
using proto::Command;

// Writes small named inputs for the fuzz targets, one directory per target below this path. main()
// sets it before calling any of the seed makers, since they build their file paths from it. The
// sample commands are made once and shared by command_seeds() and first_line_seeds(); the other
// makers prepare their own data. Most seeds pass through put(), while dbfile_seeds() lets the
// database save itself straight to the target path. Encoded seeds follow the current format when
// the program is run again, and a few are written by hand to reach edge cases.
fs::path out_dir;

// Running the program again replaces a seed of the same name, but seeds that were renamed or
// dropped stay in the directory until someone deletes them.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::path dir = out_dir / target;
    fs::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Writes the characters as they are, with no terminator or added newline: "main" gives a file of
// four bytes.
void put(const std::string& target, const std::string& name, std::string_view text) {
    put(target, name, Bytes(text.begin(), text.end()));
}

// Joins the parts with nothing between them, which is how the targets expect several commands in
// one input.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Pairs each command with the name of its seed file. The ids and queue paths refer to the sample
// library, which fuzz_command also applies commands to, so most of them meet existing records
// there. Change the two together.
std::vector<std::pair<std::string, Command>> sample_commands() {
    const data::Database db = fuzz::sample_database(fuzz::scratch_dir());
    std::vector<data::Artist> artists;
    std::vector<data::Album> albums;
    std::vector<data::Song> songs;
    for (const auto& [id, a] : db.artists)
        artists.push_back(a);
    for (const auto& [id, a] : db.albums)
        albums.push_back(a);
    for (const auto& [id, s] : db.songs)
        songs.push_back(s);
    // The edited records are copies, so the sync_database seed keeps the original names while the
    // add and modify seeds carry "Changed". front() needs at least one record of each kind, which
    // the sample library has.
    data::Song song = songs.front();
    song.title = "Changed";
    data::Album album = albums.front();
    album.name = "Changed";
    data::Artist artist = artists.front();
    artist.name = "Changed";
    using data::Queue;
    // Queue paths are child indexes from the root of sample_queue(): {1, 0} is the folder "Album
    // One" inside the first loop, {1, 0, 1} its second song, and {3, 0, 2} the last song of "Mix"
    // inside the shuffle.
    return {
        {"resume", Command::Resume{}},
        {"pause", Command::Pause{}},
        {"stop", Command::Stop{}},
        {"next_song", Command::NextSong{}},
        {"sync_database", Command::SyncDatabase{artists, albums, songs}},
        {"queue_update", Command::QueueUpdate{{1}, Queue::loop(Queue::song(2), 2)}},
        {"queue_update_root", Command::QueueUpdate{{}, fuzz::sample_queue()}},
        {"queue_add", Command::QueueAdd{{}, {Queue::song(1), fuzz::sample_queue()}}},
        {"queue_add_inner", Command::QueueAdd{{1, 0}, {Queue::song(4)}}},
        {"queue_insert", Command::QueueInsert{{}, 2, {Queue::random(), Queue::song(0)}}},
        {"queue_insert_shuffle", Command::QueueInsert{{3, 0}, 1, {Queue::song(5)}}},
        {"queue_remove", Command::QueueRemove{{1, 0, 1}}},
        {"queue_goto", Command::QueueGoto{{3, 0, 2}}},
        {"queue_goto_random", Command::QueueGoto{{2, 1}}},
        {"queue_set_shuffle", Command::QueueSetShuffle{{3}, {2, 0, 1}}},
        {"add_song", Command::AddSong{song}},
        {"add_album", Command::AddAlbum{album}},
        {"add_artist", Command::AddArtist{artist}},
        {"add_cover", Command::AddCover{data::Cover{"new.jpg"}}},
        {"modify_song", Command::ModifySong{song}},
        {"modify_album", Command::ModifyAlbum{album}},
        {"remove_song", Command::RemoveSong{1}},
        {"remove_album", Command::RemoveAlbum{0}},
        {"remove_artist", Command::RemoveArtist{1}},
        {"modify_artist", Command::ModifyArtist{artist}},
        {"set_song_duration", Command::SetSongDuration{3, 123456}},
        {"tag_song_flag_set", Command::TagSongFlagSet{0, "loved"}},
        {"tag_song_flag_unset", Command::TagSongFlagUnset{0, "live"}},
        {"tag_album_flag_set", Command::TagAlbumFlagSet{1, "loved"}},
        {"tag_album_flag_unset", Command::TagAlbumFlagUnset{1, "loved"}},
        {"tag_artist_flag_set", Command::TagArtistFlagSet{0, "loved"}},
        {"tag_artist_flag_unset", Command::TagArtistFlagUnset{0, "favourite"}},
        {"tag_song_property_set", Command::TagSongPropertySet{2, "Year", "1999"}},
        {"tag_song_property_unset", Command::TagSongPropertyUnset{2, "Year"}},
        {"tag_album_property_set", Command::TagAlbumPropertySet{0, "Genre", "Jazz"}},
        {"tag_album_property_unset", Command::TagAlbumPropertyUnset{0, "Genre"}},
        {"tag_artist_property_set", Command::TagArtistPropertySet{1, "Genre", "Pop"}},
        {"tag_artist_property_unset", Command::TagArtistPropertyUnset{1, "Genre"}},
        {"init_complete", Command::InitComplete{}},
        {"save", Command::Save{}},
        {"error_info", Command::ErrorInfo{"Title", "Some text"}},
    };
}

void command_seeds(const std::vector<std::pair<std::string, Command>>& commands) {
    Bytes all;
    for (const auto& [name, cmd] : commands) {
        Bytes b = load::to_bytes_vec(cmd);
        put("command", name, b);
        // Save and SyncDatabase get files of their own but stay out of the joined stream. The 39
        // commands that remain fit within the 64 that fuzz_command reads from one input, so adding
        // many more here would leave the last ones unread.
        if (!cmd.is<Command::Save>() && !cmd.is<Command::SyncDatabase>())
            all.insert(all.end(), b.begin(), b.end());
    }
    put("command", "stream_all", all);
    put("command", "unknown_tag_then_pause",
        concat({Bytes{0x77}, load::to_bytes_vec(Command(Command::Pause{}))}));
    Bytes nav;
    for (int i = 0; i < 20; ++i) {
        // Steps 0, 5, 10 and 15 jump to the last song of "Album One", and the four after each move
        // on from there, past the end of a folder inside a loop. Both branches are wrapped in
        // Command because the two command types differ and the conditional needs a common one.
        Bytes b = load::to_bytes_vec(Command(i % 5 == 0 ? Command(Command::QueueGoto{{1, 0, 1}})
                                                        : Command(Command::NextSong{})));
        nav.insert(nav.end(), b.begin(), b.end());
    }
    put("command", "navigation", nav);
}

// Besides the sample tree, covers shapes that navigation can trip over: containers without
// children, an endless loop around nothing, deep nesting and an index outside the folder.
void queue_seeds() {
    using data::Queue;
    put("queue", "sample", load::to_bytes_vec(fuzz::sample_queue()));
    put("queue", "song", load::to_bytes_vec(Queue::song(3)));
    put("queue", "empty_folder", load::to_bytes_vec(Queue::new_root()));
    put("queue", "endless_loop_empty", load::to_bytes_vec(Queue::loop(Queue::new_root(), 0)));
    put("queue", "random_empty", load::to_bytes_vec(Queue::random()));
    put("queue", "shuffled",
        load::to_bytes_vec(Queue::shuffle(Queue::folder({Queue::song(1), Queue::song(2)}),
                                          data::ShuffleState::Shuffled)));
    // Wraps one song 40 times, in a loop on even steps and a folder on odd ones. That stays below
    // kMaxNavigatedDepth (64), so fuzz_queue plays the tree through instead of stopping after
    // decoding it.
    Queue deep = Queue::song(1);
    for (int i = 0; i < 40; ++i)
        deep = i % 2 ? Queue::folder({std::move(deep)}, "f") : Queue::loop(std::move(deep), 2);
    put("queue", "deep", load::to_bytes_vec(deep));
    // The folder has one child but its index is 7.
    Queue index_past_end = Queue::folder({Queue::song(1)}, "x", 7);
    put("queue", "index_past_end", load::to_bytes_vec(index_past_end));
}

void dbfile_seeds() {
    fs::path dir = fuzz::scratch_dir() / "seed-db";
    fs::create_directories(dir);
    // Takes the database by value, so its directory can be changed without touching the caller's
    // object.
    auto save = [&](const std::string& name, data::Database db) {
        fs::path target = out_dir / "dbfile" / name;
        fs::create_directories(target.parent_path());
        // Clears a seed left by an earlier run, so each save starts without an existing file. It
        // is no error if there is none.
        fs::remove(target);
        db.dir = dir;
        // A failed save is only reported, so the remaining seeds are still written.
        if (!db.save_database(target).ok())
            std::cerr << "couldn't write " << target << "\n";
    };
    save("empty", data::Database::new_empty_in_dir(dir, dir));
    save("sample", fuzz::sample_database(dir));
    data::Database big = fuzz::sample_database(dir);
    // Adds 50 songs to the sample's six. The number goes into the title, path and tag, so no two
    // of them are alike.
    for (int i = 0; i < 50; ++i) {
        data::Song s;
        s.title = "Extra " + std::to_string(i);
        s.location = "extra/" + std::to_string(i) + ".mp3";
        s.general.tags = {"n=" + std::to_string(i)};
        big.add_song_new_nomagic(std::move(s));
    }
    save("larger", std::move(big));
}

void get_seeds() {
    using proto::get::con_get_encode_string;
    // Keyword and argument are joined by a newline and encoded together as one line; the plain
    // newline added afterwards ends the request. Two results joined with + are therefore two
    // requests on one connection.
    auto req = [](std::string_view keyword, std::string_view arg) {
        return con_get_encode_string(std::string(keyword) + "\n" + std::string(arg)) + "\n";
    };
    // The ids match the library of fuzz_get_request: song 1 has its bytes preset there and song 3
    // doesn't, cover 0 has a file and cover 1 has none.
    put("get_request", "song_cached", req("song-file", "1"));
    put("get_request", "song_not_loaded", req("song-file", "+3"));
    put("get_request", "cover", req("cover-bytes", "0") + req("cover-bytes", "1"));
    put("get_request", "cover_bad", req("cover-bytes", "abc"));
    // These two files exist in that target's custom directory. "../secret" in the next seed names
    // a file just outside it, whose text must never turn up in a reply.
    put("get_request", "custom", req("custom-file", "a.txt") + req("custom-file", "sub/b.txt"));
    put("get_request", "custom_refused",
        req("custom-file", "../secret") + req("custom-file", "/etc/passwd"));
    put("get_request", "custom_empty", req("custom-file", "empty"));
    put("get_request", "unknown_then_song", req("hello", "") + req("song-file", "1"));
    // Written by hand instead of through req(), to give the decoder a line with a lone backslash
    // right before its newline.
    put("get_request", "escapes", std::string("a\\\\b\\q\\r\\n\\\n"));
}

void first_line_seeds(const std::vector<std::pair<std::string, Command>>& commands) {
    Bytes cmds;
    for (const auto& [name, cmd] : commands)
        if (name == "pause" || name == "queue_add" || name == "tag_song_flag_set")
            cmds = concat({cmds, load::to_bytes_vec(cmd)});
    put("first_line", "main", concat({text_bytes("main\n"), cmds}));
    // Variants of the first line: spaces and a carriage return around the word here, then no
    // newline at all, and further down a capital letter and an empty line.
    put("first_line", "main_crlf", concat({text_bytes("  main \r\n"), cmds}));
    put("first_line", "main_eof", text_bytes("main"));
    put("first_line", "control", concat({text_bytes("control\n"), cmds}));
    put("first_line", "get",
        "get\n" + proto::get::con_get_encode_string("song-file\n1") + "\n" +
            proto::get::con_get_encode_string("custom-file\na.txt") + "\n");
    put("first_line", "refused", std::string_view("Main\n"));
    put("first_line", "empty_line", std::string_view("\n"));
}

void app_html_seeds(const fs::path& assets) {
    put("app_html", "placeholder", std::string_view("a\\:b"));
    put("app_html", "edge_cases",
        std::string_view("\\:name. x\\\\:id \\b \\:1 \\:title\xc3\xa9 end\\"));
    put("app_html", "mark_at_end", std::string_view("x\\:"));
    std::error_code ec;
    // Without ASSETS_DIR the path is empty and only the three seeds above are written. With the
    // error code, a path that can't be examined counts as no directory instead of throwing.
    if (assets.empty() || !fs::is_directory(assets, ec))
        return;
    for (const auto& entry : fs::directory_iterator(assets, ec)) {
        if (entry.path().extension() != ".html")
            continue;
        auto bytes = load::read_file(entry.path().native());
        // A template that can't be read is skipped, and the others are still added.
        if (bytes.ok())
            put("app_html", entry.path().filename().string(), *bytes);
    }
}

void text_builder_seeds() {
    // Each double backslash is one backslash in the seed, so the first template reads \iCover:0;
    // in its file. The "errors" entry has five digits after \c where "style" has six, and "nested"
    // is two literals that the compiler joins into one.
    const std::vector<std::pair<std::string, std::string>> templates = {
        {"cover", "\\iCover:0;"},
        {"custom_file", "\\iCustomFile:my_image.jpg#"},
        {"tags", "%_word% %>Year=% %=Value%"},
        {"condition", "?\\t#\\t#(no title found)#"},
        {"style", "\\c505050\\s0.5;\\h0.5; \\a - \\A\\n\\d \\D"},
        {"nested",
         "\\t \\s0.5;\\c505050(\\d?%>Genre=%#, %>Genre=%##)\\h0.5;\n?\\a#\\a?\\A# by \\A##"
         "?%>Year=%#\\iCustomFile:covers/%>Year=%.png##"},
        {"errors", "\\cFFFFF"},
        {"trailing_backslash", " leading space\\"},
    };
    for (const auto& [name, text] : templates)
        put("text_builder", name, text);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " OUT_DIR [ASSETS_DIR]\n";
        return 2;
    }
    out_dir = argv[1];
    fs::create_directories(out_dir);
    auto commands = sample_commands();
    command_seeds(commands);
    queue_seeds();
    dbfile_seeds();
    get_seeds();
    first_line_seeds(commands);
    app_html_seeds(argc > 2 ? fs::path(argv[2]) : fs::path());
    text_builder_seeds();
    // Has to wait until all seeds are written, since the sample databases and the saves in
    // dbfile_seeds() use this directory.
    fs::remove_all(fuzz::scratch_dir());
    return 0;
}
