// Shared pieces of the web interface's tests: the templates' helpers, and a running web server
// with a command loop that applies what it receives.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "platform/http/http.hpp"
#include "test_support.hpp"
#include "web/routes.hpp"
#include "web_html_support.hpp"

namespace orvane::test {

// A real web server on 127.0.0.1 around a server-side test database. The loop thread stands in
// for the server loop: it applies every command received and keeps a copy of each.
class WebServerFixture {
public:
    explicit WebServerFixture(std::shared_ptr<const web::AppHtml> html = compact_templates(),
                              bool fill = true, platform::http::ServerLimits limits = {}) {
        db = std::make_shared<data::SharedDatabase>(
            data::Database::new_empty_in_dir(dir.path(), dir.path() / "lib"));
        if (fill)
            lib = fill_library(*db->lock());
        auto [tx, rx] = Channel<proto::Command>::make();
        sender = tx;
        loop = std::thread([this, rx = std::move(rx)]() mutable {
            while (!stop) {
                proto::Command cmd;
                if (rx.recv_timeout(cmd, std::chrono::milliseconds(20)) !=
                    Channel<proto::Command>::RecvStatus::Item)
                    continue;
                {
                    std::lock_guard lock(received_mutex);
                    received.push_back(cmd);
                }
                db->lock()->apply_command(std::move(cmd));
            }
        });
        state = web::AppState{db, std::move(html)};
        auto rt = platform::http::Runtime::create(4);
        runtime = std::move(rt.value());
        auto s = platform::http::Server::bind(*runtime, "127.0.0.1:0",
                                              web::build_router(state, sender), limits);
        server.emplace(std::move(s.value()));
        port = server->port();
    }

    ~WebServerFixture() {
        server.reset();
        runtime.reset();
        stop = true;
        loop.join();
    }

    // The commands the loop has received so far.
    std::vector<proto::Command> commands() {
        std::lock_guard lock(received_mutex);
        return received;
    }
    // Waits until the loop has received an ErrorInfo whose text is `marker`.
    bool wait_until_marker(const std::string& marker,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_until(
            [&] {
                for (const auto& c : commands())
                    if (auto* info = c.as<proto::Command::ErrorInfo>();
                        info && info->text == marker)
                        return true;
                return false;
            },
            timeout);
    }
    // Waits until the loop has received `n` commands in all.
    bool wait_commands(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_until([&] { return commands().size() >= n; }, timeout);
    }

    TempDir dir;
    std::shared_ptr<data::SharedDatabase> db;
    Library lib;
    data::CommandSender sender;
    web::AppState state;
    std::unique_ptr<platform::http::Runtime> runtime;
    std::optional<platform::http::Server> server;
    int port = 0;

private:
    std::atomic<bool> stop{false};
    std::mutex received_mutex;
    std::vector<proto::Command> received;
    std::thread loop;
};

} // namespace orvane::test
