// vandrels_content <assets-dir>: authors every generated asset of the
// package. All generators run first; files are written only when every one
// of them succeeded, each through a pending sibling that then replaces it,
// so a failed run never leaves a half-written asset behind.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "generator.h"

namespace fs = std::filesystem;
using namespace vandrels::content;

namespace {

// Table order is also the order of writing and of the printed report, and the first generator to
// return an error ends the run.
constexpr Outputs (*GENERATORS[])() = {
    generate_waterpark,
    generate_caves,
    generate_laboratory,
    generate_bramblesnoot,
    generate_civic,
    generate_marsh,
    generate_town,
    generate_plan,
};

// Going through u8string makes the path read the bytes as UTF-8; a plain char string would be read
// in the platform's own narrow encoding.
fs::path utf8_path(const std::string &text) {
    std::u8string u8(text.begin(), text.end());
    return fs::path(u8);
}

// Returns an empty string on success, otherwise the reason for the failure.
std::string write_atomically(const fs::path &target, const std::string &text) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return "cannot create " + target.parent_path().string() + ": " + ec.message();
    // Appending to the name, as in marsh.json.pending, keeps the file in the target's directory,
    // so the rename need not cross filesystems.
    fs::path pending = target;
    pending += ".pending";
    {
        std::ofstream out(pending, std::ios::binary | std::ios::trunc);
        if (!out) return "cannot open " + pending.string();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing by hand flushes the buffer while the stream can still be tested; the destructor
        // would drop a late write error.
        out.close();
        if (!out) {
            fs::remove(pending, ec);
            return "cannot write " + pending.string();
        }
    }
    fs::rename(pending, target, ec);
    if (ec) {
        // Some hosts refuse to rename over an existing file.
        std::error_code ignored;
        // A failed removal is ignored because the second rename then reports the error that
        // matters.
        fs::remove(target, ignored);
        ec.clear();
        fs::rename(pending, target, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(pending, ignored);
        return "cannot replace " + target.string() + ": " + ec.message();
    }
    return {};
}

// Returns 0 on success, 1 when generating or writing fails and 2 on wrong usage.
int run(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vandrels_content <assets-dir>\n");
        return 2;
    }
    const fs::path assets = utf8_path(argv[1]);
    std::vector<Output> files;
    for (auto generate : GENERATORS) {
        Outputs made = generate();
        if (!made) {
            std::fprintf(stderr, "vandrels_content: %s\n", made.error().c_str());
            return 1;
        }
        for (Output &o : *made) files.push_back(std::move(o));
    }
    for (const Output &o : files) {
        // Output paths must be relative, like Procedures/Assets/Town/marsh.json, since joining an
        // absolute one would discard the assets directory.
        std::string why = write_atomically(assets / utf8_path(o.path), o.text);
        if (!why.empty()) {
            std::fprintf(stderr, "vandrels_content: %s\n", why.c_str());
            return 1;
        }
        std::printf("%s %zu bytes %zu triangles\n", o.path.c_str(), o.text.size(), o.triangles);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vandrels_content: %s\n", e.what());
        return 1;
    }
}
