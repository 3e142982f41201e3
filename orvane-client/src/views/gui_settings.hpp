// The settings panel: a scrollable column of rows that slides up over the main view. Its
// values last until the client ends; nothing is written to a file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/gui_base.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_slider.hpp"
#include "toolkit/gui_text.hpp"

namespace orvane::client {

// A button's one label, held through a shared pointer so that the button's action, which sees
// the button read-only, can still switch the label's text.
class SharedLabelChild final : public GuiElemChildren {
public:
    explicit SharedLabelChild(Label shown) : label(std::make_shared<Label>(std::move(shown))) {}
    std::size_t len() override { return 1; }
    GuiElem& at(std::size_t) override { return *label; }

    std::shared_ptr<Label> label;
};

using SettingsButton = Button<ElemTuple<Label>>;
using PowerSaverButton = Button<SharedLabelChild>;
// A label at the left third and a slider over the rest.
using SliderRow = Panel<ElemTuple<Label, Slider>>;
using PowerSaverRow = Panel<ElemTuple<Label, PowerSaverButton>>;

// The seven rows, top to bottom.
class SettingsContent final : public GuiElemChildren {
public:
    SettingsContent(bool power_saver, float line_height, double scroll_factor);

    std::size_t len() override { return 7; }
    GuiElem& at(std::size_t i) override;

    SettingsButton back_button;
    SliderRow opacity;
    PowerSaverRow power_saver;
    SliderRow line_height;
    SliderRow scroll_sensitivity;
    SliderRow idle_time;
    SettingsButton save_button;
};

class Settings final : public ContainerElement {
public:
    // The root screen passes power saving off, the GUI's line height and its lines multiplier.
    Settings(GuiElemConfig config, bool power_saver, float line_height, double scroll_factor);

    void draw(DrawInfo& info, Canvas& canvas) override;

    SettingsContent& rows() { return content.inner(); }
    Slider& opacity_slider() { return std::get<1>(rows().opacity.inner().items); }
    Slider& line_height_slider() { return std::get<1>(rows().line_height.inner().items); }
    Slider& scroll_sensitivity_slider() {
        return std::get<1>(rows().scroll_sensitivity.inner().items);
    }
    Slider& idle_time_slider() { return std::get<1>(rows().idle_time.inner().items); }
    PowerSaverButton& power_saver_button() { return std::get<1>(rows().power_saver.inner().items); }
    Label& power_saver_label() { return *power_saver_button().inner().label; }

    // What the window shows when it switches low-performance mode on by itself.
    void set_power_saver_text(std::string text) {
        power_saver_label().content.set_text(std::move(text));
    }

    // The idle timeout the idle-time slider stands for, in seconds: its value squared; none at 0.
    std::optional<double> idle_timeout() { return idle_timeout_for(idle_time_slider().val); }
    static std::optional<double> idle_timeout_for(double slider_value);

    ScrollBox<SettingsContent> content;
    Panel<> background; // below the rows; its alpha follows the opacity slider

private:
    std::size_t len() override { return 2; }
    GuiElem& at(std::size_t i) override;
};

// The idle-time slider's text for a value v (an idle time of v * v seconds): "no timeout",
// or hours, minutes and seconds such as "1m 40s".
std::string idle_time_text(double value);

} // namespace orvane::client
