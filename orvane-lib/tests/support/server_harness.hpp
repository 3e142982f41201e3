// A real server loop on 127.0.0.1 (ephemeral port) driven from a test; its clients are the
// TestClients of test_client.hpp.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "db/database.hpp"
#include "net/tcp.hpp"
#include "server/server.hpp"
#include "test_client.hpp"
#include "test_support.hpp"

namespace orvane::test {

class TestServer {
public:
    // Starts the loop with a server-side database in a temporary directory.
    explicit TestServer(std::function<void(data::Database&)> setup = {},
                        server::ServerOptions options = {}) {
        data::Database db = data::Database::new_empty_in_dir(dir_.path(), dir_.path());
        if (setup)
            setup(db);
        database_ = std::make_shared<data::SharedDatabase>(std::move(db));
        options.stop = stop_;
        std::promise<int> port_promise;
        auto port_future = port_promise.get_future();
        options.on_listening = [p = std::make_shared<std::promise<int>>(std::move(port_promise))](
                                   int port) { p->set_value(port); };
        auto address = net::parse_socket_address("127.0.0.1:0");
        thread_ = std::thread([this, address, options] {
            result_ = server::run_server(database_, address, std::nullopt, options);
        });
        if (port_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            port_ = port_future.get();
    }
    ~TestServer() { stop(); }

    // Ends the loop as a signal does: the database is saved when it is modified.
    void stop() {
        if (!thread_.joinable())
            return;
        stop_->request();
        thread_.join();
    }

    void send(proto::Command c) {
        std::optional<data::CommandSender> sender;
        {
            auto db = database_->lock();
            sender = db->command_sender;
        }
        if (sender)
            sender->send(std::move(c));
    }

    int port() const { return port_; }
    // What run_server returned, once stopped.
    const Result<void>& result() const { return result_; }
    data::SharedDatabase& database() { return *database_; }
    const fs::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::shared_ptr<data::SharedDatabase> database_;
    std::shared_ptr<server::StopRequest> stop_ = std::make_shared<server::StopRequest>();
    std::thread thread_;
    int port_ = 0;
    Result<void> result_;
};

} // namespace orvane::test
