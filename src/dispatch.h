// Routing one hook to the operation that serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core.h"
#include "json/reader.h"
#include "json/text.h"
#include "json/value.h"
#include "mod.h"

namespace vandrels {

// Routes by exact name, then by the four system prefixes, and answers the
// result as compact JSON text: large results (scene packets) are written
// straight from their arrays, never as a tree. Unknown names fail with
// "Vandrels has no hook " + name. May throw Panic.
Result<json::Text> dispatch(Mod &mod, std::string_view hook, json::JsonValue input);

// The hooks that read their input straight from its text answer here when
// the text has the usual shape, exactly as dispatch would answer it parsed;
// empty for every other hook and text, which then go to dispatch. May throw
// Panic.
std::optional<Result<json::Text>> dispatch_text(Mod &mod, std::string_view hook, std::string_view text);

// How a hook's input document is read: the "vertices" lists of the two
// vertex hooks (the crab's rig and the creature's shading) are packed flat
// instead of a node per number.
const json::ParseOptions &input_options(std::string_view hook);

// The describe object both describe hooks answer.
json::JsonValue describe(const Mod &mod);

}  // namespace vandrels
