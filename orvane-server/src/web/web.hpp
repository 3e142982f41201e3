// The server's web mode: templates, routes and the HTTP server on the --web address.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "db/database.hpp"
#include "platform/http/http.hpp"

namespace orvane::web {

// Loads the templates from `assets_dir` (read once, never again), builds the routes around the
// shared database and the server loop's command sender, binds `address` and serves on the
// runtime, lending it the calling thread. Returns only on failure, with a non-zero exit status
// after reporting on standard error: a template that cannot be loaded, "error binding to
// <address>: <error>", or the server stopping.
int main(platform::http::Runtime& runtime, std::shared_ptr<data::SharedDatabase> db,
         data::CommandSender sender, std::string_view address,
         const std::filesystem::path& assets_dir = "assets");

} // namespace orvane::web
