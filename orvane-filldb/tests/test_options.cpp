// The scanning tool's command line as it is read into options; its lines and statuses are
// checked through the program itself (test_program).
#include <gtest/gtest.h>

#include <sstream>

#include "options.hpp"

namespace orvane::filldb {
namespace {

// Checks that each argument is matched as a whole string and that the first one becomes the
// library root whatever it looks like, so a lone "--help" is a root. The argument after
// --custom-files is its value even when it starts with dashes. With "a" and later "b" the last
// value wins, while a repeated switch stays on.
TEST(Options, ArgumentsAreComparedWhole) {
    struct Case {
        std::vector<std::string> args;
        bool skip_duration;
        std::optional<std::string> custom_files;
        bool txt;
        bool img;
    } cases[] = {
        {{"--help"}, false, std::nullopt, false, false},
        {{"lib", "--custom-files", "--help"}, false, "--help", false, false},
        {{"lib", "--custom-files", "a", "--skip-duration", "--custom-files", "b"},
         true,
         "b",
         false,
         false},
        {{"lib", "--custom-files", "--a=b", "--cf-artist-img"}, false, "--a=b", false, true},
        {{"lib", "--custom-files", "--"}, false, "--", false, false},
        {{"lib", "--custom-files", "\x01x"}, false, "\x01x", false, false},
        {{"lib", "--cf-artist-txt", "--cf-artist-txt", "--skip-duration", "--skip-duration"},
         true,
         std::nullopt,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::ostringstream err;
        auto parsed = parse_command_line(c.args, err);
        // Stops here when parsing gave another alternative, since std::get below would throw; the
        // text in err then tells why.
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << err.str();
        const Options& o = std::get<Options>(parsed);
        EXPECT_EQ(o.library_root, c.args[0]);
        EXPECT_EQ(o.skip_duration, c.skip_duration);
        EXPECT_EQ(o.custom_files, c.custom_files);
        EXPECT_EQ(o.cf_artist_txt, c.txt);
        EXPECT_EQ(o.cf_artist_img, c.img);
        // Accepted arguments must leave the error stream untouched.
        EXPECT_EQ(err.str(), "");
    }
}

} // namespace
} // namespace orvane::filldb
