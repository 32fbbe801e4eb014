// orvane-standin serve: the venue played live in a browser. The world is
// built once; then one player at a time gets a fresh play of the same
// module object, driven frame by frame by the play mode's own loop
// (PlayLoop) with the page's keys and facing, or by a scenario while the page
// watches. The page gets the venue as a GLB file, and every frame what the
// render hooks drew for its view (vertex arrays as binary WebSocket
// messages of 32-bit floats, sent only when they change) and the small state
// as JSON (engine/server/feed.h has the messages).
//
// It listens on 127.0.0.1 only and checks every request (server/checks.h).
// A closed tab ends the play as Ctrl-C does: every system's close hook and
// the end-state line; the server then waits for the next player.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "play.h"
#include "scenario.h"
#include "session.h"
#include "world_build.h"

namespace standin {

struct ServeOptions {
    unsigned short port = 8470;  // 0: any free port
    const Scenario *scenario = nullptr;  // a replay the page watches; none: live play
    std::string scenario_name;           // what the page calls it
    std::filesystem::path viewer;  // the page's folder (viewer/ with its node_modules)
    std::filesystem::path out;     // the plays' save folder goes under it
    double speed = 1;              // simulated seconds per wall-clock second
    bool open = false;             // open the page in the desktop's browser
    std::string glb;               // the venue as GLB bytes
    // Every line the server prints (the URL, the timelines).
    std::function<void(std::string_view)> print;
};

// Serves until SIGINT or SIGTERM; 0 when every play ended clean, 1 otherwise,
// 2 when the port cannot be had.
int serve(Session &session, const Built &built, const ServeOptions &options);

// The scenario of a live play: the player starts at the park's entrance (or
// the theatre origin without a park), eye 1.7 m over the ground, and plays
// until the page leaves.
Scenario live_scenario(const World &world);

}  // namespace standin
