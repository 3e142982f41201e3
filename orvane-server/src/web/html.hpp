// The web interface's page templates: 20 files of the assets directory, each split into literal
// text and named placeholders ("\:name"), and the pages rendered from them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/database.hpp"
#include "util/result.hpp"

namespace orvane::web {

struct HtmlPart {
    struct Plain {
        std::string text;
        bool operator==(const Plain&) const = default;
    };
    struct Insert {
        std::string name;
        bool operator==(const Insert&) const = default;
    };
    std::variant<Plain, Insert> v;

    static HtmlPart plain(std::string text) { return {Plain{std::move(text)}}; }
    static HtmlPart insert(std::string name) { return {Insert{std::move(name)}}; }
    bool operator==(const HtmlPart&) const = default;
};

using HtmlParts = std::vector<HtmlPart>;

struct AppHtml {
    HtmlParts root;
    HtmlParts artists;
    HtmlParts artists_one;
    HtmlParts artist_view;
    HtmlParts albums_one;
    HtmlParts album_view;
    HtmlParts songs_one;
    HtmlParts queue;
    HtmlParts queue_song;
    HtmlParts queue_song_current;
    HtmlParts queue_folder;
    HtmlParts queue_folder_current;
    HtmlParts queue_loop;
    HtmlParts queue_loop_current;
    HtmlParts queue_loopinf;
    HtmlParts queue_loopinf_current;
    HtmlParts queue_random;
    HtmlParts queue_random_current;
    HtmlParts queue_shuffle;
    HtmlParts queue_shuffle_current;

    struct File {
        const char* name;
        HtmlParts AppHtml::*field;
    };
    // The template files in loading order.
    static const std::vector<File>& files();

    // Reads and parses every file of `dir`; the first file that is missing, unreadable or not
    // UTF-8 ends loading with its error ("<path>: <reason>").
    static Result<AppHtml> from_dir(const std::filesystem::path& dir);
    // Never fails: every text is a template.
    static HtmlParts parse(std::string_view text);
};

// The ampersand, angle brackets and both quotes as character references.
std::string html_escape(std::string_view text);

// The named values of one rendering. Text values are escaped; raw values and fragments are
// inserted as they are. A fragment is produced the first time its name occurs, and every
// further occurrence repeats that output.
class Values {
public:
    Values& text(std::string_view name, std::string_view value);
    Values& raw(std::string_view name, std::string value);
    Values& fragment(std::string_view name, std::function<void(std::string&)> produce);

    // Appends the value of `name`, or nothing when there is none.
    void append(std::string_view name, std::string& out);

private:
    struct Entry {
        std::string name;
        std::string value;
        std::function<void(std::string&)> produce; // empty once produced
    };
    std::vector<Entry> entries_;
};

// Appends the parts in order, placeholders replaced by their values (names are case-sensitive).
void render(const HtmlParts& parts, Values& values, std::string& out);
std::string render(const HtmlParts& parts, Values& values);

// Appends one queue node and everything below it. `path` is the node's web queue path
// (decimal positions joined by "-", empty for the root); the caller holds the database lock.
void build_queue_content_build(const data::Database& db, const AppHtml& html, std::string& out,
                               const data::Queue& node, const std::string& path, bool current,
                               bool skip_folder);

// --- the five pages; all but the root page are rendered under the database lock ---
std::string root_page(const AppHtml& html);
std::string artists_page(const data::Database& db, const AppHtml& html);
// Nullopt when no record has the id.
std::optional<std::string> artist_page(const data::Database& db, const AppHtml& html,
                                       data::ArtistId id);
std::optional<std::string> album_page(const data::Database& db, const AppHtml& html,
                                      data::AlbumId id);
std::string queue_page(const data::Database& db, const AppHtml& html);

} // namespace orvane::web
