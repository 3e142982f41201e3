/*
 * Builds the settings rows inside a scroll box and turns what the user changes into GUI actions.
 * The sliders report in different ways: line height and scroll sensitivity emit actions from the
 * callback that makes their label text, while opacity raises a flag that Settings::draw reads and
 * clears. The idle time slider only shows its text here, and idle_timeout_for converts its value.
 * Settings::draw also sets the row heights, trying again on later draws until the scroll box has
 * all seven.
 */
#include "views/gui_settings.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/gui.hpp" // upward: the lines slider sets the Gui's scroll multiplier
#include "views/gui_actions.hpp"

namespace orvane::client {

namespace {

const Color kWhite{1, 1, 1, 1};

GuiElemConfig rect_at(float l, float t, float r, float b) {
    return GuiElemConfig(Rect{l, t, r, b});
}

// snprintf is bounded by the buffer, so a very large value is cut to 63 characters instead of
// overrunning it. fixed(2.345, 1) gives "2.3".
std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

SettingsButton text_button(Rect pos, std::string text, SettingsButton::Action action) {
    return SettingsButton(GuiElemConfig(pos), std::move(action),
                          ElemTuple<Label>(Label(rect_at(0, 0, 1, 1), std::move(text), kWhite,
                                                 std::nullopt, Vec2{0.5f, 0.5f})));
}

// The label ends at 0.33, where labeled_slider lets the slider begin; change the two together.
SliderRow slider_row(std::string text, float align_x, Slider slider) {
    return SliderRow(rect_at(0, 0, 1, 1),
                     ElemTuple<Label, Slider>(Label(rect_at(0, 0, 0.33f, 1), std::move(text),
                                                    kWhite, std::nullopt, Vec2{align_x, 0.5f}),
                                              std::move(slider)));
}

Slider labeled_slider(double min, double max, double val, Slider::LabelText label) {
    return Slider::new_labeled(rect_at(0.33f, 0, 1, 1), min, max, val, std::move(label));
}

// Switches the label between "On" and "Off" (the automatic "On due to ..." counts as on) and
// asks for the matching mode.
GuiActions toggle_power_saver(const PowerSaverButton& button) {
    // The label is reached through a pointer, which is why its text can change although the button
    // is const.
    Label& label = *button.inner().label;
    const std::string& text = label.content.text;
    // Two characters are needed to tell "On" from "Off". `text` refers to the label's own string,
    // so this must be worked out before set_text overwrites it.
    const bool on = text.size() > 1 && text.compare(0, 2, "On") == 0;
    label.content.set_text(on ? "Off" : "On");
    GuiActions out;
    out.emplace_back(GuiAction::SetLowPerformance{!on});
    return out;
}

} // namespace

std::string idle_time_text(double value) {
    // Written as a negation so that NaN, like zero and negative values, ends here and never
    // reaches the integer conversion.
    if (!(value > 0))
        return "no timeout";
    // The slider holds the square root of the seconds, which gives short times finer steps: 1 is 1
    // second, 10 is 100 seconds ("1m 40s"), 60 is 3600 ("1h").
    const double squared = value * value;
    // The slider ends at 60, an hour; a larger value set from outside still gives a text.
    const std::uint64_t s =
        squared < 1e18 ? static_cast<std::uint64_t>(squared) : 1000000000000000000u;
    const std::uint64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
    std::string text;
    if (s >= 3600)
        text += std::to_string(h) + "h ";
    // Zero minutes are written only when an hour is followed by stray seconds: 3603 seconds give
    // "1h 0m", not a bare "1h".
    if (m != 0 || (h != 0 && sec != 0))
        text += std::to_string(m) + "m ";
    // Seconds appear only below ten minutes: 625 seconds read "10m". A value such as 0.5 squares
    // to less than a second and still gives "0s".
    if (h == 0 && m < 10 && (sec != 0 || m == 0))
        text += std::to_string(sec) + "s";
    // The hour and minute parts each end in a space, which is left over when nothing follows.
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

SettingsContent::SettingsContent(bool power_saver_on, float line_height_now, double scroll_factor)
    : back_button(text_button(Rect{0.75f, 0, 1, 1}, "Back",
                              [](const SettingsButton&) {
                                  GuiActions out;
                                  out.emplace_back(GuiAction::OpenSettings{false});
                                  return out;
                              })),
      opacity(slider_row(
          "Settings panel opacity", 0.9f,
          labeled_slider(0, 1, 1,
                         [](const Slider& s, DrawInfo&) { return fixed(s.val * 100, 0) + "%"; }))),
      power_saver(
          rect_at(0, 0, 1, 1),
          ElemTuple<Label, PowerSaverButton>(
              Label(rect_at(0, 0, 0.33f, 1), "Power Saver", kWhite, std::nullopt, Vec2{1.0f, 0.5f}),
              PowerSaverButton(
                  rect_at(0.75f, 0, 1, 1), toggle_power_saver,
                  SharedLabelChild(Label(rect_at(0, 0, 1, 1), power_saver_on ? "On" : "Off", kWhite,
                                         std::nullopt, Vec2{0.5f, 0.5f}))))),
      line_height(slider_row(
          "Line Height / Text Size", 0.9f,
          labeled_slider(16, 80, line_height_now,
                         // While the slider is held its text is made every frame; a new line
                         // height lays out every element again, so it goes out only when it
                         // differs from the one last asked for.
                         [sent = line_height_now](const Slider& s, DrawInfo& info) mutable {
                             // Compared as float, the type the starting height came in, so an
                             // untouched slider sends nothing: float to double and back is exact.
                             const auto h = static_cast<float>(s.val);
                             if (h != sent) {
                                 sent = h;
                                 info.actions.emplace_back(GuiAction::SetLineHeight{h});
                             }
                             return "line height: " + fixed(s.val, 0);
                         }))),
      scroll_sensitivity(slider_row("Scroll Sensitivity", 0.9f,
                                    labeled_slider(0, 12, scroll_factor,
                                                   [](const Slider& s, DrawInfo& info) {
                                                       // Copied into the action by value, because the
                                                       // action runs later and must not refer to the
                                                       // slider.
                                                       const double factor = s.val;
                                                       info.actions.emplace_back(
                                                           GuiAction::Do{[factor](Gui& gui) {
                                                               gui.scroll_lines_multiplier = factor;
                                                           }});
                                                       return fixed(factor, 1);
                                                   }))),
      idle_time(slider_row(
          "Idle time", 0.9f,
          labeled_slider(0, 60, std::sqrt(60.0),
                         [](const Slider& s, DrawInfo&) { return idle_time_text(s.val); }))),
      save_button(text_button(Rect{0, 0, 1, 1}, "Server: Save Changes", [](const SettingsButton&) {
          GuiActions out;
          out.emplace_back(send_command(proto::Command{proto::Command::Save{}}));
          return out;
      })) {}

// The order matters to Settings::draw, which gives index 0, the back button, a row of double
// height.
GuiElem& SettingsContent::at(std::size_t i) {
    switch (i) {
    case 0:
        return back_button;
    case 1:
        return opacity;
    case 2:
        return power_saver;
    case 3:
        return line_height;
    case 4:
        return scroll_sensitivity;
    case 5:
        return idle_time;
    default:
        return save_button;
    }
}

Settings::Settings(GuiElemConfig config, bool power_saver, float line_height, double scroll_factor)
    : ContainerElement(config),
      content(rect_at(0, 0, 1, 1), true, SettingsContent(power_saver, line_height, scroll_factor),
              {}, 0),
      background(rect_at(0, 0, 1, 1), ElemList{}, Color{0, 0, 0, 1}) {
    // Makes the first draw set the row heights.
    config_.redraw = true;
    // Creates slot 0, which draw checks for opacity changes. It starts false because the slider's
    // initial 1 already matches the opaque background.
    opacity_slider().val_changed_subs.push_back(false);
}

// Uses the same rule as idle_time_text, so the text and the timeout agree: 10 gives 100 seconds,
// while zero, negative values and NaN give no timeout.
std::optional<double> Settings::idle_timeout_for(double slider_value) {
    if (!(slider_value > 0))
        return std::nullopt;
    return slider_value * slider_value;
}

GuiElem& Settings::at(std::size_t i) {
    if (i == 0)
        return content;
    return background;
}

void Settings::draw(DrawInfo& info, Canvas&) {
    Slider& opacity = opacity_slider();
    if (!opacity.val_changed_subs.empty() && opacity.val_changed_subs[0]) {
        opacity.val_changed_subs[0] = false;
        // The slider runs from 0 to 1, so its value serves directly as the alpha.
        background.background = Color{0, 0, 0, static_cast<float>(opacity.val)};
    }
    if (config_.redraw) {
        config_.redraw = false;
        // Passed on to the scroll box, so that it lays out again with the heights set below.
        content.config_mut().redraw = true;
        // The scroll box pads its heights to the rows during its own draw, after this one.
        if (content.children_heights.size() == 7) {
            const float line = info.line_height;
            // With a line height of 20 the back row is 40 high and the other six are 20 each.
            // Heights are written only while the redraw flag is set, so a new line height takes
            // effect here through that flag.
            content.children_heights[0] = 2 * line;
            for (std::size_t i = 1; i < 7; ++i)
                content.children_heights[i] = line;
        } else {
            // Raises the flag again so that the next draw retries; without this the rows would
            // never get their heights.
            config_.redraw = true;
        }
    }
}

} // namespace orvane::client
