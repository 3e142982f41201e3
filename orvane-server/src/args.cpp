/*
 * Turns the command line into an Args value, or into an exit status when the program should stop
 * at once. The options are first bound to local strings, which the parser fills and checks, and
 * only a successful parse copies them into the result. Addresses are therefore parsed twice: once
 * to reject bad syntax with the parser's own error, and once to keep the value.
 */
#include "args.hpp"

#include <CLI/CLI.hpp>
#include <iostream>

namespace orvane::server_program {

std::variant<Args, int> parse_args(int argc, char** argv) {
    CLI::App app{"", "orvane-server"};
    app.failure_message(CLI::FailureMessage::help);
    Args args;
    std::string db_dir, lib_dir, tcp, web;
    std::vector<std::string> custom_files;

    // A validator reports success with an empty string; other text is the error message.
    auto socket_address = CLI::Validator(
        [](std::string& value) -> std::string {
            return net::parse_socket_address(value) ? "" : "invalid socket address syntax";
        },
        "");

    app.add_option("DB_DIR", db_dir,
                   "The directory which contains information about the songs in your library")
        ->required()
        ->type_name("");
    app.add_option("LIB_DIR", lib_dir, "The path containing your actual library")
        ->required()
        ->type_name("");
    app.add_flag("--init", args.init, "skip reading the dbfile (because it doesn't exist yet)");
    auto* tcp_opt =
        app.add_option("--tcp", tcp, "optional address for tcp connections to the server")
            ->type_name("TCP")
            ->check(socket_address);
    auto* web_opt =
        app.add_option("--web", web,
                       "optional address on which to start a website which can be used on devices "
                       "without `orvane-client` to control playback. requires the `assets/` "
                       "folder to be present!")
            ->type_name("WEB")
            ->check(socket_address);
    auto* custom_opt =
        app.add_option("--custom-files", custom_files,
                       "allow clients to access files in this directory, or the lib_dir if not "
                       "specified")
            // The value may be left out (the library directory is used then): shown in brackets.
            ->type_name("[CUSTOM_FILES]")
            ->expected(0, 1);

    // CallForHelp derives from ParseError, so it has to be caught first, or asking for help would
    // end with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints; the library's own error code is discarded in favour of
        // 2.
        app.exit(e);
        return 2;
    }
    args.db_dir = db_dir;
    args.lib_dir = lib_dir;
    // An option converts to true when it was given. Its text has passed the validator by then.
    if (*tcp_opt)
        args.tcp = net::parse_socket_address(tcp);
    if (*web_opt)
        args.web = net::parse_socket_address(web);
    // The inner optional is spelled out because assigning std::nullopt would clear the outer one
    // and read as "not given".
    if (*custom_opt) {
        // Given without a value, the parser leaves one empty text.
        if (custom_files.empty() || custom_files.front().empty())
            args.custom_files = std::optional<std::filesystem::path>();
        else
            args.custom_files = std::optional<std::filesystem::path>(custom_files.front());
    }
    return args;
}

} // namespace orvane::server_program
