// orvane-standin serve, after the command table (engine/cli_commands.cpp) read
// and checked its flags: builds the world once, makes the venue's GLB and
// serves (server/serve.h).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "scenario.h"
#include "server/serve.h"

namespace standin {

// The page's folder in this checkout (viewer/, with its node_modules).
std::filesystem::path default_viewer();

// Whether `viewer` holds the page: its index.html and three.js installed.
std::expected<void, std::string> check_viewer(const std::filesystem::path &viewer);

struct ServeRequest {
    std::filesystem::path package;
    std::string terrain_name = "flat";
    std::optional<Scenario> scenario;  // a replay the page watches; none: live play
    std::string scenario_name;
    ServeOptions options;  // its scenario, glb and print are filled in here
};

// The exit status: 1 when the package does not load or its world does not
// build, otherwise serve()'s.
int serve_command(ServeRequest &request);

}  // namespace standin
