#include "call_command.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace standin {

namespace fs = std::filesystem;

bool hook_needs_world(std::string_view hook) noexcept {
    for (std::string_view prefix : {"NpcSystem.", "MonasterySystem.", "LaboratorySystem.", "SilverSpiderCrabSystem."})
        if (hook.starts_with(prefix)) return true;
    return hook == "MonasteryRenderSystem.Frame" || hook == "Vandrels.PortalView";
}

namespace {

std::string too_large(std::uintmax_t limit) {
    return "input larger than " + std::to_string(limit) + " bytes";
}

std::expected<std::string, std::string> read_bounded(std::istream &in, std::uintmax_t limit, const std::string &name) {
    std::string text;
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (text.size() + got > limit) return std::unexpected(name + ": " + too_large(limit));
        text.append(chunk.data(), got);
    }
    if (in.bad()) return std::unexpected("cannot read " + name);
    return text;
}

}  // namespace

std::expected<std::string, std::string> read_call_input(const fs::path &file, std::uintmax_t limit) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec || !fs::exists(st)) return std::unexpected("cannot read " + file.string() + ": no such file");
    // Only a regular file: a FIFO or a device could feed the call forever,
    // and a directory reads as nothing.
    if (!fs::is_regular_file(st)) return std::unexpected(file.string() + ": not a regular file");
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return std::unexpected("cannot read " + file.string());
    if (size > limit) return std::unexpected(file.string() + ": " + too_large(limit));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    // Still bounded: the file may grow while it is read.
    return read_bounded(in, limit, file.string());
}

std::expected<std::string, std::string> read_call_input(std::istream &in, std::uintmax_t limit) {
    return read_bounded(in, limit, "standard input");
}

std::string pretty_json(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    int depth = 0;
    auto newline = [&] {
        out += '\n';
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    };
    // Skips a string starting at s[i] == '"'; returns the index after it.
    auto string_end = [&](std::size_t i) {
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\') ++i;
            else if (s[i] == '"') return i + 1;
        }
        return s.size();
    };
    // An array is flat when its closing bracket comes before any nested one.
    auto flat_array = [&](std::size_t i) {
        for (++i; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '"') i = string_end(i) - 1;
            else if (c == '[' || c == '{') return false;
            else if (c == ']') return true;
        }
        return true;
    };
    std::vector<bool> inline_array;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
        case '"': {
            const std::size_t end = string_end(i);
            out.append(s.substr(i, end - i));
            i = end - 1;
            break;
        }
        case ' ': case '\n': case '\r': case '\t':
            break;
        case '{':
        case '[': {
            const bool flat = c == '[' && flat_array(i);
            inline_array.push_back(flat);
            out += c;
            const std::size_t next = s.find_first_not_of(" \n\r\t", i + 1);
            const bool empty = next != std::string_view::npos && (s[next] == ']' || s[next] == '}');
            ++depth;
            if (!flat && !empty) newline();
            break;
        }
        case '}':
        case ']': {
            const bool flat = !inline_array.empty() && inline_array.back();
            if (!inline_array.empty()) inline_array.pop_back();
            --depth;
            if (!flat && !out.empty() && out.back() != '[' && out.back() != '{') newline();
            out += c;
            break;
        }
        case ',':
            out += ',';
            if (!inline_array.empty() && inline_array.back()) out += ' ';
            else newline();
            break;
        case ':':
            out += ": ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

CallReport run_call(Session &session, const CallRequest &request) {
    CallReport report;
    if (request.world && hook_needs_world(request.hook)) {
        report.started_up = true;
        auto built = build_world(session, request.build);
        if (!built) report.startup_error = built.error();
        else if (!built->errors.empty()) report.startup_error = built->errors.front();
        if (!report.startup_error.empty()) {
            report.buffers_clean = session.engine().buffers().clean();
            return report;
        }
    }
    report.outcome = session.call(request.hook, request.input);
    report.buffers_clean = session.engine().buffers().clean();
    return report;
}

namespace {

const char *CALL_USAGE =
    "usage: orvane-standin call HOOK [INPUT-FILE | -] [--no-world] [--pretty] [--package DIR]\n"
    "                           [--terrain flat|hills]\n";

}  // namespace

int call_command(std::span<const std::string_view> args, const fs::path &default_package, std::istream &in,
                 std::ostream &out, std::ostream &err) {
    std::optional<std::string> hook, input_file;
    fs::path package = default_package;
    std::string terrain_name = "flat";
    bool world = true, pretty = false;
    auto usage = [&](const std::string &why) {
        err << "orvane-standin: " << why << "\n" << CALL_USAGE;
        return 2;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--no-world") world = false;
        else if (a == "--pretty") pretty = true;
        else if (a == "--package" || a == "--terrain") {
            if (i + 1 >= args.size()) return usage(std::string(a) + " needs a value");
            const std::string_view v = args[++i];
            if (a == "--package") package = fs::path(v);
            else terrain_name = std::string(v);
        } else if (a.starts_with("--")) return usage("unknown option " + std::string(a) + " for call");
        else if (!hook) hook = std::string(a);
        else if (!input_file) input_file = std::string(a);
        else return usage("call takes one hook and one input");
    }
    if (!hook) return usage("call needs a hook name");
    auto terrain = terrain_by_name(terrain_name);
    if (!terrain) return usage("unknown terrain " + terrain_name + " (flat or hills)");

    CallRequest request;
    request.hook = *hook;
    request.world = world;
    request.build.terrain_name = terrain_name;
    request.build.terrain = *terrain;
    if (input_file) {
        auto text = *input_file == "-" ? read_call_input(in) : read_call_input(fs::path(*input_file));
        if (!text) {
            err << "orvane-standin: " << text.error() << "\n";
            return 2;
        }
        request.input = std::move(*text);
    }
    auto session = Session::open(package, *terrain);
    if (!session) {
        err << "orvane-standin: " << session.error() << "\n";
        return 1;
    }
    const CallReport report = run_call(*session, request);
    if (!report.startup_error.empty()) {
        err << "orvane-standin: start-up failed: " << report.startup_error << "\n";
        return 1;
    }
    int rc = 0;
    if (report.outcome.status == 0) {
        out << (pretty ? pretty_json(report.outcome.text) : report.outcome.text) << "\n";
    } else {
        err << report.outcome.text << "\n";
        rc = 1;
    }
    if (!report.buffers_clean) {
        err << "orvane-standin: the module did not return every response buffer once\n";
        rc = 1;
    }
    return rc;
}

}  // namespace standin
