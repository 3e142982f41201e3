// The idle display: the full-screen view that rises over the main view while music plays and
// no input arrives. It shows the playing song's cover, beside it an image of the song's artist
// (a custom file named after the artist), the three idle texts of the configuration and a
// "Back" button. The root screen owns it, moves it, writes idle_mode and enables the button.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "data/ids.hpp"
#include "gui_advanced_label.hpp"
#include "gui_anim.hpp"
#include "gui_base.hpp"
#include "gui_button.hpp"
#include "gui_text.hpp"
#include "platform/window/image.hpp"

namespace orvane::client {

// The song at the queue's current position as last seen, and its cover (the song's own, else
// its album's, else its artist's). The queue is looked at again only when `update_pending`
// is set: after a library or queue change, and on every frame while the cover loads.
// TODO: the status bar follows the playing song the same way (CurrentInfo); once it is in,
// the idle display uses it too, and the playback buttons (PlayPause, sharing `fav_flag`)
// join the children at (1 - f, 0.86)-(1, 0.94), f = min(0.5, 4 * 0.08 * H / W).
struct IdleCurrentSong {
    struct Absent {};
    struct Loading {
        data::CoverId id = 0;
    };
    struct Done {
        data::CoverId id = 0;
        std::optional<platform::window::SharedTexture> image; // none: loading failed
    };
    using Cover = std::variant<Absent, Loading, Done>;

    std::optional<data::SongId> current_song;
    Cover current_cover = Absent{};
    bool update_pending = true;
    // Set here when the song or the cover changed; the owner clears them after acting.
    bool new_song = false;
    bool new_cover = false;

    void update(DrawInfo& info, Canvas& canvas);
    // The cover's texture once loaded.
    const platform::window::SharedTexture* cover_image() const;

private:
    void set_absent();
};

class IdleDisplay final : public GuiElem, private GuiElemChildren {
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

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override;
    void updated_library() override {
        current.update_pending = true;
        texts_changed = true;
    }
    void updated_queue() override { current.update_pending = true; }

    // The custom file showing an artist: its name, "." and the extension of its first tag
    // "ImageExt=<extension>"; none without such a tag or with an empty extension.
    static std::optional<std::string> artist_image_path(const data::Artist& artist);

    IdleCurrentSong current;
    std::optional<ArtistImage> artist_image;
    Button<ElemTuple<Label>> back_button;  // placed and enabled by the root screen
    AnimationController cover_anim;        // the cover's width-to-height ratio
    AnimationController artist_image_anim; // the artist image's
    bool is_fav = false;
    // The current song carries the tag "Fav"; shared with the playback buttons.
    std::shared_ptr<bool> fav_flag = std::make_shared<bool>(false);
    AdvancedLabel top_label;
    AdvancedLabel side1_label;
    AdvancedLabel side2_label;
    float idle_mode = 0; // 0..1, written by the root screen
    bool texts_changed = false;

private:
    std::size_t len() override { return 4; }
    GuiElem& at(std::size_t i) override;
    void song_changed(DrawInfo& info);
    void follow_artist(DrawInfo& info, const data::Song* song);
    void resolve_artist_image(DrawInfo& info, Canvas& canvas);

    GuiElemConfig config_;
};

} // namespace orvane::client
