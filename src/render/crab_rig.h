// The silver spider crab's rig: the model embedded in the module, posed,
// blended between walk frames and lit for the engine every frame.
#pragma once

#include "core.h"
#include "json/text.h"
#include "json/value.h"

namespace vandrels::crab_rig {

// "Vandrels.AnimateSilverSpiderCrab": "vertices" (records of six numbers)
// and "instance"; answers the vertex array after the pose.
Result<json::Text> animate_hook(json::JsonValue &input);

}  // namespace vandrels::crab_rig
