// The configuration file: its default contents written and read back, and every exit path of
// the start-up step, run as a child process with its own XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/gui_config.hpp"
#include "test_support.hpp"

namespace orvane::client {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempDir;

const fs::path kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Templates that all parse.
const std::string kTexts = "[text]\nstatus_bar = '\\t'\nidle_top = '\\A'\nidle_side1 = ''\n"
                           "idle_side2 = ''\n";

const std::string kUnclosed = "Unclosed %: Syntax is %<mode><search>%, where <mode> is _, >, "
                              "or =.";

class ConfigStartup : public ::testing::Test {
protected:
    fs::path config_file() const { return xdg() / "orvane-client" / "config_gui.toml"; }
    fs::path xdg() const { return tmp.path() / "xdg" / "config"; }

    void write_config(const std::string& contents) const {
        fs::create_directories(config_file().parent_path());
        test::write_file(config_file(), contents);
    }

    ProcessResult run(std::map<std::string, std::string> env = {}) const {
        env.emplace("XDG_CONFIG_HOME", xdg().string());
        test::ProcessOptions options;
        options.env = std::move(env);
        return test::run_process({ORVANE_CONFIG_PROBE}, options);
    }

    // The quoted file path as the messages show it.
    std::string quoted_path() const { return "\"" + config_file().string() + "\""; }

    void require_font() const {
        if (!fs::exists(kFont))
            GTEST_SKIP() << "no font at " << kFont;
    }

    std::string font_line() const { return "font = '" + kFont.string() + "'\n"; }

    TempDir tmp;
};

TEST_F(ConfigStartup, MissingFileWritesTheDefaultThenAsksForAFont) {
    auto first = run();
    EXPECT_EQ(first.exit_code, 25);
    EXPECT_EQ(first.err, "[exit] no config file found at " + quoted_path() +
                             ": No such file or directory (errno 2)\n"
                             "[info] created a default config file.\n");
    EXPECT_EQ(test::read_file(config_file()), std::string(kDefaultConfigGui));

    // font = '' cannot be read; the templates of the default all parse.
    auto second = run();
    EXPECT_EQ(second.exit_code, 30);
    EXPECT_EQ(second.err, "[toml] couldn't read font file\n[toml] required: font = <string>\n");
    EXPECT_EQ(test::read_file(config_file()), std::string(kDefaultConfigGui));
}

TEST_F(ConfigStartup, DefaultFileWithAFontStarts) {
    require_font();
    std::string contents = std::string(kDefaultConfigGui);
    contents.replace(0, std::string("font = ''\n").size(), font_line());
    write_config(contents);
    auto r = run();
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "line_height=32 scroll_pixels_multiplier=1 scroll_lines_multiplier=3 "
                     "scroll_pages_multiplier=0.75\n"
                     "parts=9,14,0,0 presets=2,2,2\n");
}

TEST_F(ConfigStartup, FailedDefaultWriteStillExits25) {
    // A dangling link: reading finds no file, and creating through it fails.
    fs::create_directories(config_file().parent_path());
    fs::create_symlink(tmp.path() / "missing-dir" / "target", config_file());
    auto r = run();
    EXPECT_EQ(r.exit_code, 25);
    EXPECT_EQ(r.err, "[exit] no config file found at " + quoted_path() +
                         ": No such file or directory (errno 2)\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "missing-dir"));
}

TEST_F(ConfigStartup, UnreadableFilesAreLeftAlone) {
    // A directory in the file's place.
    fs::create_directories(config_file());
    auto dir = run();
    EXPECT_EQ(dir.exit_code, 25);
    EXPECT_EQ(dir.err,
              "[exit] no config file found at " + quoted_path() + ": Is a directory (errno 21)\n");
    EXPECT_TRUE(fs::is_directory(config_file()));
    fs::remove(config_file());

    // Not UTF-8.
    const std::string latin1 = "font = 'caf\xE9'\n" + kTexts;
    write_config(latin1);
    auto bad = run();
    EXPECT_EQ(bad.exit_code, 25);
    EXPECT_EQ(bad.err, "[exit] no config file found at " + quoted_path() +
                           ": stream did not contain valid UTF-8\n");
    EXPECT_EQ(test::read_file(config_file()), latin1);
    fs::remove(config_file());

    // A device that never ends is refused instead of filling the memory.
    fs::create_symlink("/dev/zero", config_file());
    auto endless = run();
    EXPECT_EQ(endless.exit_code, 25);
    EXPECT_EQ(endless.err,
              "[exit] no config file found at " + quoted_path() + ": not a regular file\n");
    EXPECT_TRUE(fs::is_symlink(config_file()));
    fs::remove(config_file());

    // A file beyond the bound is not read.
    write_config("");
    fs::resize_file(config_file(), 17u << 20);
    auto huge = run();
    EXPECT_EQ(huge.exit_code, 25);
    EXPECT_EQ(huge.err,
              "[exit] no config file found at " + quoted_path() + ": file is larger than 16 MiB\n");
    EXPECT_EQ(fs::file_size(config_file()), 17u << 20);
}

TEST_F(ConfigStartup, BadToml) {
    write_config("font = \n[text\n");
    auto r = run();
    EXPECT_EQ(r.exit_code, 30);
    EXPECT_EQ(r.err, "Couldn't parse config file " + quoted_path() + " as toml!\n");
}

TEST_F(ConfigStartup, NumbersAreTakenOnlyAsFloats) {
    require_font();
    const std::string defaults = "line_height=32 scroll_pixels_multiplier=1 "
                                 "scroll_lines_multiplier=3 scroll_pages_multiplier=0.75\n";
    const std::pair<std::string, std::string> cases[] = {
        {"", defaults},
        {"line_height = 40\n", defaults},
        {"line_height = 40.0\n", "line_height=40 scroll_pixels_multiplier=1 "
                                 "scroll_lines_multiplier=3 scroll_pages_multiplier=0.75\n"},
        {"line_height = '40.0'\nscroll_lines_multiplier = 5\n", defaults},
        {"line_height = 24.5\nscroll_pixels_multiplier = 2.0\nscroll_lines_multiplier = 1e1\n"
         "scroll_pages_multiplier = -0.5\n",
         "line_height=24.5 scroll_pixels_multiplier=2 scroll_lines_multiplier=10 "
         "scroll_pages_multiplier=-0.5\n"},
    };
    for (const auto& [numbers, expected] : cases) {
        SCOPED_TRACE(numbers);
        write_config(font_line() + numbers + kTexts);
        auto r = run();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), expected);
    }
}

TEST_F(ConfigStartup, ContentErrors) {
    require_font();
    const std::string font = font_line();
    const std::string no_font_file = "font = '" + (tmp.path() / "nope.ttf").string() + "'\n";
    const std::pair<std::string, std::string> cases[] = {
        {font, "[toml] missing the required `[text]` section!\n"},
        {font + "text = 5\n", "[toml] missing the required `[text]` section!\n"},
        {font + "[text]\nidle_top = ''\nidle_side1 = ''\nidle_side2 = ''\n",
         "[toml] missing the required `text.status_bar` string value.\n"},
        {font + "[text]\nstatus_bar = 1\nidle_top = ''\nidle_side1 = ''\nidle_side2 = ''\n",
         "[toml] missing the required `text.status_bar` string value.\n"},
        {font + "[text]\nstatus_bar = ''\nidle_side1 = ''\nidle_side2 = ''\n",
         "[toml] missing the required `text.idle_top` string value.\n"},
        {font + "[text]\nstatus_bar = ''\nidle_top = ''\nidle_side2 = ''\n",
         "[toml] missing the required `text.idle_side1` string value.\n"},
        {font + "[text]\nstatus_bar = ''\nidle_top = ''\nidle_side1 = ''\n",
         "[toml] missing the required `text.idle_side2` string value.\n"},
        // A template error after a valid status bar; the keys after it are not looked at.
        {font + "[text]\nstatus_bar = '\\t \\d'\nidle_top = '%=Fav'\n",
         "[toml] `text.idle_top couldn't be parsed: " + kUnclosed + "`\n"},
        {font + "[text]\nstatus_bar = '\\cXYZ'\n",
         "[toml] `text.status_bar couldn't be parsed: Too few chars for color: Syntax is "
         "\\cRRGGBB.`\n"},
        {font + "[text]\nstatus_bar = ''\nidle_top = ''\nidle_side1 = '\\iCover:-1;'\n",
         "[toml] `text.idle_side1 couldn't be parsed: Invalid image cover id: '-1'.`\n"},
        {font + "[text]\nstatus_bar = ''\nidle_top = ''\nidle_side1 = ''\nidle_side2 = '\\s;'\n",
         "[toml] `text.idle_side2 couldn't be parsed: Couldn't parse value '' to type 'number "
         "(float)'.`\n"},
        // Font problems are reported when the font is read, the missing font at the end.
        {no_font_file + kTexts,
         "[toml] couldn't read font file\n[toml] required: font = <string>\n"},
        {no_font_file + "[text]\nstatus_bar = '%'\n",
         "[toml] couldn't read font file\n[toml] `text.status_bar couldn't be parsed: " +
             kUnclosed + "`\n"},
        {no_font_file, "[toml] couldn't read font file\n[toml] missing the required `[text]` "
                       "section!\n"},
        {"font = '" + (tmp.path()).string() + "'\n" + kTexts,
         "[toml] couldn't read font file\n[toml] required: font = <string>\n"},
        {"font = '" + config_file().string() + "'\n" + kTexts,
         "[toml] couldn't load font\n[toml] required: font = <string>\n"},
        {kTexts, "[toml] required: font = <string>\n"},
        {"font = 12\n" + kTexts, "[toml] required: font = <string>\n"},
    };
    for (const auto& [contents, expected] : cases) {
        SCOPED_TRACE(contents);
        write_config(contents);
        auto r = run();
        EXPECT_EQ(r.exit_code, 30);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ConfigStartup, WithoutXdgConfigHomeTheHomeConfigDirIsUsed) {
    const fs::path home = tmp.path() / "home";
    const fs::path file = home / ".config" / "orvane-client" / "config_gui.toml";
    for (const std::string xdg : {"", "relative/dir"}) {
        SCOPED_TRACE(xdg);
        fs::remove_all(home);
        auto r = run({{"XDG_CONFIG_HOME", xdg}, {"HOME", home.string()}});
        EXPECT_EQ(r.exit_code, 25);
        EXPECT_EQ(test::read_file(file), std::string(kDefaultConfigGui));
    }
}

} // namespace
} // namespace orvane::client
