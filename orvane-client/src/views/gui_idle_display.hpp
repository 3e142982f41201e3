// The idle display: the full-screen view that rises over the main view while music plays and
// no input arrives. It shows the playing song's cover, beside it an image of the song's artist
// (a custom file named after the artist), the three idle texts of the configuration, the
// playback buttons and a "Back" button. The root screen owns it, moves it, writes idle_mode and
// enables the button.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "data/ids.hpp"
#include "platform/window/image.hpp"
#include "toolkit/gui_advanced_label.hpp"
#include "toolkit/gui_anim.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_text.hpp"
#include "views/gui_playback.hpp"
#include "views/gui_playpause.hpp"

namespace orvane::client {

class IdleDisplay final : public ContainerElement {
public:
    // The artist's image: loading (none) or loaded (the image, none when loading failed).
    struct ArtistImageFile {
        std::string path;
        std::optional<std::optional<platform::window::SharedTexture>> image;
    };
    struct ArtistImage {
        data::ArtistId artist = 0;
        std::optional<ArtistImageFile> file; // none: the artist has no image
    };

    explicit IdleDisplay(GuiElemConfig config, Clock::time_point now = Clock::now());

    void draw(DrawInfo& info, Canvas& canvas) override;
    void updated_library() override {
        current.update_pending = true;
        texts_changed = true;
    }
    void updated_queue() override { current.update_pending = true; }

    // The custom file showing an artist: its name, "." and the extension of its first tag
    // "ImageExt=<extension>"; none without such a tag or with an empty extension.
    static std::optional<std::string> artist_image_path(const data::Artist& artist);

    CurrentInfo current;
    std::optional<ArtistImage> artist_image;
    Button<ElemTuple<Label>> back_button;  // placed and enabled by the root screen
    AnimationController cover_anim;        // the cover's width-to-height ratio
    AnimationController artist_image_anim; // the artist image's
    bool is_fav = false;
    // The current song carries the tag "Fav"; shown by the playback buttons' heart.
    std::shared_ptr<bool> fav_flag = std::make_shared<bool>(false);
    AdvancedLabel top_label;
    AdvancedLabel side1_label;
    AdvancedLabel side2_label;
    PlayPause play_pause; // placed by draw against the right edge
    float idle_mode = 0;  // 0..1, written by the root screen
    bool texts_changed = false;

private:
    std::size_t len() override { return 5; }
    GuiElem& at(std::size_t i) override;
    void song_changed(DrawInfo& info);
    void follow_artist(DrawInfo& info, const data::Song* song);
    void resolve_artist_image(DrawInfo& info, Canvas& canvas);
};

} // namespace orvane::client
