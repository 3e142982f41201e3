// Page templates: parsing, loading, rendering, the queue tree and the five pages.
#include <gtest/gtest.h>

#include "web/html.hpp"
#include "web_html_support.hpp"

using orvane::data::Database;
using orvane::data::Queue;
using orvane::test::TempDir;
using orvane::test::write_file;
using orvane::web::AppHtml;
using orvane::web::HtmlPart;
using orvane::web::HtmlParts;
using orvane::web::Values;

namespace {

HtmlPart P(std::string s) {
    return HtmlPart::plain(std::move(s));
}
HtmlPart I(std::string s) {
    return HtmlPart::insert(std::move(s));
}

// Turns the parts into one string, P(...) for plain text and I(...) for a placeholder name, so two
// lists can be compared and a mismatch can be read in the test output.
std::string show(const HtmlParts& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (auto* plain = std::get_if<HtmlPart::Plain>(&p.v))
            out += "P(" + plain->text + ")";
        else
            out += "I(" + std::get<HtmlPart::Insert>(p.v).name + ")";
    }
    return out;
}

} // namespace

TEST(WebTemplates, ParsesPlaceholders) {
    struct Case {
        std::string text;
        HtmlParts parts;
    };
    // A placeholder is a backslash and a colon followed by a name of ASCII letters; "_", "-", "1"
    // or an accented letter ends the name and goes on as text. The text before a placeholder
    // becomes a part even when it is empty. A marker at the very end gives no insert, but one
    // before a non-letter gives an insert with an empty name, so "\\:1" becomes P(""), I(""),
    // P("1"). Of two backslashes before a colon, the first stays text.
    const Case cases[] = {
        {"a\\:b", {P("a"), I("b")}},
        {"\\:", {P("")}},
        {"x\\:", {P("x")}},
        {"\\:name.", {P(""), I("name"), P(".")}},
        {"\\:1", {P(""), I(""), P("1")}},
        {"\\\\:id", {P("\\"), I("id")}},
        {"\\b", {P("\\b")}},
        {"end\\", {P("end\\")}},
        {"\\:name\xC3\xA9t\xC3\xA9", {P(""), I("name"), P("\xC3\xA9t\xC3\xA9")}},
        {"", {}},
        {"plain text", {P("plain text")}},
        {"\\:a\\:b", {P(""), I("a"), P(""), I("b")}},
        {"<a href=\"/x/\\:id\">\\:name</a>",
         {P("<a href=\"/x/"), I("id"), P("\">"), I("name"), P("</a>")}},
        {"\\:under_score", {P(""), I("under"), P("_score")}},
        {"\\:dash-ed", {P(""), I("dash"), P("-ed")}},
        {"\\:a\\", {P(""), I("a"), P("\\")}},
        {"\\:\\:x", {P(""), I(""), P(""), I("x")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(AppHtml::parse(c.text)), show(c.parts)) << c.text;
}

// Names match with their exact case, so Title finds nothing although title is set. A name without
// a value renders as nothing and raises no error.
TEST(WebTemplates, RendersValuesByExactName) {
    auto parts = AppHtml::parse("<b>\\:title</b>|\\:Title|\\:path|\\:missing|\\:n");
    Values v;
    // text() escapes the five HTML special characters, while raw() inserts its string unchanged
    // and so suits ids, paths and finished markup.
    v.text("title", "Fish & <Chips> \"q\" 'a'").raw("path", "1-2").raw("n", "<i>raw</i>");
    EXPECT_EQ(orvane::web::render(parts, v),
              "<b>Fish &amp; &lt;Chips&gt; &quot;q&quot; &#39;a&#39;</b>||1-2||<i>raw</i>");
    Values none;
    EXPECT_EQ(orvane::web::render(AppHtml::parse(""), none), "");
}

TEST(WebTemplates, FragmentIsProducedOnceAndRepeatedAtEveryOccurrence) {
    auto parts = AppHtml::parse("[\\:content][\\:content]");
    int produced = 0;
    Values v;
    // The callback appends to the string it is given. It runs when its name is first needed, and
    // the result is reused for the second placeholder, so an expensive subtree is built once.
    v.fragment("content", [&](std::string& out) {
        ++produced;
        out += "kids";
    });
    // Nothing in the template asks for this name, so running the callback at all is a failure.
    v.fragment("unused", [&](std::string&) { ADD_FAILURE() << "produced without its name"; });
    EXPECT_EQ(orvane::web::render(parts, v), "[kids][kids]");
    EXPECT_EQ(produced, 1);
}

TEST(WebTemplates, LoadsAllFilesInOrderAndReportsTheFirstFailure) {
    TempDir dir;
    orvane::test::write_compact_templates(dir.path());
    auto ok = AppHtml::from_dir(dir.path());
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(show(ok->root), "P(ROOT)");
    EXPECT_EQ(show(ok->queue_loopinf_current),
              "P(I()I(path)P( )I(current)P(/)I(total)P([)I(inner)P(]))");
    EXPECT_EQ(AppHtml::files().size(), 20u);

    // Two files missing: the one earlier in the table is reported.
    std::filesystem::remove(dir / "queue_shuffle.html");
    std::filesystem::remove(dir / "queue_folder.html");
    auto missing = AppHtml::from_dir(dir.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              (dir / "queue_folder.html").string() + ": No such file or directory (errno 2)");

    orvane::test::write_compact_templates(dir.path());
    write_file(dir / "songs_one.html", "bad \xFF byte");
    auto bad = AppHtml::from_dir(dir.path());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message,
              (dir / "songs_one.html").string() + ": stream did not contain valid UTF-8");

    std::filesystem::remove(dir / "songs_one.html");
    std::filesystem::create_directory(dir / "songs_one.html");
    auto directory = AppHtml::from_dir(dir.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_NE(directory.error().message.find("Is a directory"), std::string::npos);
}

// Rendering drops an unknown name silently, so a misspelt placeholder in an asset would merely
// leave a gap in the page. Comparing the names with fixed sets makes such a slip visible.
TEST(WebTemplates, RepositoryAssetsLoadWithTheirPlaceholders) {
    auto html = AppHtml::from_dir(orvane::test::source_dir() / "assets");
    ASSERT_TRUE(html.ok()) << html.error().message;
    // Collects the placeholder names of one template. A name that is used twice counts once, and
    // plain text is ignored.
    auto names = [](const HtmlParts& parts) {
        std::set<std::string> out;
        for (const auto& p : parts)
            if (auto* ins = std::get_if<HtmlPart::Insert>(&p.v))
                out.insert(ins->name);
        return out;
    };
    using S = std::set<std::string>;
    EXPECT_EQ(names(html->root), S{}); // the page itself has no values
    EXPECT_EQ(names(html->artists), S{"artists"});
    EXPECT_EQ(names(html->artists_one), (S{"id", "name"}));
    EXPECT_EQ(names(html->artist_view), (S{"albums", "id", "name"}));
    EXPECT_EQ(names(html->albums_one), (S{"id", "name"}));
    EXPECT_EQ(names(html->album_view), (S{"songs", "id", "name"}));
    EXPECT_EQ(names(html->songs_one), (S{"id", "title"}));
    EXPECT_EQ(names(html->queue), (S{"content", "currentTitle", "nextTitle"}));
    // The current and the ordinary variant of a queue template must use the same names, because
    // they differ in look and not in the values they show.
    for (auto* t : {&html->queue_song, &html->queue_song_current})
        EXPECT_EQ(names(*t), (S{"path", "title"}));
    for (auto* t : {&html->queue_folder, &html->queue_folder_current})
        EXPECT_EQ(names(*t), (S{"content", "name", "path"}));
    for (auto* t : {&html->queue_loop, &html->queue_loop_current})
        EXPECT_EQ(names(*t), (S{"current", "inner", "path", "total"}));
    for (auto* t : {&html->queue_loopinf, &html->queue_loopinf_current}) // total is always 0
        EXPECT_EQ(names(*t), (S{"current", "inner", "path"}));
    for (auto* t : {&html->queue_random, &html->queue_random_current, &html->queue_shuffle,
                    &html->queue_shuffle_current})
        EXPECT_EQ(names(*t), (S{"content", "path"}));
}

// --------------------------------------------------------------------------------- the queue

namespace {

struct QueueFixture {
    // The directories do not exist and need not, since these tests keep the database in memory.
    // Song ids are handed out from 0, so ids[i] belongs to the i-th title, and "<E>" is there to
    // check escaping.
    QueueFixture() : db(Database::new_empty_in_dir("/nonexistent-db", "/nonexistent-lib")) {
        html = orvane::test::compact_templates();
        for (const char* t : {"A", "B", "C", "D", "<E>"}) {
            orvane::data::Song s;
            s.title = t;
            ids.push_back(db.add_song_new(s));
        }
    }
    // out starts with "pre:" so that the result shows the builder appending to the string and
    // leaving what was there before.
    std::string build(const Queue& node, const std::string& path = "", bool current = true,
                      bool skip_folder = false) {
        std::string out = "pre:";
        orvane::web::build_queue_content_build(db, *html, out, node, path, current, skip_folder);
        return out;
    }
    // Makes a queue node for the i-th title of the fixture; at() throws when the index is outside
    // the five songs.
    Queue song(int i) { return Queue::song(ids.at(static_cast<std::size_t>(i))); }
    Database db;
    std::shared_ptr<const AppHtml> html;
    std::vector<orvane::data::SongId> ids;
};

} // namespace

TEST(WebQueueTree, RendersEveryKindWithPathsAndCurrentMarks) {
    QueueFixture f;
    // Takes the node by value, so the caller's node stays as it was.
    auto disabled = [](Queue q) {
        q.enabled = false;
        return q;
    };
    struct Case {
        const char* what;
        Queue root;
        std::string html;
    };
    std::vector<Case> cases;
    cases.push_back({"root folder: no folder template, current index 1",
                     Queue::folder({f.song(0), f.song(1)}, "", 1), "pre:s(0 A)S(1 B)"});
    // The loop is child 2 of the root, its inner folder is child 0 of the loop, and the songs are
    // 0 and 1 in that folder, hence 2-0-0 and 2-0-1. The root stands at index 0, so nothing in the
    // loop is marked.
    cases.push_back({"loop at root position 2 with an inner folder",
                     Queue::folder({f.song(0), f.song(1),
                                    Queue::loop(Queue::folder({f.song(2), f.song(3)}, "in"), 3, 1)},
                                   "", 0),
                     "pre:S(0 A)s(1 B)l(2 1/3[s(2-0-0 C)s(2-0-1 D)])"});
    cases.push_back({"current loop passes its current flag to the inner folder",
                     Queue::folder({Queue::loop(Queue::folder({f.song(2), f.song(3)}, "", 1), 2)}),
                     "pre:L(0 0/2[s(0-0-0 C)S(0-0-1 D)])"});
    // Paths count the disabled entries too. C is the second song shown but keeps the path 2, so
    // the path still names the right node in the queue.
    cases.push_back({"disabled song keeps its index for the sibling after it",
                     Queue::folder({f.song(0), disabled(f.song(1)), f.song(2)}, "", 2),
                     "pre:s(0 A)S(2 C)"});
    cases.push_back({"disabled folder hides everything below it",
                     Queue::folder({disabled(Queue::folder({f.song(0)}, "x")), f.song(1)}),
                     "pre:s(1 B)"});
    cases.push_back(
        {"nested folder uses the folder template, its name escaped",
         Queue::folder({f.song(0), Queue::folder({f.song(1), f.song(2)}, "a&b", 1)}, "", 1),
         "pre:s(0 A)F(1 a&amp;b[s(1-0 B)S(1-1 C)])"});
    // The inner folder has its own index 0, but a mark needs every node above to be current as
    // well, and here the root stands at 1.
    cases.push_back({"folder that is not current marks nothing below it",
                     Queue::folder({Queue::folder({f.song(1)}, "n"), f.song(0)}, "", 1),
                     "pre:f(0 n[s(0-0 B)])S(1 A)"});
    // With three entries the marked index is 3 - 2 = 1; a single entry has none before it and is
    // marked itself, as the next case shows.
    cases.push_back({"current random with three entries marks the second-to-last",
                     Queue::folder({Queue::random({f.song(0), f.song(1), f.song(2)})}),
                     "pre:R(0[s(0-0 A)S(0-0 B)s(0-0 C)])"});
    cases.push_back({"current random with one entry marks it",
                     Queue::folder({Queue::random({f.song(3)})}), "pre:R(0[S(0-0 D)])"});
    cases.push_back({"random that is not current marks none",
                     Queue::folder({f.song(0), Queue::random({f.song(1), f.song(2)})}),
                     "pre:S(0 A)r(1[s(1-0 B)s(1-0 C)])"});
    // The folder template is left out but its level stays in the path: random 0, entry 0, song 0
    // gives 0-0-0.
    cases.push_back({"random entries that are folders skip the folder template",
                     Queue::folder({Queue::random({Queue::folder({f.song(0)}, "q")})}),
                     "pre:R(0[S(0-0-0 A)])"});
    // A total of 0 means that the loop has no end, and this selects the other template; the 4 is
    // the number of rounds done.
    cases.push_back({"endless loop uses the loopinf templates",
                     Queue::folder({Queue::loop(f.song(0), 0, 4)}), "pre:I(0 4/0[S(0-0 A)])"});
    cases.push_back({"shuffle renders its inner folder without a folder template",
                     Queue::folder({Queue::shuffle(Queue::folder({f.song(0), f.song(1)}, "s", 1))}),
                     "pre:H(0[s(0-0-0 A)S(0-0-1 B)])"});
    // The index stands on the missing song, and the mark does not move on: B keeps the path 1 and
    // is not marked.
    cases.push_back({"song that names no song renders nothing",
                     Queue::folder({Queue::song(999), f.song(1)}, "", 0), "pre:s(1 B)"});
    cases.push_back({"title with HTML special characters is escaped", Queue::folder({f.song(4)}),
                     "pre:S(0 &lt;E&gt;)"});
    // The root has an empty path, so nothing stands between "L(" and the space. Its child is then
    // "0" and not "-0": no separator follows an empty path.
    cases.push_back({"root that is a loop gives its inner node the path 0",
                     Queue::loop(Queue::folder({f.song(0), f.song(1)}), 2),
                     "pre:L( 0/2[S(0-0 A)s(0-1 B)])"});
    for (auto& c : cases)
        EXPECT_EQ(f.build(c.root), c.html) << c.what;
}

TEST(WebQueueTree, SkipFolderAndPathArguments) {
    QueueFixture f;
    auto folder = Queue::folder({f.song(0), f.song(1)}, "name", 0);
    EXPECT_EQ(f.build(folder, "3", true, false), "pre:F(3 name[S(3-0 A)s(3-1 B)])");
    EXPECT_EQ(f.build(folder, "3", false, false), "pre:f(3 name[s(3-0 A)s(3-1 B)])");
    // Skipping drops the folder's own template only; the children still get 3 as the start of
    // their paths, and their marks.
    EXPECT_EQ(f.build(folder, "3", true, true), "pre:S(3-0 A)s(3-1 B)");
    // A song uses the given path as it is and adds no index of its own.
    EXPECT_EQ(f.build(f.song(2), "7-1", false, false), "pre:s(7-1 C)");
}

TEST(WebQueueTree, RepeatedContentPlaceholderRepeatsTheChildren) {
    TempDir dir;
    orvane::test::write_compact_templates(dir.path());
    // Replaces one template of the compact set with a version that names content twice; the
    // children must come out the same both times.
    write_file(dir / "queue_folder.html", "f<\\:content|\\:content>");
    auto html = AppHtml::from_dir(dir.path());
    ASSERT_TRUE(html.ok());
    QueueFixture f;
    std::string out;
    orvane::web::build_queue_content_build(f.db, *html, out, Queue::folder({f.song(0)}, "x", 0),
                                           "1", false, false);
    EXPECT_EQ(out, "f<s(1-0 A)|s(1-0 A)>");
}

// ------------------------------------------------------------------------------------- pages

TEST(WebPages, ArtistsAreSortedByNameBytes) {
    Database db = Database::new_empty_in_dir("/nonexistent-db", "/nonexistent-lib");
    // Added in an order that is not sorted, so a page that merely followed the ids would fail.
    for (const char* name : {"b", "A", "\xC3\xA9t\xC3\xA9", "Ab", "B", "a", "<x>"}) {
        orvane::data::Artist a;
        a.name = name;
        db.add_artist_new(a);
    }
    auto html = orvane::test::compact_templates();
    // Looks up the id given to a name, so the expected text does not rely on how ids are assigned.
    // The names differ, so the first match is the only one; "?" makes a missing name stand out.
    auto id_of = [&](const std::string& name) {
        for (const auto& [id, a] : db.artists)
            if (a.name == name)
                return std::to_string(id);
        return std::string("?");
    };
    std::string expected = "X[";
    // The order is by byte value: "<" is 3C, "A" is 41, "a" is 61 and the first byte of "é" is C3.
    // All capitals therefore come before the small letters, and "A" comes before the longer "Ab".
    for (const char* name : {"<x>", "A", "Ab", "B", "a", "b", "\xC3\xA9t\xC3\xA9"}) {
        expected += "x(" + id_of(name) + " " + orvane::web::html_escape(name) + ")";
    }
    expected += "]";
    EXPECT_EQ(orvane::web::artists_page(db, *html), expected);

    // Without artists the page is still rendered, with an empty list in its frame.
    Database empty = Database::new_empty_in_dir("/nonexistent-db", "/nonexistent-lib");
    EXPECT_EQ(orvane::web::artists_page(empty, *html), "X[]");
}

TEST(WebPages, ArtistAndAlbumPagesSkipMissingRecords) {
    Database db = Database::new_empty_in_dir("/nonexistent-db", "/nonexistent-lib");
    auto lib = orvane::test::fill_library(db);
    // The dangling id comes last in the artist's albums but first in the album's songs, which
    // shows that a missing record is passed over and does not end the list.
    db.artists.get(lib.abba)->albums.push_back(777); // names no album
    db.albums.get(lib.gold)->songs.insert(db.albums.get(lib.gold)->songs.begin(), 888);
    auto html = orvane::test::compact_templates();

    auto abba = orvane::web::artist_page(db, *html, lib.abba);
    ASSERT_TRUE(abba);
    auto n = [](auto id) { return std::to_string(id); };
    EXPECT_EQ(*abba, "V(" + n(lib.abba) + " ABBA[a(" + n(lib.gold) + " Gold &amp; &lt;More&gt;)a(" +
                         n(lib.empty) + " Empty)])");
    auto gold = orvane::web::album_page(db, *html, lib.gold);
    ASSERT_TRUE(gold);
    EXPECT_EQ(*gold, "W(" + n(lib.gold) + " Gold &amp; &lt;More&gt;[t(" + n(lib.one) + " One)t(" +
                         n(lib.two) + " Two)t(" + n(lib.three) + " Three)])");
    // An album without songs is a page with an empty list, while an unknown id gives nullopt, so a
    // caller can tell the two apart.
    EXPECT_EQ(orvane::web::album_page(db, *html, lib.empty), "W(" + n(lib.empty) + " Empty[])");
    EXPECT_EQ(orvane::web::artist_page(db, *html, 999), std::nullopt);
    EXPECT_EQ(orvane::web::album_page(db, *html, 999), std::nullopt);
}

TEST(WebPages, QueuePageShowsCurrentAndNextTitles) {
    QueueFixture f;
    // The compact template prints the current title, the next title and the tree, divided by "|".
    // With index 1 these are "<E>", escaped, and C.
    f.db.queue = Queue::folder({f.song(0), f.song(4), f.song(2)}, "", 1);
    EXPECT_EQ(orvane::web::queue_page(f.db, *f.html), "&lt;E&gt;|C|s(0 A)S(1 &lt;E&gt;)s(2 C)");
    // The queue has an entry, but its song is not in the database, so both titles and the tree
    // come out empty, just as they do for the new root below.
    f.db.queue = Queue::folder({Queue::song(999)}, "", 0);
    EXPECT_EQ(orvane::web::queue_page(f.db, *f.html), "||");
    f.db.queue = Queue::new_root();
    EXPECT_EQ(orvane::web::queue_page(f.db, *f.html), "||");
    EXPECT_EQ(orvane::web::root_page(*f.html), "ROOT");
}
