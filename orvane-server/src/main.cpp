// orvane-server: loads or creates the database, then serves TCP clients, the web interface, or
// both, while the server loop plays the queue.
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include "args.hpp"
#include "db/database.hpp"
#include "platform/http/http.hpp"
#include "server/server.hpp"
#include "util/fd_limit.hpp"
#include "util/log.hpp"
#include "util/stop_signals.hpp"
#include "web/web.hpp"

using namespace orvane;

namespace {

// Ends the process once a stopped server loop has saved: the connection, writer and HTTP
// threads are never joined, so nothing may run static destructors under them.
[[noreturn]] void end_after_stop(const Result<void>& saved) {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(saved.ok() ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
    // First, so that every thread started later leaves SIGINT and SIGTERM to this handler.
    auto stop = std::make_shared<server::StopRequest>();
    if (auto st = handle_stop_signals([stop](int) { stop->request(); }); !st)
        std::cerr << "couldn't handle SIGINT and SIGTERM: " << st.error().message << std::endl;
    net::ignore_sigpipe();
    raise_descriptor_limit();
    // The async runtime comes first; only web mode gives it work.
    auto runtime = platform::http::Runtime::create();
    if (!runtime.ok()) {
        std::cerr << "Failed building the Runtime: " << runtime.error().message << std::endl;
        return 1;
    }
    auto parsed = server_program::parse_args(argc, argv);
    if (auto* status = std::get_if<int>(&parsed))
        return *status;
    auto& args = std::get<server_program::Args>(parsed);

    data::Database db;
    if (args.init) {
        db = data::Database::new_empty_in_dir(args.db_dir, args.lib_dir);
    } else {
        auto loaded = data::Database::load_database_from_dir(args.db_dir, args.lib_dir);
        if (!loaded.ok()) {
            std::cerr << "Couldn't load database!\n"
                      << "  dbfile: " << log::quoted(args.db_dir.string()) << "\n"
                      << "  libdir: " << log::quoted(args.lib_dir.string()) << "\n"
                      << "  err: " << loaded.error().message << std::endl;
            return 1;
        }
        db = std::move(loaded).value();
    }
    db.custom_files = args.custom_files;
    auto database = std::make_shared<data::SharedDatabase>(std::move(db));

    if (!args.tcp && !args.web) {
        std::cerr << "nothing to do, not starting the server." << std::endl;
        return 0;
    }
    server::ServerOptions options;
    options.stop = stop;
    // Tests shorten the main connections' stall time-out; no option for users.
    if (const char* ms = std::getenv("ORVANE_TEST_STALL_TIMEOUT_MS"); ms && std::atoll(ms) > 0)
        options.writer_limits.stall_timeout = std::chrono::milliseconds(std::atoll(ms));
    if (!args.web) {
        // Without its listener a TCP-only server would serve nothing.
        options.tcp_required = true;
        auto result = server::run_server(database, args.tcp, std::nullopt, options);
        if (stop->requested())
            end_after_stop(result);
        return 1; // no audio output, or no TCP listener; run_server said why
    }

    // Web mode: the server loop runs on its own thread and hands its command sender over. The
    // promise is kept empty-handed if the loop ends first (no audio output), which it says.
    std::promise<std::optional<data::CommandSender>> hand_over;
    auto handed = hand_over.get_future();
    std::thread([database, tcp = args.tcp, hand_over = std::move(hand_over), options,
                 stop]() mutable {
        bool sent = false;
        server::HandBack hand_back = [&](data::CommandSender s) {
            hand_over.set_value(std::move(s));
            sent = true;
            return true;
        };
        auto result = server::run_server(database, tcp, std::move(hand_back), options);
        if (stop->requested())
            end_after_stop(result);
        if (!sent)
            hand_over.set_value(std::nullopt);
    }).detach();
    auto sender = handed.get();
    if (!sender)
        return 1; // the server loop ended first (no audio output) and said why
    return web::main(**runtime, database, std::move(*sender), args.web->text);
}
