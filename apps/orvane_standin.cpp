// orvane-standin: the stand-in engine on the command line. It opens a package
// as the engine would, asks the module for its world, tells what it got,
// draws pictures of it and plays scenarios on it.
//
// The commands, their flags and their help are tables in the engine library:
// engine/cli.h reads and checks a command line against them, and the top of
// engine/cli_commands.cpp says how to add a command. `orvane-standin --help`
// lists them.

#include <string>
#include <vector>

#include "cli.h"
#ifdef STANDIN_SERVE
#include "server/serve_command.h"
#endif

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
#ifdef STANDIN_SERVE
    // The browser server, until it has its place in the command table.
    if (!args.empty() && args[0] == "serve") return standin::serve_command(args, argc > 0 ? argv[0] : "orvane-standin");
#endif
    return standin::cli::run(args, argc > 0 ? argv[0] : "orvane-standin");
}
