// Tag filters: which tag lists pass, the built-in presets, paths into nested filters, the
// editor rows and the edits of the editor's buttons and fields.
#include <gtest/gtest.h>

#include "app/gui_config.hpp"
#include "views/library/gui_library_filter.hpp"

namespace orvane::client {
namespace {

using F = FilterType;

F tag_eq(std::string s) {
    return F{F::TagEq{std::move(s)}};
}
F starts(std::string s) {
    return F{F::TagStartsWith{std::move(s)}};
}
// Both bounds are inclusive: a range of 1990 to 1990 accepts "Year=1990". The text after the
// prefix must be a number as a whole, so "Year=1995a" fails even though it begins with one in
// range.
F value_int(std::string prefix, std::int32_t min, std::int32_t max) {
    return F{F::TagWithValueInt{std::move(prefix), min, max}};
}
F nested(std::vector<F> lines, bool and_ = true) {
    return F{F::Nested{Filter{std::move(lines), and_}}};
}
// The flag joins the lines inside the NOT, and the result is inverted afterwards. With no lines
// the inner filter passes, so the NOT rejects whatever tags it gets, even an empty list.
F negated(std::vector<F> lines, bool and_ = true) {
    return F{F::Not{Filter{std::move(lines), and_}}};
}

TEST(FilterType, PassesTable) {
    struct Case {
        const char* what;
        F line;
        Tags tags;
        bool passes;
    };
    // For the tag lines, one matching tag is enough to pass. A failing row with several tags
    // therefore checks each of them at once: if any of "T=+-1", "T=-+1" or "T=++1" were read as a
    // number, the row would pass and the test would fail.
    const std::vector<Case> cases = {
        {"equal tag", tag_eq("Fav"), {"Year=1999", "Fav"}, true},
        {"equality is byte for byte", tag_eq("Fav"), {"fav", "Fav "}, false},
        {"starts with", starts("Genre="), {"Genre=Rock"}, true},
        {"starts with needs the start", starts("Rock"), {"Genre=Rock"}, false},
        {"empty prefix starts every tag", starts(""), {"x"}, true},
        {"no tags fail eq", tag_eq(""), {}, false},
        {"no tags fail starts", starts(""), {}, false},
        {"no tags fail value", value_int("", 0, 10), {}, false},
        {"value in range", value_int("Year=", 1990, 2000), {"Year=1995"}, true},
        {"value at both ends", value_int("Year=", 1990, 1990), {"Year=1990"}, true},
        {"value below", value_int("Year=", 1990, 2000), {"Year=1989"}, false},
        {"value above", value_int("Year=", 1990, 2000), {"Year=2001"}, false},
        {"letter after the number", value_int("Year=", 1990, 2000), {"Year=1995a"}, false},
        {"space before the number", value_int("Year=", 1990, 2000), {"Year= 1995"}, false},
        {"plus sign", value_int("Year=", 1990, 2000), {"Year=+1995"}, true},
        {"minus sign", value_int("T=", -10, -5), {"T=-7"}, true},
        {"two signs", value_int("T=", -10, 10), {"T=+-1", "T=-+1", "T=++1"}, false},
        {"sign alone", value_int("T=", -10, 10), {"T=+", "T=-", "T="}, false},
        {"beyond 32 bits", value_int("T=", INT32_MIN, INT32_MAX), {"T=2147483648"}, false},
        {"32-bit limits", value_int("T=", INT32_MIN, INT32_MIN), {"T=-2147483648"}, true},
        {"below 32 bits", value_int("T=", INT32_MIN, INT32_MAX), {"T=-2147483649"}, false},
        {"empty prefix: whole tag a number", value_int("", 1, 5), {"Year=3", "3"}, true},
        {"empty prefix: not a number", value_int("", 1, 5), {"Year=3"}, false},
        {"some tag of many", value_int("Year=", 1990, 2000), {"Year=1970", "Year=1999"}, true},
        {"nested AND", nested({tag_eq("a"), tag_eq("b")}), {"a", "b"}, true},
        {"nested AND missing one", nested({tag_eq("a"), tag_eq("b")}), {"a"}, false},
        {"nested OR", nested({tag_eq("a"), tag_eq("b")}, false), {"b"}, true},
        {"nested without lines", nested({}), {}, true},
        {"not", negated({tag_eq("a")}), {"b"}, true},
        {"not of a passing filter", negated({tag_eq("a")}), {"a"}, false},
        {"not without lines rejects", negated({}), {"a"}, false},
        {"not without lines rejects no tags", negated({}), {}, false},
    };
    // The description is streamed into the failure message because every row shares this one
    // assertion, which would otherwise not say which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(c.line.passes(c.tags), c.passes) << c.what;
}

TEST(Filter, CombinesLinesWithAndOrOr) {
    Filter none;
    EXPECT_TRUE(none.passes({}));
    // Each line looks through the whole tag list by itself, so "a" and "b" may be satisfied by
    // different tags. Under AND, dropping either tag fails the filter.
    Filter both{{tag_eq("a"), tag_eq("b")}, true};
    EXPECT_TRUE(both.passes({"a", "b"}));
    EXPECT_FALSE(both.passes({"a"}));
    Filter either{{tag_eq("a"), tag_eq("b")}, false};
    EXPECT_TRUE(either.passes({"b"}));
    EXPECT_FALSE(either.passes({"c"}));
    // A NOT with no lines rejects everything at its level, even under OR with nothing else.
    Filter only_empty_not{{negated({})}, false};
    // The inner filter has no lines and passes "x", the NOT turns that into a rejection, and OR
    // has no other line that could still accept.
    EXPECT_FALSE(only_empty_not.passes({"x"}));
}

TEST(Filter, BuiltinYearPresetOnSongTags) {
    const auto presets = builtin_filter_presets();
    // This has to be an assertion that stops the test, since the lines below index the list. The
    // order matters too: presets are picked by position here and in the editor test that appends
    // one.
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].first, "Fav");
    EXPECT_EQ(presets[1].first, "Year");
    // A preset holds a single line, not a whole filter, so it is wrapped in a one-line filter
    // before it is tested.
    Filter year{{presets[1].second}, true};
    EXPECT_TRUE(year.passes({"Genre=Rock", "Year=1990"}));
    EXPECT_TRUE(year.passes({"Year=2000"}));
    EXPECT_TRUE(year.passes({"Year=+1995"}));
    EXPECT_FALSE(year.passes({"Year=1995x"}));
    EXPECT_FALSE(year.passes({"Year= 1995"}));
    EXPECT_FALSE(year.passes({"Year=1989"}));
    Filter fav{{presets[0].second}, true};
    EXPECT_TRUE(fav.passes({"Fav"}));
    EXPECT_FALSE(fav.passes({"Favourite"}));
}

// Each index in a path picks a line at the current level, and the next index continues inside the
// filter that line holds. The result is empty when an index is out of range or when a line without
// a filter would have to be entered.
TEST(Filter, GetMutFollowsPathsIntoNestedAndNegatedFilters) {
    Filter root{{tag_eq("a"), nested({starts("b"), negated({tag_eq("c")})}), tag_eq("d")}, true};
    auto self = root.get_mut({});
    ASSERT_TRUE(self);
    // Comparing addresses proves that the caller gets the root itself and not a copy, so a change
    // made through the pointer reaches the tree. The empty path yields a filter pointer, while a
    // path to a tag line yields a line pointer.
    EXPECT_EQ(std::get<Filter*>(*self), &root);

    auto line = root.get_mut({2});
    ASSERT_TRUE(line);
    EXPECT_EQ(*std::get<FilterType*>(*line), tag_eq("d"));

    auto deep = root.get_mut({1, 1, 0});
    ASSERT_TRUE(deep);
    EXPECT_EQ(*std::get<FilterType*>(*deep), tag_eq("c"));

    EXPECT_FALSE(root.get_mut({3}));       // out of range
    EXPECT_FALSE(root.get_mut({0, 0}));    // a TagEq holds no filter
    EXPECT_FALSE(root.get_mut({1, 5}));    // out of range inside
    EXPECT_FALSE(root.get_mut({1, 1, 1})); // out of range deeper

    EXPECT_EQ(root.filter_at({}), &root);
    // Here the path ends on the NOT, and the lookup gives the filter held inside it, at its
    // address in the tree. A path to a tag line gives null, as the last check shows.
    EXPECT_EQ(root.filter_at({1, 1}),
              &std::get<F::Not>(std::get<F::Nested>(root.lines[1].v).filter.lines[1].v).filter);
    EXPECT_EQ(root.filter_at({0}), nullptr);
}

TEST(FilterEditor, RowsFollowTheTreeWithIndents) {
    Filter root{{tag_eq("Fav"), negated({starts("Genre="), value_int("Year=", 1990, 2000)}, false),
                 nested({tag_eq("x")})},
                true};
    std::vector<FilterEditorRow> rows;
    build_filter_editor_rows(root, {}, 0, rows);
    using R = FilterEditorRow;
    // The seven rows are the root's AND/OR, "Fav", the NOT, the NOT's own AND/OR, "Genre=",
    // "Year=" and "x". Later checks index up to 6, so a wrong count must stop the test here.
    ASSERT_EQ(rows.size(), 7u);
    // AND/OR of the root, at the root's own indent.
    ASSERT_TRUE(std::holds_alternative<R::AndOr>(rows[0].v));
    EXPECT_TRUE(std::get<R::AndOr>(rows[0].v).and_);
    EXPECT_EQ(rows[0].path, data::IndexPath{});
    EXPECT_FLOAT_EQ(rows[0].indent, 0);
    // The root's lines one step in.
    EXPECT_EQ(std::get<R::TagEq>(rows[1].v).tag, "Fav");
    EXPECT_EQ(rows[1].path, data::IndexPath{0});
    EXPECT_FLOAT_EQ(rows[1].indent, 0.05f);
    ASSERT_TRUE(std::holds_alternative<R::Not>(rows[2].v));
    EXPECT_EQ(rows[2].path, data::IndexPath{1});
    EXPECT_FLOAT_EQ(rows[2].indent, 0.05f);
    // The NOT's filter: its own AND/OR (OR) at the NOT's indent, its lines further in.
    EXPECT_FALSE(std::get<R::AndOr>(rows[3].v).and_);
    // This row shares its path with the NOT row above it, so a path alone does not identify a row;
    // its kind is needed as well. Toggling AND/OR at this path reaches the NOT's inner filter.
    EXPECT_EQ(rows[3].path, data::IndexPath{1});
    EXPECT_FLOAT_EQ(rows[3].indent, 0.05f);
    EXPECT_EQ(std::get<R::TagStartsWith>(rows[4].v).prefix, "Genre=");
    EXPECT_EQ(rows[4].path, (data::IndexPath{1, 0}));
    EXPECT_FLOAT_EQ(rows[4].indent, 0.1f);
    const auto& years = std::get<R::TagWithValueInt>(rows[5].v);
    EXPECT_EQ(years.prefix, "Year=");
    EXPECT_EQ(years.min, 1990);
    EXPECT_EQ(years.max, 2000);
    EXPECT_EQ(rows[5].path, (data::IndexPath{1, 1}));
    // A Nested line has no row of its own; its single line needs no AND/OR.
    EXPECT_EQ(std::get<R::TagEq>(rows[6].v).tag, "x");
    EXPECT_EQ(rows[6].path, (data::IndexPath{2, 0}));
    // Indent grows by 0.05 per level even through a nested line that shows no row: 0.05 for the
    // root's lines plus 0.05 for the lines inside gives 0.1.
    EXPECT_FLOAT_EQ(rows[6].indent, 0.1f);
}

TEST(FilterEditor, AndOrRowAppearsWithTheSecondLine) {
    Filter filter;
    filter.lines.push_back(tag_eq("Fav"));
    std::vector<FilterEditorRow> rows;
    build_filter_editor_rows(filter, {}, 0, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FilterEditorRow::TagEq>(rows[0].v));

    filter.lines.push_back(builtin_filter_presets()[1].second); // a preset appended
    // Emptied first so that the count below covers this build alone: one AND/OR row plus two lines
    // makes three.
    rows.clear();
    build_filter_editor_rows(filter, {}, 0, rows);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<FilterEditorRow::AndOr>(rows[0].v));
    EXPECT_TRUE(std::get<FilterEditorRow::AndOr>(rows[0].v).and_);
}

TEST(FilterEditor, ToggleAndAtPaths) {
    Filter root{{tag_eq("a"), negated({tag_eq("b"), tag_eq("c")})}, true};
    EXPECT_TRUE(filter_toggle_and(root, {}));
    EXPECT_FALSE(root.and_);
    EXPECT_TRUE(filter_toggle_and(root, {1}));
    EXPECT_FALSE(std::get<F::Not>(root.lines[1].v).filter.and_);
    // A full copy, compared after the refused calls, shows that returning false also means that
    // nothing in the tree was touched.
    const Filter before = root;
    EXPECT_FALSE(filter_toggle_and(root, {0})); // a TagEq has no AND/OR
    EXPECT_FALSE(filter_toggle_and(root, {7}));
    EXPECT_EQ(root, before);
}

TEST(FilterEditor, FieldEditsChangeOnlyTheirOwnKindOfLine) {
    Filter root{{tag_eq("a"), starts("b"), value_int("Year=", 1990, 2000)}, true};
    EXPECT_TRUE(filter_edit_field(root, {0}, FilterField::TagEq, "Fav"));
    EXPECT_EQ(root.lines[0], tag_eq("Fav"));
    EXPECT_TRUE(filter_edit_field(root, {1}, FilterField::TagStartsWith, "Genre="));
    EXPECT_EQ(root.lines[1], starts("Genre="));
    EXPECT_TRUE(filter_edit_field(root, {2}, FilterField::ValueIntPrefix, "Date="));
    // Replacing the prefix leaves the range of the same line as it was.
    EXPECT_EQ(root.lines[2], value_int("Date=", 1990, 2000));

    const Filter before = root;
    // A field of another kind, a path that leads nowhere, or the root itself change nothing.
    EXPECT_FALSE(filter_edit_field(root, {0}, FilterField::TagStartsWith, "x"));
    // "5" would be a valid minimum, so the refusal comes from the kind of line at this path and
    // not from the text.
    EXPECT_FALSE(filter_edit_field(root, {1}, FilterField::ValueIntMin, "5"));
    EXPECT_FALSE(filter_edit_field(root, {9}, FilterField::TagEq, "x"));
    EXPECT_FALSE(filter_edit_field(root, {}, FilterField::TagEq, "x"));
    EXPECT_EQ(root, before);
}

// The rows share one filter and build on each other, so their order matters. The minimum goes from
// 1990 to 1985, then 7, then -12, and a refused text must leave the value set by the last accepted
// one.
TEST(FilterEditor, MinAndMaxTakeOnlySigned32BitNumbers) {
    Filter root{{value_int("Year=", 1990, 2000)}, true};
    struct Case {
        const char* text;
        bool taken;
        std::int32_t min_after;
    };
    const std::vector<Case> cases = {
        {"19a5", false, 1990}, {"", false, 1990},           {"1985", true, 1985},
        {"+7", true, 7},       {"-12", true, -12},          {"- 1", false, -12},
        {"1 ", false, -12},    {"99999999999", false, -12},
    };
    for (const Case& c : cases) {
        // The edit has to run before the minimum is read, because the next check looks at what
        // this call left behind.
        EXPECT_EQ(filter_edit_field(root, {0}, FilterField::ValueIntMin, c.text), c.taken)
            << c.text;
        EXPECT_EQ(std::get<F::TagWithValueInt>(root.lines[0].v).min, c.min_after) << c.text;
    }
    // The largest 32-bit value is still accepted, whereas "99999999999" in the table is refused
    // for being too large.
    EXPECT_TRUE(filter_edit_field(root, {0}, FilterField::ValueIntMax, "2147483647"));
    EXPECT_EQ(std::get<F::TagWithValueInt>(root.lines[0].v).max, INT32_MAX);
}

} // namespace
} // namespace orvane::client
