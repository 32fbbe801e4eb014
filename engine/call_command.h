// One hook sent to a package's module with the stand-in engine behind it, the
// way a modder tries a hook from the reference without writing a host: the
// start-up sequence first when the hook reads the module's world, then the
// hook, then the answer or the module's error text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "session.h"
#include "world_build.h"

namespace standin {

// Hook inputs larger than this are refused before they are read whole: it is
// the bound the module puts on an engine response, and a venue's own inputs
// (a scene seed included) are far smaller.
inline constexpr std::uintmax_t CALL_INPUT_LIMIT = 128ull << 20;

// Whether a hook reads the world of the last "Vandrels.BuildWorld": the
// gameplay systems, the portal view and the monastery frame.
bool hook_needs_world(std::string_view hook) noexcept;

// The input text of a call: a regular file of at most `limit` bytes.
std::expected<std::string, std::string> read_call_input(const std::filesystem::path &file,
                                                        std::uintmax_t limit = CALL_INPUT_LIMIT);
// The same from an open stream (standard input), with the same bound.
std::expected<std::string, std::string> read_call_input(std::FILE *in, std::uintmax_t limit = CALL_INPUT_LIMIT);

// Indents a compact JSON text two spaces a level; an array of scalars stays on
// one line. Numbers and strings are copied byte for byte.
std::string pretty_json(std::string_view compact);

struct CallRequest {
    std::string hook;
    std::string input = "null";
    // The start-up sequence runs first when the hook needs a world, unless
    // this is false.
    bool world = true;
    BuildRequest build;
};

struct CallReport {
    bool started_up = false;   // the start-up sequence ran before the hook
    std::string startup_error;  // a start-up hook that failed; the hook is then not sent
    Outcome outcome;
    bool buffers_clean = true;  // every response buffer the engine handed out came back once
};

// Runs the call on an open session.
CallReport run_call(Session &session, const CallRequest &request);

// What `orvane-standin call` prints (its flags and words are read by the
// command table, engine/cli_commands.cpp): the answer with a line feed, indented
// when `pretty`, for standard output; or the module's error text (or the
// start-up's) for standard error with status 1, also when a response buffer
// did not come back exactly once.
struct CallAnswer {
    int status = 0;
    std::string out, err;
};
CallAnswer answer_call(Session &session, const CallRequest &request, bool pretty);

}  // namespace standin
