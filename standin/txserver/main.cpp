// txserver: the stand-in transaction server, and the management of its user registry.
#include <cstdio>
#include <string>
#include <vector>

#include "standin/txserver/options.h"
#include "standin/txserver/server.h"
#include "standin/txserver/user_command.h"

int main(int argc, char** argv) {
    // Drops the program name; with argc 0 the list is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // "user" must be the first word; its remaining arguments, --help included, go to
    // run_user_command unchecked here.
    if (!args.empty() && args[0] == "user")
        return txserver::run_user_command({args.begin() + 1, args.end()});
    // --help anywhere wins before parsing, so a bad option beside it is never reported.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(txserver::usage_text(), stdout);
            return 0;
        }
    }
    try {
        return txserver::run_server(txserver::parse_server_options(args));
    } catch (const txserver::UsageError& e) {
        std::fprintf(stderr, "txserver: %s\n%s", e.what(), txserver::usage_text());
        return 2;
    }
}
