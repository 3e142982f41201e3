// An unbounded channel of shared commands whose sending end is a database update endpoint
// (data::UpdateEndpoint::CmdChannelAsync): the database's broadcast sends into it from the
// thread that applies commands, and one web event stream reads it.
#pragma once

#include <memory>
#include <utility>

#include "data/update_endpoint.hpp"
#include "platform/http/channel.hpp"

namespace orvane::platform::http {

using CommandChannel = UnboundedChannel<data::SharedCommand>;

// send never waits, may be called from any thread, and is false once the receiver is gone.
class AsyncCommandChannelSender final : public data::AsyncCommandSender {
public:
    explicit AsyncCommandChannelSender(CommandChannel::Sender sender)
        : sender_(std::move(sender)) {}
    bool send(data::SharedCommand command) override { return sender_.send(std::move(command)); }

private:
    CommandChannel::Sender sender_;
};

// A new channel: the endpoint's sender and the stream's receiver.
inline std::pair<std::unique_ptr<data::AsyncCommandSender>, CommandChannel::Receiver>
make_async_command_channel() {
    auto [tx, rx] = CommandChannel::make();
    return {std::make_unique<AsyncCommandChannelSender>(std::move(tx)), std::move(rx)};
}

} // namespace orvane::platform::http
