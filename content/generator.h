// What a generator hands to the program: whole files, relative to the
// package's Assets folder, written by main only after every generator ran.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "mesh.h"

namespace vandrels::content {

struct Output {
    std::string path;            // relative, forward slashes
    std::string text;            // the whole file
    std::size_t triangles = 0;   // render triangles it holds, for the log
};

using Outputs = std::expected<std::vector<Output>, std::string>;

// The generators, in the order they run.
Outputs generate_waterpark();
Outputs generate_caves();
Outputs generate_laboratory();
Outputs generate_bramblesnoot();
Outputs generate_civic();
Outputs generate_marsh();
Outputs generate_town();
Outputs generate_plan();

}  // namespace vandrels::content
