// FilterPanel: the panel that slides open below the library browser's search fields. On the
// left the search settings and selection buttons; on the right three tabs that edit the song,
// album and artist filters, with the configured presets.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "toolkit/gui_base.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_text.hpp"
#include "toolkit/gui_text_field.hpp"
#include "toolkit/once_function.hpp"
#include "util/channel.hpp"
#include "util/mutex.hpp"
#include "views/library/gui_library_filter.hpp"
#include "views/library/gui_library_selected.hpp"
#include "views/view_config.hpp"

namespace orvane::client {

class LibraryBrowser;

// A one-shot operation on the browser, sent by the panel's buttons and run at its next draw.
using BrowserTask = OnceFunction<void(LibraryBrowser&)>;
using BrowserTasks = Channel<BrowserTask>;

// A filter shared by the browser and the panel's buttons and fields.
using SharedFilter = std::shared_ptr<Mutex<Filter>>;

using LabelButton = Button<ElemTuple<Label>>;

// One editor row of a filter tab.
struct FilterLine {
    using AndOr = LabelButton;
    using Not = Label;
    using TagEq = Panel<ElemTuple<Label, TextField>>;
    using TagStartsWith = Panel<ElemTuple<Label, TextField>>;
    using TagWithValueInt = Panel<ElemTuple<Label, TextField, TextField, TextField>>;
    // TagEq and TagStartsWith have the same elements; the label ("=" or ">") tells them apart.
    std::variant<AndOr, Not, TagEq, TagWithValueInt> v;

    GuiElem& elem() {
        return std::visit([](auto& e) -> GuiElem& { return e; }, v);
    }
};

// The rows of one tab: "clear filters", one button per preset, then the editor rows.
class FilterTab final : public GuiElemChildren {
public:
    std::size_t len() override { return buttons.size() + lines.size(); }
    GuiElem& at(std::size_t i) override {
        return i < buttons.size() ? static_cast<GuiElem&>(buttons[i])
                                  : lines[i - buttons.size()].elem();
    }

    std::vector<LabelButton> buttons;
    std::vector<FilterLine> lines;
};

// What the panel shares with the browser.
struct FilterPanelShared {
    SharedFlag search_settings_changed;
    SharedFlag search_is_case_sensitive;
    SharedFlag search_prefer_start_matches;
    std::array<SharedFilter, 3> filters; // songs, albums, artists
    Selected selected;
    BrowserTasks::Sender tasks;
};

class FilterPanel final : public ContainerElement {
public:
    static constexpr std::size_t kNoTab = std::numeric_limits<std::size_t>::max();

    FilterPanel(GuiElemConfig config, FilterPanelShared shared);

    void draw(DrawInfo& info, Canvas& canvas) override;

    // The rows of tab `tab` (0 songs, 1 albums, 2 artists) for its filter as it is now.
    FilterTab build_filter(std::size_t tab, const std::vector<FilterPreset>& presets);

    using SettingsRow = Panel<ElemTuple<LabelButton, LabelButton, LabelButton>>;
    ScrollBox<ElemTuple<LabelButton, LabelButton, LabelButton, SettingsRow>> settings_box;
    std::array<ScrollBox<FilterTab>, 3> tabs; // songs, albums, artists
    Panel<ElemTuple<LabelButton, LabelButton, LabelButton>> tab_bar;
    std::size_t current_tab = 0;
    std::shared_ptr<std::size_t> requested_tab;
    float line_height = 0;
    FilterPanelShared shared;

private:
    std::size_t len() override { return 5; }
    GuiElem& at(std::size_t i) override;
    Label& tab_label(std::size_t tab);
    void show_settings();
};

} // namespace orvane::client
