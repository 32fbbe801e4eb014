// The stand-in engine's command line (the orvane-standin program): a table of
// commands, each with its usage, its help and the flags it takes, and the one
// place that reads and checks an argument list against that table.
//
// Every argument is checked before anything is built or written: a wrong
// command line costs no world build and leaves no file behind. Exit status 0
// is done (also --help and --version, on stdout), 1 is work that failed (a
// module error, an unclean play, a file that could not be written), 2 is a
// command line that is wrong (the message and the usage on stderr). Every
// message starts with "orvane-standin: ".
//
// The commands themselves are in cli_commands.cpp, whose top says how to add
// one.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scenario.h"
#include "scene.h"

namespace standin::cli {

inline constexpr std::string_view PROGRAM = "orvane-standin";

struct Streams {
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    std::FILE *in = stdin;  // what `call -` reads
};

// Everything a command line can say, after its flags were read and checked.
// One struct for all commands: a flag means the same wherever it is taken.
struct Options {
    std::string command;
    std::filesystem::path package;  // default: "package" beside the program
    bool package_given = false;
    std::string terrain_name = "flat";
    bool terrain_given = false;
    std::optional<std::filesystem::path> out, seed, from, scenario_file;
    std::optional<double> outside;
    std::vector<std::string> views;
    std::optional<Vec3d> eye;
    // Degrees. Yaw 0 looks along −z and 90 along +x, as a scenario's "yaw".
    std::optional<double> yaw, pitch, fov;
    int width = 1280, height = 720;
    double fps = 60;
    bool realtime = false, pictures = true, trace = false;
    bool no_world = false, pretty = false;  // call
    std::string input = "null";             // call: the hook's input, once read
    // serve
    std::optional<double> port, speed;
    std::optional<std::filesystem::path> viewer;
    bool open = false;
    std::vector<std::string> operands;  // the words after the flags, for commands that take some

    std::optional<Scenario> scenario;  // read from scenario_file by the checks
};

// A flag of the table. Each takes its value (or nothing, for a switch),
// checks it and keeps it in Options.
struct Flag {
    std::string_view name;   // "--fps"
    std::string_view value;  // the value's word in the usage ("N"); empty for a switch
    std::string_view help;   // one line
    std::expected<void, std::string> (*take)(Options &, std::string_view value);
    bool repeatable = false;
    // The values it knows, when it takes a name (help lists them).
    const std::vector<std::string_view> &(*choices)() = nullptr;
};

struct Command {
    std::string_view name;
    std::string_view summary;  // one line, for the list of commands
    std::string_view help;     // one paragraph, lines already broken
    std::vector<std::string_view> flags;     // names of the flags it takes, in usage order
    std::vector<std::string_view> required;  // of those, the ones it cannot do without
    std::string_view operands;               // usage of the words after the flags; empty: none
    int min_operands = 0, max_operands = 0;
    // Checks between flags, and of the files they name, before the command
    // runs; null when there is nothing beyond each flag's own check.
    std::expected<void, std::string> (*check)(Options &) = nullptr;
    int (*run)(Options &, const Streams &) = nullptr;
};

const std::vector<Flag> &flags();
const std::vector<Command> &commands();

// "usage: orvane-standin render [--package DIR] ..." for one command, or the
// program's usage when `command` is null.
std::string usage(const Command *command);
// What `help COMMAND` and `COMMAND --help` print.
std::string help(const Command &command);
// What `--help` and `help` print.
std::string program_help();
std::string version();

// A command line ready to run: its command and its checked options.
struct Invocation {
    const Command *command = nullptr;
    Options options;
};
// A command line that ends before any work: help, version, or a refusal.
struct Early {
    int status = 0;   // 0 (help, version: `text` goes to stdout) or 2 (a refusal: to stderr)
    std::string text;  // whole lines, the refusal's message first
};
// Reads and checks `args` (the words after the program's name). `program`
// is the program's own path (argv[0]), where the default package is found.
std::variant<Invocation, Early> prepare(const std::vector<std::string> &args, const std::filesystem::path &program);

// prepare, then the command: the program's exit status.
int run(const std::vector<std::string> &args, const std::filesystem::path &program, const Streams &io = {});

}  // namespace standin::cli
