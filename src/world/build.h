// The world build and the stage build: seeding a venue from the engine's scene
// and adding the districts in their fixed order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core.h"
#include "json/text.h"
#include "json/value.h"
#include "world/venue.h"

namespace vandrels {

struct Built {
    json::Text text;  // {"clearings":[...],"scene":packet}
    std::shared_ptr<const Venue> venue;
};

// The whole world: origin, outside height and seed are checked in that order,
// then every district runs; the first failure is the result.
Result<Built> build(const std::filesystem::path &assets, const json::JsonValue &input);

// One named district on a seed: {"result": number, "scene": packet}.
Result<json::Text> stage(const std::filesystem::path &assets, const json::JsonValue &input);

}  // namespace vandrels
