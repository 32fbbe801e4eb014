// vandrels_crab_model <file>: writes the crab's "SSC1" blob, which the module
// build embeds. Written through a pending sibling, so that an interrupted run
// never leaves a short blob for the module to embed.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "crab_model.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vandrels_crab_model <file>\n");
        return 2;
    }
    try {
        namespace fs = std::filesystem;
        const std::string blob = vandrels::content::crab::model_blob();
        const std::string u8name(argv[1]);
        const fs::path target(std::u8string(u8name.begin(), u8name.end()));
        fs::path pending = target;
        pending += ".pending";
        {
            std::ofstream out(pending, std::ios::binary | std::ios::trunc);
            out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
            out.close();
            if (!out) {
                std::fprintf(stderr, "vandrels_crab_model: cannot write %s\n", pending.string().c_str());
                return 1;
            }
        }
        std::error_code ec;
        fs::rename(pending, target, ec);
        if (ec) {
            fs::remove(target, ec);
            fs::rename(pending, target, ec);
        }
        if (ec) {
            std::fprintf(stderr, "vandrels_crab_model: cannot replace %s: %s\n", target.string().c_str(),
                         ec.message().c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vandrels_crab_model: %s\n", e.what());
        return 1;
    }
}
