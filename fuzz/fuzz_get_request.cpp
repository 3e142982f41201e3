// Requests of a get connection: the escaping round trip on any text, and a stream of request
// lines served from a small library with a cached song, a readable and a missing cover, and a
// custom-files directory. Nothing outside that directory may ever be served.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "load/bytes.hpp"
#include "proto/get.hpp"
#include "server/get_connection.hpp"

namespace {

namespace fs = orvane::fuzz::fs;
using namespace orvane;

const std::string kSecret = "SECRET-OUTSIDE-CUSTOM-DIR";

data::SharedDatabase& library() {
    static data::SharedDatabase* db = [] {
        fs::path root = orvane::fuzz::scratch_dir() / "get";
        fs::path lib = root / "lib";
        fs::path custom = root / "lib" / "custom";
        fs::create_directories(custom / "sub");
        auto put = [](const fs::path& p, const std::string& text) {
            auto f =
                std::unique_ptr<FILE, int (*)(FILE*)>(std::fopen(p.c_str(), "wb"), std::fclose);
            std::fwrite(text.data(), 1, text.size(), f.get());
        };
        put(lib / "cover.jpg", "JPEG bytes");
        put(custom / "a.txt", "custom a");
        put(custom / "sub" / "b.txt", "custom b");
        put(custom / "empty", "");
        put(root / "secret", kSecret);
        put(lib / "secret", kSecret);
        data::Database d = orvane::fuzz::sample_database(lib);
        d.custom_files = std::optional<fs::path>(custom);
        d.get_song(1)->data_cache->state =
            data::SongDataSlot::Loaded{std::make_shared<const load::Bytes>(load::Bytes{1, 2, 3})};
        return new data::SharedDatabase(std::move(d));
    }();
    return *db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (proto::get::con_get_decode_line(proto::get::con_get_encode_string(text)) != text)
        __builtin_trap();

    load::BufReader reader(std::span<const std::uint8_t>(data, size));
    load::Bytes replies;
    load::VecSink sink(replies);
    (void)server::handle_one_connection_as_get(library(), reader, sink);
    std::string_view out(reinterpret_cast<const char*>(replies.data()), replies.size());
    if (out.find(kSecret) != std::string_view::npos)
        __builtin_trap();
    return 0;
}
