// Receivers of every applied command: a main connection's writer, a thread channel, an async
// channel (a web event stream), or a callback (the client GUI).
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "load/bytes.hpp"
#include "proto/command.hpp"
#include "util/channel.hpp"

namespace orvane::data {

using SharedCommand = std::shared_ptr<const proto::Command>;

// The sending end of an async channel; implemented by the web event stream, which keeps only
// what a command shows and so needs no copy of it. send never waits and returns false once the
// channel is closed.
class AsyncCommandSender {
public:
    virtual ~AsyncCommandSender() = default;
    virtual bool send(const proto::Command& command) = 0;
};

struct UpdateEndpoint {
    struct Bytes {
        std::unique_ptr<load::ByteSink> writer; // usable from any thread
    };
    struct CmdChannel {
        Channel<SharedCommand>::Sender sender;
    };
    struct CmdChannelAsync {
        std::unique_ptr<AsyncCommandSender> sender;
    };
    struct Custom {
        std::function<void(const proto::Command&)> callback;
    };
    std::variant<Bytes, CmdChannel, CmdChannelAsync, Custom> v;
};

} // namespace orvane::data
