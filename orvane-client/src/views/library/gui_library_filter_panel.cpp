/*
 * Builds and runs the filter panel, whose buttons and text fields outlive any single call and so
 * work through shared pointers and a task channel instead of pointing at the panel. Handlers edit
 * a filter or flip a flag, raise the shared "changed" flag and, where the rows no longer fit the
 * filter, write a tab number into `requested_tab`. The next draw picks that number up, switches to
 * the tab and replaces its rows with fresh ones from `build_filter`. Filters sit behind a mutex
 * that is held only for the single read or edit.
 */
#include "views/library/gui_library_filter_panel.hpp"

#include <exception>

#include "util/log.hpp"
#include "util/overload.hpp"
#include "views/library/gui_library.hpp"

namespace orvane::client {

namespace {

const Color kGrey{0.5f, 0.5f, 0.5f, 1};
const Color kLight{0.75f, 0.75f, 0.75f, 1};
const Color kWhite{1, 1, 1, 1};
const Vec2 kCentre{0.5f, 0.5f};

GuiElemConfig rect_at(float left, float top, float right, float bottom) {
    return GuiElemConfig(Rect{left, top, right, bottom});
}

// A button at `rect` filled by one centred label.
template <class F>
LabelButton label_button(GuiElemConfig rect, std::string text, Color color, F f) {
    return LabelButton(rect, std::move(f),
                       ElemTuple<Label>(Label(rect_at(0, 0, 1, 1), std::move(text), color,
                                              std::nullopt, kCentre)));
}

// Relies on the label being the first element of the button, as `label_button` builds it.
Label& button_label(LabelButton& b) {
    return std::get<0>(b.inner().items);
}

const char* case_text(bool case_sensitive) {
    return case_sensitive ? "search is case-sensitive!" : "search is case-insensitive";
}
const char* mode_text(bool prefer_start) {
    return prefer_start ? "will prefer matches at the start of a word" : "simple search";
}

// Runs `task` on the browser at its next draw. The browser owns the receiving end, so a send
// fails only if the browser is gone while its own buttons still run: a broken invariant.
void send_task(const BrowserTasks::Sender& tasks, BrowserTask task) {
    if (!tasks.send(std::move(task))) {
        log::raw("[err] the library browser is gone, its filter panel cannot reach it\n");
        std::terminate();
    }
}

// Keeps hint and input in step: the hint shows only while the field is empty. The emptiness test
// has to come first, because the text is moved away on the next line.
void set_field_text(TextField& field, std::string text) {
    field.label_hint.config_mut().enabled = text.empty();
    field.label_input.content.set_text(std::move(text));
}

// Makes a text field bound to one value of one filter node: `path` says which node, `kind` which
// of its values.
TextField filter_field(GuiElemConfig rect, std::string hint, std::string text, SharedFilter filter,
                       data::IndexPath path, FilterField kind, SharedFlag changed) {
    TextField field(rect, std::move(hint), kGrey, kWhite);
    set_field_text(field, std::move(text));
    // The handler owns its path and shared pointers and does not refer to `field`, so the field
    // can be returned and moved into a row without leaving a dangling reference.
    field.on_changed = [filter = std::move(filter), path = std::move(path), kind,
                        changed = std::move(changed)](const std::string& value) {
        // The lock stays held until the handler returns. An edit that `filter_edit_field` answers
        // with false leaves the changed flag alone. No tab is requested either, so the rows are
        // not rebuilt and the field being typed into stays in place.
        auto f = filter->lock();
        if (filter_edit_field(*f, path, kind, value))
            *changed = true;
    };
    return field;
}

} // namespace

// The initializers read `shared_` many times, so it may be moved only at the end; this holds
// because `shared` is the last member declared in the class. The two setting flags are
// dereferenced at once for the first button texts and must not be null.
FilterPanel::FilterPanel(GuiElemConfig config, FilterPanelShared shared_)
    : ContainerElement(config),
      settings_box(
          rect_at(0, 0, 0.4f, 1), true,
          ElemTuple<LabelButton, LabelButton, LabelButton, SettingsRow>(
              label_button(rect_at(0, 0, 1, 1), case_text(*shared_.search_is_case_sensitive), kGrey,
                           [flag = shared_.search_is_case_sensitive,
                            changed = shared_.search_settings_changed](const LabelButton&) {
                               *flag = !*flag;
                               *changed = true;
                               return GuiActions{};
                           }),
              label_button(rect_at(0, 0, 1, 1), mode_text(*shared_.search_prefer_start_matches),
                           kGrey,
                           [flag = shared_.search_prefer_start_matches,
                            changed = shared_.search_settings_changed](const LabelButton&) {
                               *flag = !*flag;
                               *changed = true;
                               return GuiActions{};
                           }),
              label_button(rect_at(0, 0, 1, 1), "deselect all", kGrey,
                           [selected = shared_.selected](const LabelButton&) mutable {
                               // `clear` runs on the captured `selected`, which the lambda may
                               // change only because it is marked `mutable`.
                               selected.clear();
                               return GuiActions{};
                           }),
              SettingsRow(rect_at(0, 0, 1, 1),
                          ElemTuple<LabelButton, LabelButton, LabelButton>(
                              label_button(rect_at(0, 0, 0.5f, 1), "select all", kGrey,
                                           [tasks = shared_.tasks](const LabelButton&) {
                                               // Selecting needs the browser's filtered result,
                                               // which the panel does not hold, so the work is sent
                                               // over as a task. It therefore uses the result and
                                               // selection the browser has when the task runs, not
                                               // those at the click.
                                               send_task(tasks, [](LibraryBrowser& b) {
                                                   select_all(b.selected, b.library_filtered);
                                               });
                                               return GuiActions{};
                                           }),
                              label_button(rect_at(0.55f, 0, 0.75f, 1), "songs", kGrey,
                                           [tasks = shared_.tasks](const LabelButton&) {
                                               send_task(tasks, [](LibraryBrowser& b) {
                                                   select_songs(b.selected, b.library_filtered);
                                               });
                                               return GuiActions{};
                                           }),
                              label_button(rect_at(0.8f, 0, 1, 1), "albums", kGrey,
                                           [tasks = shared_.tasks](const LabelButton&) {
                                               send_task(tasks, [](LibraryBrowser& b) {
                                                   select_albums(b.selected, b.library_filtered);
                                               });
                                               return GuiActions{};
                                           })))),
          {}, 0),
      tabs{ScrollBox<FilterTab>(rect_at(0.4f, 0.1f, 1, 1), true, FilterTab(), {}, 0),
           ScrollBox<FilterTab>(rect_at(0.4f, 0.1f, 1, 1).disabled(), true, FilterTab(), {}, 0),
           ScrollBox<FilterTab>(rect_at(0.4f, 0.1f, 1, 1).disabled(), true, FilterTab(), {}, 0)},
      tab_bar(rect_at(0.4f, 0, 1, 0.1f),
              ElemTuple<LabelButton, LabelButton, LabelButton>(
                  label_button(rect_at(0, 0, 0.33f, 1), "Filter Songs", kGrey,
                               [](const LabelButton&) { return GuiActions{}; }),
                  label_button(rect_at(0.33f, 0, 0.67f, 1), "Filter Albums", kGrey,
                               [](const LabelButton&) { return GuiActions{}; }),
                  label_button(rect_at(0.67f, 0, 1, 1), "Filter Artists", kGrey,
                               [](const LabelButton&) { return GuiActions{}; }))),
      requested_tab(std::make_shared<std::size_t>(0)), shared(std::move(shared_)) {
    // The real tab actions are set here because `requested_tab` is declared after `tab_bar` and
    // does not exist yet while the buttons are being built; until now they carry actions that do
    // nothing.
    auto& [songs, albums, artists] = tab_bar.inner().items;
    LabelButton* buttons[] = {&songs, &albums, &artists};
    for (std::size_t tab = 0; tab < 3; ++tab) {
        // Captures the shared number and not `this`, so a click only leaves a request. The order
        // of `buttons` fixes the numbering: 0 songs, 1 albums, 2 artists, the same as in `tabs`
        // and `shared.filters`.
        buttons[tab]->action = [requested = requested_tab, tab](const LabelButton&) {
            *requested = tab;
            return GuiActions{};
        };
    }
}

// Index 0 is the settings list, 1 to 3 are the tabs shifted by one (2 gives `tabs[1]`, the
// albums), and 4 is the tab bar. Must agree with the 5 returned by `len`.
GuiElem& FilterPanel::at(std::size_t i) {
    switch (i) {
    case 0:
        return settings_box;
    case 1:
    case 2:
    case 3:
        return tabs[i - 1];
    default:
        return tab_bar;
    }
}

// `tab` must be below 3, as the array is indexed without a check; `draw` ensures this by clamping
// the request.
Label& FilterPanel::tab_label(std::size_t tab) {
    auto& [songs, albums, artists] = tab_bar.inner().items;
    LabelButton* buttons[] = {&songs, &albums, &artists};
    return button_label(*buttons[tab]);
}

// The two setting buttons change shared flags; their texts follow the flags here.
void FilterPanel::show_settings() {
    // Positions 0 and 1 are the case and mode buttons in the order the constructor lists them;
    // moving a button there means changing the index here.
    auto& items = settings_box.inner().items;
    Content& case_label = button_label(std::get<0>(items)).content;
    Content& mode_label = button_label(std::get<1>(items)).content;
    // Compares first, so a draw with unchanged settings does not set the text again.
    if (const char* t = case_text(*shared.search_is_case_sensitive); case_label.text != t)
        case_label.set_text(t);
    if (const char* t = mode_text(*shared.search_prefer_start_matches); mode_label.text != t)
        mode_label.set_text(t);
}

void FilterPanel::draw(DrawInfo& info, Canvas&) {
    const float lh = info.line_height;
    // `line_height` starts at 0, so the first draw with a real line height gets in here, and later
    // draws only when the height changes.
    if (lh != line_height) {
        // Every row gets its height here, the settings rows included: they exist from the
        // start, but a list without heights would lay them out 0 pixels high.
        ScrollBoxBase* boxes[] = {&settings_box, &tabs[0], &tabs[1], &tabs[2]};
        for (ScrollBoxBase* box : boxes) {
            box->children_heights.assign(box->children().size(), lh);
            box->default_height = lh;
            box->config_mut().redraw = true;
        }
        line_height = lh;
    }
    show_settings();
    // Takes up a request left by a button. The number starts at 0, so the first draw builds the
    // songs tab without any click.
    if (*requested_tab != kNoTab) {
        // Anything above 2 becomes the artists tab. `kNoTab` is the largest `size_t`, so it has to
        // be ruled out before this clamp or it would count as a request for tab 2.
        const std::size_t r = std::min<std::size_t>(*requested_tab, 2);
        *requested_tab = kNoTab;
        // Hide and grey the old tab before showing the new one: when a button asks for a rebuild
        // of the tab already open, both are the same and it must end up enabled and white.
        tabs[current_tab].config_mut().enabled = false;
        tab_label(current_tab).content.color = kGrey;
        tabs[r].config_mut().enabled = true;
        tab_label(r).content.color = kWhite;
        current_tab = r;
        // Static, so that the pointer below has an empty list to refer to when there is no gui
        // config; the tab then simply has no preset buttons.
        static const std::vector<FilterPreset> kNoPresets;
        const std::vector<FilterPreset>* presets = &kNoPresets;
        if (info.gui_config) {
            const GuiConfig& g = *info.gui_config;
            presets = r == 0   ? &g.filter_presets_song
                      : r == 1 ? &g.filter_presets_album
                               : &g.filter_presets_artist;
        }
        // This destroys the tab's previous buttons and fields together with their handlers. That
        // is why a handler only requests the rebuild: doing it itself would destroy the closure it
        // is running in.
        tabs[r].inner() = build_filter(r, *presets);
        // The row count may have changed, so the heights are laid out anew, one per row: "clear
        // filters", 2 presets and 3 editor rows give 6 entries.
        tabs[r].children_heights.assign(tabs[r].inner().len(), lh);
        tabs[r].config_mut().redraw = true;
    }
}

FilterTab FilterPanel::build_filter(std::size_t tab, const std::vector<FilterPreset>& presets) {
    const SharedFilter& filter = shared.filters[tab];
    std::vector<FilterEditorRow> rows;
    // The lock is a temporary that lasts until the end of this statement. The rows are filled
    // under it, and the widgets are then built from them with the filter unlocked.
    build_filter_editor_rows(*filter->lock(), {}, 0, rows);

    FilterTab out;
    const SharedFlag& changed = shared.search_settings_changed;
    out.buttons.push_back(
        label_button(rect_at(0, 0, 1, 1), "clear filters", kLight,
                     [filter, changed, requested = requested_tab, tab](const LabelButton&) {
                         // Emptying the filter leaves the editor rows with paths to lines that are
                         // gone, so the same tab is requested again to replace them.
                         filter->lock()->lines.clear();
                         *requested = tab;
                         *changed = true;
                         return GuiActions{};
                     }));
    for (const FilterPreset& preset : presets) {
        // The preset's line is copied into the handler, so the button does not depend on `presets`
        // staying alive.
        out.buttons.push_back(label_button(rect_at(0, 0, 1, 1), preset.first, kGrey,
                                           [filter, changed, requested = requested_tab, tab,
                                            line = preset.second](const LabelButton&) {
                                               // Adds to the filter and keeps what is there; two
                                               // clicks add the line twice.
                                               filter->lock()->lines.push_back(line);
                                               *requested = tab;
                                               *changed = true;
                                               return GuiActions{};
                                           }));
    }

    using R = FilterEditorRow;
    // Non-const because the visitor moves strings out of the rows, which are local and not used
    // afterwards. Paths are copied, since a row with several fields needs its path more than once.
    for (R& row : rows) {
        const float x = row.indent;
        auto field = [&](GuiElemConfig rect, std::string hint, std::string text, FilterField kind) {
            return filter_field(rect, std::move(hint), std::move(text), filter, row.path, kind,
                                changed);
        };
        // Serves both tag kinds, which share one widget type. The sign is only for show; `kind` is
        // what makes an edit reach the right sort of node.
        auto tag_line = [&](const char* sign, std::string text, FilterField kind) {
            return FilterLine{FilterLine::TagEq(
                rect_at(x, 0, 1, 1),
                ElemTuple<Label, TextField>(
                    Label(rect_at(0, 0, 0.1f, 1), sign, kWhite, std::nullopt, kCentre),
                    field(rect_at(0.1f, 0, 1, 1), "tag value", std::move(text), kind)))};
        };
        // The visitor has to accept each alternative of the row variant, so a new kind of row does
        // not compile until it has an arm here.
        out.lines.push_back(std::visit(
            Overload{
                [&](R::AndOr& k) {
                    return FilterLine{
                        label_button(rect_at(x, 0, 1, 1), k.and_ ? "AND" : "OR", kWhite,
                                     [filter, changed, requested = requested_tab, tab,
                                      path = row.path](const LabelButton&) {
                                         // The "AND" or "OR" text is fixed when the button is
                                         // built, so a successful toggle asks for a rebuild to
                                         // show the other word. If the toggle reports false,
                                         // nothing is requested and the search is not marked as
                                         // changed.
                                         if (filter_toggle_and(*filter->lock(), path)) {
                                             *requested = tab;
                                             *changed = true;
                                         }
                                         return GuiActions{};
                                     })};
                },
                [&](R::Not&) {
                    return FilterLine{
                        Label(rect_at(x, 0, 1, 1), "NOT", kWhite, std::nullopt, Vec2{0, 0.5f})};
                },
                [&](R::TagEq& k) { return tag_line("=", std::move(k.tag), FilterField::TagEq); },
                [&](R::TagStartsWith& k) {
                    return tag_line(">", std::move(k.prefix), FilterField::TagStartsWith);
                },
                [&](R::TagWithValueInt& k) {
                    // All three fields carry the same path and differ only in `kind`, which
                    // decides whether an edit changes the prefix, the minimum or the maximum. The
                    // numbers are shown as decimal text, and edits come back as text too.
                    return FilterLine{FilterLine::TagWithValueInt(
                        rect_at(x, 0, 1, 1),
                        ElemTuple<Label, TextField, TextField, TextField>(
                            Label(rect_at(0, 0, 0.1f, 1), "..", kWhite, std::nullopt, kCentre),
                            field(rect_at(0.1f, 0, 0.6f, 1), "tag value", std::move(k.prefix),
                                  FilterField::ValueIntPrefix),
                            field(rect_at(0.6f, 0, 0.8f, 1), "min", std::to_string(k.min),
                                  FilterField::ValueIntMin),
                            field(rect_at(0.8f, 0, 1, 1), "max", std::to_string(k.max),
                                  FilterField::ValueIntMax)))};
                },
            },
            row.v));
    }
    return out;
}

} // namespace orvane::client
