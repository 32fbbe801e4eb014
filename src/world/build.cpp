#include "world/build.h"

#include "world/laboratory.h"
#include "world/monastery.h"
#include "world/waterpark.h"

namespace vandrels {
namespace {

std::string packet_with(const char *member, double number, const Venue &venue) {
    std::string out;
    json::JsonWriter w(out);
    w.begin_object();
    w.key(member).f64(number);
    w.key("scene");
    venue.packet(w);
    w.end_object();
    return out;
}

}  // namespace

Result<Built> build(const std::filesystem::path &assets, const json::JsonValue &input) {
    auto origin = vector(input["origin"]);
    if (!origin) return fail(origin.error());
    auto outside = input["outside"].as_f64();
    if (!outside) return fail("outside height");
    auto venue = Venue::seed(input["seed"]);
    if (!venue) return fail(venue.error());
    Vec3 offset = waterpark::site_offset(*origin);
    if (auto ok = add_waterpark(*venue, assets, offset, *outside, *origin); !ok) return fail(ok.error());
    // The town districts, the laboratory and the monastery join here in their
    // order as they land; until then the world build is not offered to the
    // engine.
    return fail("Vandrels world build is incomplete");
}

Result<std::string> stage(const std::filesystem::path &assets, const json::JsonValue &input) {
    auto origin = vector(input["origin"]);
    if (!origin) return fail(origin.error());
    double value = input["value"].as_f64().value_or(0.0);
    auto venue = Venue::seed(input["seed"]);
    if (!venue) return fail(venue.error());
    const std::string *name = input["stage"].as_string();
    if (name == nullptr) return fail("scene stage");
    double result = 0;
    if (*name == "waterpark") {
        auto offset = vector(input["offset"]);
        if (!offset) return fail(offset.error());
        if (auto ok = add_waterpark(*venue, assets, *offset, value, *origin); !ok) return fail(ok.error());
    } else if (*name == "monastery") {
        if (auto ok = add_monastery(*venue, *origin); !ok) return fail(ok.error());
    } else if (*name == "laboratory") {
        if (auto ok = add_laboratory(*venue, assets, *origin); !ok) return fail(ok.error());
    } else {
        return fail("unknown Vandrels scene stage");
    }
    return packet_with("result", result, *venue);
}

}  // namespace vandrels
