/*
 * Starts the web server in a fixed order: templates, shared state, bind, then run, so a template
 * failure is reported before the address is bound.
 */
#include "web/web.hpp"

#include <string>
#include <utility>

#include "util/log.hpp"
#include "web/html.hpp"
#include "web/routes.hpp"

namespace orvane::web {

namespace http = platform::http;

int main(http::Runtime& runtime, std::shared_ptr<data::SharedDatabase> db,
         data::CommandSender sender, std::string_view address,
         const std::filesystem::path& assets_dir) {
    auto html = AppHtml::from_dir(assets_dir);
    if (!html) {
        log::raw("couldn't load the web page templates: " + html.error().message + "\n");
        return 1;
    }
    AppState state{std::move(db), std::make_shared<const AppHtml>(std::move(html.value()))};

    auto server = http::Server::bind(runtime, address, build_router(state, sender));
    if (!server) {
        // The error shows the normalized address, or the text as given when it cannot be
        // normalized.
        std::string shown = http::normalize_socket_address(address).value_or(std::string(address));
        log::raw("error binding to " + shown + ": " + server.error().message + "\n");
        return 1;
    }
    runtime.run();
    log::raw("the web server stopped\n");
    // Serving is meant to go on indefinitely, so even a plain return from run() counts as failure.
    return 1;
}

} // namespace orvane::web
