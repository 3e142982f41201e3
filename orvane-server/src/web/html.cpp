/*
 * Loads the page templates, splits them into parts and fills them from the database. from_dir
 * parses the listed files into AppHtml's members; a page function then collects Values and hands
 * them to render, which walks the parts and asks for each placeholder by name. Fragments render
 * smaller templates only when their placeholder is reached, so the database lock has to last until
 * render returns. The queue is drawn by recursion, one node at a time.
 */
#include "web/html.hpp"

#include <algorithm>

#include "load/bytes.hpp"
#include "util/overload.hpp"

namespace orvane::web {

namespace fs = std::filesystem;
using data::Queue;
using data::QueueContent;

// ------------------------------------------------------------------------------------ loading

const std::vector<AppHtml::File>& AppHtml::files() {
    // Pairs a file name with the member that receives its parts. from_dir follows this order, so
    // it also decides which of several bad files is reported. A new template needs both a member
    // and a row here.
    static const std::vector<File> table = {
        {"root.html", &AppHtml::root},
        {"artists.html", &AppHtml::artists},
        {"artists_one.html", &AppHtml::artists_one},
        {"artist-view.html", &AppHtml::artist_view},
        {"albums_one.html", &AppHtml::albums_one},
        {"album-view.html", &AppHtml::album_view},
        {"songs_one.html", &AppHtml::songs_one},
        {"queue.html", &AppHtml::queue},
        {"queue_song.html", &AppHtml::queue_song},
        {"queue_song_current.html", &AppHtml::queue_song_current},
        {"queue_folder.html", &AppHtml::queue_folder},
        {"queue_folder_current.html", &AppHtml::queue_folder_current},
        {"queue_loop.html", &AppHtml::queue_loop},
        {"queue_loop_current.html", &AppHtml::queue_loop_current},
        {"queue_loopinf.html", &AppHtml::queue_loopinf},
        {"queue_loopinf_current.html", &AppHtml::queue_loopinf_current},
        {"queue_random.html", &AppHtml::queue_random},
        {"queue_random_current.html", &AppHtml::queue_random_current},
        {"queue_shuffle.html", &AppHtml::queue_shuffle},
        {"queue_shuffle_current.html", &AppHtml::queue_shuffle_current},
    };
    return table;
}

namespace {

// Templates are small; a larger file is a mistake, not a page.
constexpr std::size_t kMaxTemplateBytes = 16 * 1024 * 1024;

Result<std::string> read_text_file(const fs::path& path) {
    auto fail = [&](Error e) {
        e.message = path.string() + ": " + e.message;
        return e;
    };
    auto bytes = load::read_file(path.string(), kMaxTemplateBytes);
    if (!bytes.ok()) {
        Error e = bytes.take_error();
        // The prefix added here lands after the path, giving "<path>: template <reason>".
        if (e.kind == ErrorKind::TooLarge)
            e.message = "template " + e.message;
        return fail(std::move(e));
    }
    std::string text(bytes->begin(), bytes->end());
    // Checked once for the whole file. parse cuts only next to ASCII characters, so it cannot
    // split a multi-byte character afterwards.
    if (!load::is_valid_utf8(text))
        return fail({ErrorKind::InvalidData, "stream did not contain valid UTF-8", 0});
    return text;
}

bool ascii_letter(char c) {
    // Fixed ranges keep placeholder names independent of the locale, and the bytes of non-ASCII
    // characters never count as letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

Result<AppHtml> AppHtml::from_dir(const fs::path& dir) {
    AppHtml html;
    for (const auto& f : files()) {
        // Returns from from_dir on the first error, so a partly filled AppHtml never reaches the
        // caller.
        ORVANE_TRY_ASSIGN(std::string text, read_text_file(dir / f.name));
        html.*(f.field) = parse(text);
    }
    return html;
}

// A backslash followed by a colon starts a placeholder whose name is the run of ASCII letters
// after it; every other backslash is literal text and escapes nothing.
HtmlParts AppHtml::parse(std::string_view text) {
    // The text a\:id-b becomes plain "a", insert "id", plain "-b": the hyphen is no letter, so it
    // ends the name and starts the next literal run.
    HtmlParts parts;
    std::string buffer;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        // The end is tested before text[i + 1] is read, so a backslash as the last character is
        // kept as text.
        if (c != '\\' || i + 1 == n || text[i + 1] != ':') {
            buffer.push_back(c);
            ++i;
            continue;
        }
        // Pushed even when empty: a template that starts with a placeholder has an empty plain
        // part first.
        parts.push_back(HtmlPart::plain(std::move(buffer)));
        // The buffer was moved from and its content is unspecified until cleared.
        buffer.clear();
        std::size_t start = i + 2;
        // A marker at the very end of the text adds no insert part.
        if (start == n)
            return parts;
        std::size_t end = start;
        while (end < n && ascii_letter(text[end]))
            ++end;
        // Without a letter after the colon the name is empty. No page here sets such a value, so
        // the marker then renders as nothing.
        parts.push_back(HtmlPart::insert(std::string(text.substr(start, end - start))));
        if (end == n)
            return parts;
        i = end;
    }
    if (!buffer.empty())
        parts.push_back(HtmlPart::plain(std::move(buffer)));
    return parts;
}

// ---------------------------------------------------------------------------------- rendering

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input, so the ampersands it writes are not escaped again. Input that
    // is already escaped does get escaped a second time.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

Values& Values::text(std::string_view name, std::string_view value) {
    // Escaped when added, so append can copy text, raw values and fragments alike.
    entries_.push_back({std::string(name), html_escape(value), {}});
    return *this;
}

Values& Values::raw(std::string_view name, std::string value) {
    // The callers in this file pass only numbers and queue paths, which consist of digits and
    // hyphens. Names and titles go through text().
    entries_.push_back({std::string(name), std::move(value), {}});
    return *this;
}

Values& Values::fragment(std::string_view name, std::function<void(std::string&)> produce) {
    // The function runs later, inside render, so whatever it captures by reference must live until
    // then.
    entries_.push_back({std::string(name), {}, std::move(produce)});
    return *this;
}

void Values::append(std::string_view name, std::string& out) {
    for (auto& e : entries_) {
        // The first entry with the name wins; adding the same name again has no effect on the
        // output.
        if (e.name != name)
            continue;
        if (e.produce) {
            // Produced once; a template that repeats the placeholder repeats the same output
            // instead of rendering a whole subtree again per occurrence at every level.
            auto produce = std::move(e.produce);
            // Marks the entry as produced. The function must not add entries to this same Values,
            // since entries_ could reallocate while `e` refers into it; nested templates use a
            // Values of their own.
            e.produce = nullptr;
            produce(e.value);
        }
        out += e.value;
        return;
    }
}

void render(const HtmlParts& parts, Values& values, std::string& out) {
    // Inserted values are not searched for placeholders, so a song title that contains one appears
    // literally.
    for (const auto& part : parts) {
        if (const auto* plain = std::get_if<HtmlPart::Plain>(&part.v))
            out += plain->text;
        else
            values.append(std::get<HtmlPart::Insert>(part.v).name, out);
    }
}

std::string render(const HtmlParts& parts, Values& values) {
    std::string out;
    render(parts, values, out);
    return out;
}

// ------------------------------------------------------------------------------------- queue

namespace {

std::string child_path(const std::string& path, std::size_t index) {
    // The root's child 2 has path "2", and that node's child 0 has "2-0".
    return path.empty() ? std::to_string(index) : path + "-" + std::to_string(index);
}

} // namespace

void build_queue_content_build(const data::Database& db, const AppHtml& html, std::string& out,
                               const Queue& node, const std::string& path, bool current,
                               bool skip_folder) {
    // A disabled node disappears with everything below it, but its siblings keep their positions:
    // if the second of three root entries is disabled, the others are still "0" and "2".
    if (!node.enabled)
        return;
    auto variant = [current](const HtmlParts& plain, const HtmlParts& cur) -> const HtmlParts& {
        return current ? cur : plain;
    };
    std::visit(
        Overload{[&](const QueueContent::Song& s) {
                     const data::Song* song = db.get_song(s.id);
                     // An id without a song record leaves out the entry and the rest of the queue
                     // is still drawn.
                     if (!song)
                         return;
                     Values v;
                     v.text("title", song->title).raw("path", path);
                     render(variant(html.queue_song, html.queue_song_current), v, out);
                 },
                 [&](const QueueContent::Folder& f) {
                     // A child counts as current only if this folder does and the child is at
                     // f.index, so at most one branch of a folder is drawn as current.
                     auto children = [&](std::string& o) {
                         for (std::size_t i = 0; i < f.content.size(); ++i)
                             build_queue_content_build(db, html, o, f.content[i],
                                                       child_path(path, i), current && i == f.index,
                                                       false);
                     };
                     // The root folder, and a folder directly inside a loop, random or shuffle
                     // node, add their children without a frame. The folder still takes a step in
                     // the path: inside a loop at "1" it is "1-0" and its first child is "1-0-0".
                     if (skip_folder || path.empty()) {
                         children(out);
                         return;
                     }
                     Values v;
                     v.fragment("content", children).raw("path", path).text("name", f.name);
                     render(variant(html.queue_folder, html.queue_folder_current), v, out);
                 },
                 [&](const QueueContent::Loop& l) {
                     Values v;
                     v.raw("current", std::to_string(l.done))
                         .raw("total", std::to_string(l.total))
                         .fragment("inner",
                                   [&](std::string& o) {
                                       // The inner node inherits `current` unchanged, as it is the
                                       // loop's only child.
                                       build_queue_content_build(db, html, o, *l.inner,
                                                                 child_path(path, 0), current,
                                                                 true);
                                   })
                         .raw("path", path);
                     // A total of 0 selects the loopinf templates. Both kinds are offered the same
                     // values, "total" included.
                     if (l.total != 0)
                         render(variant(html.queue_loop, html.queue_loop_current), v, out);
                     else
                         render(variant(html.queue_loopinf, html.queue_loopinf_current), v, out);
                 },
                 [&](const QueueContent::Random& r) {
                     // Asked once, before the loop, so the entries are compared with one index. If
                     // there is no index, no entry is drawn as current.
                     auto cur = data::random_current_index(r.content.size());
                     Values v;
                     v.fragment("content", [&](std::string& o) {
                          std::string entry_path = child_path(path, 0);
                          for (std::size_t i = 0; i < r.content.size(); ++i)
                              build_queue_content_build(db, html, o, r.content[i], entry_path,
                                                        current && cur && *cur == i, true);
                      }).raw("path", path);
                     render(variant(html.queue_random, html.queue_random_current), v, out);
                 },
                 [&](const QueueContent::Shuffle& s) {
                     Values v;
                     v.fragment("content", [&](std::string& o) {
                          // As in a loop, the single inner node is child 0 and stays current if
                          // the shuffle node is.
                          build_queue_content_build(db, html, o, *s.inner, child_path(path, 0),
                                                    current, true);
                      }).raw("path", path);
                     render(variant(html.queue_shuffle, html.queue_shuffle_current), v, out);
                 }},
        node.content.v);
}

// ------------------------------------------------------------------------------------- pages

std::string root_page(const AppHtml& html) {
    // With no values, a placeholder in root.html would render as nothing.
    Values none;
    return render(html.root, none);
}

std::string artists_page(const data::Database& db, const AppHtml& html) {
    // Holds pointers into db.artists instead of copies, so they are valid only while the database
    // stays unchanged. Artists with equal names come out in no fixed order, because std::sort is
    // not stable.
    std::vector<const data::Artist*> sorted;
    sorted.reserve(db.artists.size());
    for (const auto& [id, artist] : db.artists)
        sorted.push_back(&artist);
    // std::string compares bytes as unsigned values: UTF-8 byte order, a prefix first.
    std::sort(sorted.begin(), sorted.end(),
              [](const data::Artist* a, const data::Artist* b) { return a->name < b->name; });
    Values v;
    v.fragment("artists", [&](std::string& o) {
        for (const data::Artist* a : sorted) {
            Values one;
            one.raw("id", std::to_string(a->id)).text("name", a->name);
            render(html.artists_one, one, o);
        }
    });
    return render(html.artists, v);
}

std::optional<std::string> artist_page(const data::Database& db, const AppHtml& html,
                                       data::ArtistId id) {
    const data::Artist* artist = db.artists.get(id);
    if (!artist)
        return std::nullopt;
    Values v;
    v.fragment("albums",
               [&](std::string& o) {
                   for (data::AlbumId album_id : artist->albums) {
                       const data::Album* album = db.albums.get(album_id);
                       // An album id the artist lists but the database lacks is skipped; only a
                       // missing artist makes the page nullopt.
                       if (!album)
                           continue;
                       Values one;
                       one.text("name", album->name).raw("id", std::to_string(album->id));
                       render(html.albums_one, one, o);
                   }
               })
        .text("name", artist->name)
        .raw("id", std::to_string(artist->id));
    return render(html.artist_view, v);
}

std::optional<std::string> album_page(const data::Database& db, const AppHtml& html,
                                      data::AlbumId id) {
    const data::Album* album = db.albums.get(id);
    if (!album)
        return std::nullopt;
    // The order of adding values does not matter, since the template decides where they appear.
    // Songs keep the order of album->songs.
    Values v;
    v.fragment("songs",
               [&](std::string& o) {
                   for (data::SongId song_id : album->songs) {
                       const data::Song* song = db.get_song(song_id);
                       if (!song)
                           continue;
                       Values one;
                       one.text("title", song->title).raw("id", std::to_string(song->id));
                       render(html.songs_one, one, o);
                   }
               })
        .text("name", album->name)
        .raw("id", std::to_string(album->id));
    return render(html.album_view, v);
}

std::string queue_page(const data::Database& db, const AppHtml& html) {
    auto title_of = [&](std::optional<data::SongId> id) -> std::string {
        // No song and an id without a record both give an empty title, so the page still renders.
        if (!id)
            return {};
        const data::Song* song = db.get_song(*id);
        return song ? song->title : std::string();
    };
    Values v;
    // The root starts with an empty path and as current, which makes a root folder frameless and
    // numbers its children from "0". The titles are looked up now, the content only in render
    // below.
    v.fragment(
         "content",
         [&](std::string& o) { build_queue_content_build(db, html, o, db.queue, "", true, false); })
        .text("currentTitle", title_of(db.queue.get_current_song()))
        .text("nextTitle", title_of(db.queue.get_next_song()));
    return render(html.queue, v);
}

} // namespace orvane::web
