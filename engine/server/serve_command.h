// The serve command line: orvane-standin serve --package DIR [--terrain
// flat|hills] [--port N] [--scenario FILE] [--speed X] [--out DIR]
// [--viewer DIR] [--open]. Builds the world once, makes the venue's GLB and
// serves (server/serve.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace standin {

// `args` are the words after the program's name, "serve" first; `program`
// is the program's path (the default package is beside it). The exit status.
int serve_command(const std::vector<std::string> &args, const std::filesystem::path &program);

}  // namespace standin
