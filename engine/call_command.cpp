/*
 * Runs one hook call against a session and turns the result into output text, error text and an
 * exit status. Input is read up to a byte limit, from a regular file or an open stream, and
 * problems come back as error strings. answer_call drives run_call, which first builds the world
 * when the request allows it and the hook's name calls for it, then makes the call and records
 * whether the response buffers are clean. Successful text can pass through pretty_json, which
 * re-spaces it without parsing it into values.
 */
#include "call_command.h"

#include <memory>
#include <system_error>
#include <vector>

namespace standin {

namespace fs = std::filesystem;

// The prefixes include the dot, so "NpcSystem.Tick" matches but "NpcSystemX.Tick" does not. The
// last two names must match whole: another "MonasteryRenderSystem." hook gets no world.
bool hook_needs_world(std::string_view hook) noexcept {
    for (std::string_view prefix : {"NpcSystem.", "MonasterySystem.", "LaboratorySystem.", "SilverSpiderCrabSystem."})
        if (hook.starts_with(prefix)) return true;
    return hook == "MonasteryRenderSystem.Frame" || hook == "Vandrels.PortalView";
}

namespace {

std::FILE *open_for_reading(const fs::path &file) {
#ifdef _WIN32
    // Native paths are wide on Windows, so the wide call keeps names a narrow code page could not
    // hold. Binary mode on both branches leaves line endings untouched.
    return _wfopen(file.c_str(), L"rb");
#else
    return std::fopen(file.c_str(), "rb");
#endif
}

std::string too_large(std::uintmax_t limit) {
    return "input larger than " + std::to_string(limit) + " bytes";
}

std::expected<std::string, std::string> read_bounded(std::FILE *in, std::uintmax_t limit, const std::string &name) {
    std::string text;
    std::vector<char> chunk(1 << 16);
    for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
        // Tested before appending, so text never outgrows the limit; input of exactly limit bytes
        // passes.
        if (text.size() + got > limit) return std::unexpected(name + ": " + too_large(limit));
        text.append(chunk.data(), got);
    }
    // fread returns 0 both at the end and on failure; only ferror tells a partial read from a
    // complete one.
    if (std::ferror(in)) return std::unexpected("cannot read " + name);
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
    // Refuses an oversized file by its reported size, before opening it.
    if (size > limit) return std::unexpected(file.string() + ": " + too_large(limit));
    // Closes the file on every return path; the deleter is not run for a null pointer.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(open_for_reading(file), std::fclose);
    if (!in) return std::unexpected("cannot read " + file.string());
    // Still bounded: the file may grow while it is read.
    return read_bounded(in.get(), limit, file.string());
}

// The caller keeps ownership of the stream, which is left open here.
std::expected<std::string, std::string> read_call_input(std::FILE *in, std::uintmax_t limit) {
    return read_bounded(in, limit, "standard input");
}

// Works character by character without validating. For example {"a":[1,2],"b":{}} puts "a": [1, 2]
// and "b": {} on their own lines, indented by two spaces, between the outer braces.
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
            // Steps over the escaped character, so \" does not end the string.
            if (s[i] == '\\') ++i;
            else if (s[i] == '"') return i + 1;
        }
        return s.size();
    };
    // An array is flat when its closing bracket comes before any nested one.
    auto flat_array = [&](std::size_t i) {
        for (++i; i < s.size(); ++i) {
            const char c = s[i];
            // Brackets inside strings must not count; the -1 offsets the loop's own increment.
            if (c == '"') i = string_end(i) - 1;
            else if (c == '[' || c == '{') return false;
            else if (c == ']') return true;
        }
        return true;
    };
    // One entry per open bracket, true for a flat array, so commas and closers know which layout
    // their container uses.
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
            // An opener as the last character written means the container is empty, so it closes
            // on the same line as {} or [].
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
        // A failed start-up skips the hook, leaving outcome at its default; the buffer state is
        // still recorded.
        if (!report.startup_error.empty()) {
            report.buffers_clean = session.engine().buffers().clean();
            return report;
        }
    }
    report.outcome = session.call(request.hook, request.input);
    // Must be read after the call, so that it covers the buffers the hook used.
    report.buffers_clean = session.engine().buffers().clean();
    return report;
}

CallAnswer answer_call(Session &session, const CallRequest &request, bool pretty) {
    const CallReport report = run_call(session, request);
    CallAnswer a;
    if (!report.startup_error.empty()) {
        a.status = 1;
        a.err = "orvane-standin: start-up failed: " + report.startup_error + "\n";
        return a;
    }
    if (report.outcome.status == 0) {
        a.out = (pretty ? pretty_json(report.outcome.text) : report.outcome.text) + "\n";
    } else {
        a.err = report.outcome.text + "\n";
        a.status = 1;
    }
    if (!report.buffers_clean) {
        // Appended, since err may already hold the hook's own failure text. A successful call
        // keeps its output but still ends with status 1.
        a.err += "orvane-standin: the module did not return every response buffer once\n";
        a.status = 1;
    }
    return a;
}

}  // namespace standin
