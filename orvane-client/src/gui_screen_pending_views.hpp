// TEMPORARY, removed when the settings panel and the idle display land: the
// members of those views that the root screen reads and writes, so that the screen's layout,
// animations and keys can be built and tested before them. They draw nothing.
#pragma once

#include <optional>
#include <string>

#include "gui_base.hpp"
#include "gui_button.hpp"
#include "gui_text.hpp"

namespace orvane::client {

class Settings final : public GuiElem {
public:
    Settings(GuiElemConfig config, bool, float, double) : config_(config) {}
    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return {}; }
    void set_power_saver_text(std::string text) { power_saver_text = std::move(text); }
    std::optional<double> idle_timeout() {
        if (idle_time <= 0)
            return std::nullopt;
        return idle_time * idle_time;
    }
    double idle_time = 7.745966692414834;
    std::string power_saver_text = "Off";

private:
    GuiElemConfig config_;
};

class IdleDisplay final : public GuiElem, private GuiElemChildren {
public:
    explicit IdleDisplay(GuiElemConfig config, Clock::time_point = Clock::now())
        : back_button(GuiElemConfig(Rect{0, 0, 0, 0}).disabled(),
                      [](const auto&) {
                          GuiActions out;
                          out.push_back(GuiAction::EndIdle{true});
                          return out;
                      },
                      ElemTuple<Label>(Label(GuiElemConfig(Rect{0, 0, 1, 1}), "Back",
                                             Color{0.5f, 0.5f, 0.5f, 1}, std::nullopt,
                                             Vec2{0.5f, 0.5f}))),
          config_(config) {}
    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return iter(); }
    Button<ElemTuple<Label>> back_button;
    float idle_mode = 0;

private:
    std::size_t len() override { return 1; }
    GuiElem& at(std::size_t) override { return back_button; }
    GuiElemConfig config_;
};

} // namespace orvane::client
