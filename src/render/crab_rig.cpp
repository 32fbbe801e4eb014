#include "render/crab_rig.h"

#include <string>

namespace vandrels::crab_rig {

Result<json::Text> animate_hook(json::JsonValue &) {
    return fail("Vandrels has no hook Vandrels.AnimateSilverSpiderCrab");
}

}  // namespace vandrels::crab_rig
