/*
 * Turns an argument list into either finished text with an exit status or a command ready to run,
 * driven by the tables behind flags() and commands(). run calls prepare, which picks the command,
 * answers requests for help and version, hands flag values to their take functions, and then tests
 * the required flags, the word count and the command's own check, in that order. The first thing
 * wrong ends it through refuse, which adds a usage text built from the same tables. run calls the
 * command when prepare returns an Invocation, so these checks are over before the work starts.
 */
#include "cli.h"

#include <algorithm>
#include <cctype>

#ifndef VANDRELS_VERSION
// Must be a string literal when the build defines it, since version() joins it to its neighbours
// at compile time.
#define VANDRELS_VERSION "unknown"
#endif

namespace standin::cli {

namespace {

// The pointer goes into the table that commands() returns by reference, so it can be kept in an
// Invocation after the search; null means no such name.
const Command *find_command(std::string_view name) {
    for (const Command &c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

// Compares whole names, so "--pack" is not taken for "--package".
const Flag *find_flag(std::string_view name) {
    for (const Flag &f : flags())
        if (f.name == name) return &f;
    return nullptr;
}

bool takes(const Command &c, std::string_view flag) {
    return std::find(c.flags.begin(), c.flags.end(), flag) != c.flags.end();
}

bool is_help(std::string_view a) { return a == "--help" || a == "-h"; }

std::string message(std::string_view text) { return std::string(PROGRAM) + ": " + std::string(text) + "\n"; }

// Status 2 makes run send the text to the error stream. With a command the reader gets its own
// usage and is pointed to "help NAME"; with null, the program's usage and "--help".
Early refuse(const Command *c, std::string_view text) {
    std::string t = message(text);
    t += usage(c);
    t.append("'").append(PROGRAM);
    if (c) t.append(" help ").append(c->name);
    else t.append(" --help");
    t.append("' tells more.\n");
    return {2, std::move(t)};
}

// A switch has an empty value word and gives "--trace" alone; a flag with a value gives "--fps N".
std::string flag_usage(const Flag &f) {
    std::string s(f.name);
    if (!f.value.empty()) s.append(" ").append(f.value);
    return s;
}

}  // namespace

std::string usage(const Command *c) {
    std::string head = "usage: " + std::string(PROGRAM) + " ";
    if (!c) {
        std::string names;
        for (const Command &k : commands()) names.append(names.empty() ? "" : "|").append(k.name);
        return head + names + " [FLAG]...\n       " + std::string(PROGRAM) + " help [COMMAND] | --help | --version\n";
    }
    // Broken before 100 columns, continuation lines under the first flag.
    std::string out = head + std::string(c->name);
    // "usage: orvane-standin call" is 26 characters, so indent is 27. A continuation line gets 26
    // spaces, and the space that add puts before a word brings it under the first flag.
    const std::size_t indent = out.size() + 1;
    std::size_t line_start = 0;
    auto add = [&](const std::string &word) {
        // The 1 is the space before the word, so a line may be exactly 100 characters long.
        if (out.size() - line_start + 1 + word.size() > 100) {
            out += "\n";
            line_start = out.size();
            out += std::string(indent - 1, ' ');
        }
        out += " " + word;
    };
    for (std::string_view name : c->flags) {
        const Flag *f = find_flag(name);
        if (!f) continue;
        bool required = std::find(c->required.begin(), c->required.end(), name) != c->required.end();
        // Gives "--scenario FILE" when required, "[--fps N]" when optional and "[--view NAME]..."
        // when repeatable.
        std::string word = required ? "" : "[";
        word.append(flag_usage(*f)).append(required ? "" : "]").append(f->repeatable ? "..." : "");
        add(word);
    }
    // Added as one word, so the operands are not split over two lines.
    if (!c->operands.empty()) add(std::string(c->operands));
    return out + "\n";
}

std::string help(const Command &c) {
    std::string out = usage(&c) + "\n" + std::string(c.help) + "\n";
    if (!c.flags.empty()) {
        out += "\nflags:\n";
        // Measured before printing, so that the help texts line up two spaces after the longest
        // flag.
        std::size_t width = 0;
        for (std::string_view name : c.flags)
            if (const Flag *f = find_flag(name)) width = std::max(width, flag_usage(*f).size());
        for (std::string_view name : c.flags)
            if (const Flag *f = find_flag(name)) {
                std::string u = flag_usage(*f);
                out += "  " + u + std::string(width - u.size() + 2, ' ') + std::string(f->help) + "\n";
                if (f->choices) {
                    std::string known;
                    for (std::string_view n : f->choices()) known += (known.empty() ? "" : ", ") + std::string(n);
                    out += "  " + std::string(width + 2, ' ') + "(" + known + ")\n";
                }
            }
    }
    return out;
}

std::string program_help() {
    std::string out = std::string(PROGRAM) +
                      ": the stand-in engine. It opens a Vandrels package as the Orvane engine would,\n"
                      "builds the venue through the module and draws and plays it.\n\n" +
                      usage(nullptr) + "\ncommands:\n";
    std::size_t width = 0;
    for (const Command &c : commands()) width = std::max(width, c.name.size());
    for (const Command &c : commands())
        out += "  " + std::string(c.name) + std::string(width - c.name.size() + 2, ' ') + std::string(c.summary) + "\n";
    out += "\n'" + std::string(PROGRAM) + " help COMMAND' (or '" + std::string(PROGRAM) +
           " COMMAND --help') shows a command's flags.\n";
    return out;
}

std::string version() { return std::string(PROGRAM) + " " VANDRELS_VERSION " (Vandrels stand-in engine, module entry orvane_mod_v1)\n"; }

std::variant<Invocation, Early> prepare(const std::vector<std::string> &args, const std::filesystem::path &program) {
    if (args.empty()) return refuse(nullptr, "no command");
    const std::string &first = args[0];
    if (is_help(first)) return Early{0, program_help()};
    if (first == "--version") return Early{0, version()};
    if (first == "help") {
        if (args.size() == 1) return Early{0, program_help()};
        if (args.size() > 2) return refuse(nullptr, "help takes one command name");
        const Command *c = find_command(args[1]);
        if (!c) return refuse(nullptr, "unknown command " + args[1]);
        return Early{0, help(*c)};
    }
    const Command *c = find_command(first);
    if (!c) {
        // A valid flag may merely stand before its command, so the message speaks of the place and
        // does not call it unknown.
        if (first.starts_with("-")) return refuse(nullptr, first + " before any command");
        return refuse(nullptr, "unknown command " + first);
    }
    // Help wins over everything else on the line, so a half-written command
    // line can still ask for it.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (is_help(args[i])) return Early{0, help(*c)};

    Invocation inv;
    inv.command = c;
    Options &o = inv.options;
    o.command = c->name;
    // Set before the flags are read, so --package can replace it. A program path without a folder
    // part gives plain "package", relative to the current folder.
    o.package = program.parent_path() / "package";
    // Serves twice: for flags given again, and after the loop for the required ones.
    std::vector<std::string_view> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        // "-x" is a flag mistyped; "-3" a word.
        const bool flag_like = a.size() > 1 && a[0] == '-' && !(std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
        // A lone "-" also counts as a word, its length being 1; that is how `call HOOK -` gets it
        // as an operand.
        if (!flag_like) {
            if (static_cast<int>(o.operands.size()) >= c->max_operands)
                return refuse(c, "unexpected word " + a + (c->max_operands == 0 ? " (" + std::string(c->name) + " takes only flags)" : ""));
            o.operands.push_back(a);
            continue;
        }
        const Flag *f = find_flag(a);
        if (!f) return refuse(c, "unknown flag " + a);
        if (!takes(*c, a)) {
            std::string where;
            for (const Command &k : commands())
                if (takes(k, a)) where += (where.empty() ? "" : ", ") + std::string(k.name);
            return refuse(c, a + " has no meaning for " + std::string(c->name) + " (it is a flag of " + where + ")");
        }
        if (!f->repeatable && std::find(seen.begin(), seen.end(), f->name) != seen.end())
            return refuse(c, a + " given twice");
        seen.push_back(f->name);
        std::string_view value;
        if (!f->value.empty()) {
            // A flag right after a flag is a value forgotten, not a value.
            if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
                return refuse(c, a + " needs a value (" + std::string(f->value) + ")");
            // Moves past the value, so that the loop does not read it again as a word. A single
            // dash passes the test above, so "--outside -3" works.
            value = args[++i];
        }
        if (auto r = f->take(o, value); !r) return refuse(c, a + " " + std::string(value) + ": " + r.error());
    }
    // Must come before check, which may then rely on a required flag being there, as check_play
    // does with --scenario.
    for (std::string_view r : c->required)
        if (std::find(seen.begin(), seen.end(), r) == seen.end()) {
            const Flag *f = find_flag(r);
            return refuse(c, std::string(c->name) + " needs " + (f ? flag_usage(*f) : std::string(r)));
        }
    if (static_cast<int>(o.operands.size()) < c->min_operands)
        return refuse(c, std::string(c->name) + " needs " + std::string(c->operands));
    if (c->check)
        if (auto r = c->check(o); !r) return refuse(c, r.error());
    return inv;
}

int run(const std::vector<std::string> &args, const std::filesystem::path &program, const Streams &io) {
    auto p = prepare(args, program);
    if (auto *e = std::get_if<Early>(&p)) {
        std::fputs(e->text.c_str(), e->status == 0 ? io.out : io.err);
        return e->status;
    }
    Invocation &inv = std::get<Invocation>(p);
    // Unlike check, run is called without a null test, so a table entry has to supply it.
    return inv.command->run(inv.options, io);
}

}  // namespace standin::cli
