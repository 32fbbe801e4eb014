/*
 * Runs the districts over a venue seeded from the input, then writes the result as one JSON text.
 * The full build passes the same venue through each district in turn, hands the street level from
 * the civic buildings to the marsh and the plan, and gathers the clearings before writing. The
 * stage build runs a single district on a fresh seed, with the numbers that earlier districts
 * would have supplied taken from the input. Both size their output block from the finished venue,
 * so that block is made only after the last district has run.
 */
#include "world/build.h"

#include "platform.h"
#include "terrain.h"

#include "world/civic_buildings.h"
#include "world/laboratory.h"
#include "world/marsh.h"
#include "world/monastery.h"
#include "world/plan.h"
#include "world/town.h"
#include "world/waterpark.h"

namespace vandrels {
namespace {

// A block for the packet, reserved from the venue's size: some 16 bytes a
// number, grown rarely. Growing from empty would leave each smaller block
// behind, resident, beside the next. The assets' trees are gone by now, but
// the allocator would keep their pages; they are handed back first.
json::Text packet_block(const Venue &venue) {
    platform::release_freed_memory();
    const std::size_t numbers = venue.vertices.size() + venue.acoustic_triangles.size() +
                                (venue.park ? venue.park->collision.size() : 0) +
                                (venue.laboratory ? venue.laboratory->lab_vertices.size() + venue.laboratory->zoo_vertices.size() : 0);
    json::Text out;
    // A venue holding 1,000,000 numbers reserves 16,000,000 bytes plus 1 MiB, 17,048,576 in all;
    // the fixed part leaves room for what the count omits.
    out.reserve(numbers * 16 + (1 << 20));
    return out;
}

json::Text packet_with(const char *member, double number, const Venue &venue) {
    json::Text out = packet_block(venue);
    json::TextWriter w(out);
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
    if (auto ok = add_town(*venue, assets, *origin); !ok) return fail(ok.error());
    // The civic step takes its base from ramps already in the venue, so moving it among the
    // districts can change the street level that the marsh and the plan receive.
    auto street = add_civic_buildings(*venue, assets, *origin, *outside);
    if (!street) return fail(street.error());
    if (auto ok = add_marsh(*venue, assets, *origin, *street); !ok) return fail(ok.error());
    Result<std::vector<Clearing>> planned;  // set by a plan that builds
    if (auto ok = add_plan(*venue, assets, *origin, *street, &planned); !ok) return fail(ok.error());
    if (auto ok = add_laboratory(*venue, assets, *origin); !ok) return fail(ok.error());
    if (auto ok = add_monastery(*venue, *origin); !ok) return fail(ok.error());

    std::vector<Clearing> clearings = civic::clearings();
    std::vector<Clearing> marsh_clearings = marsh::clearings();
    clearings.insert(clearings.end(), marsh_clearings.begin(), marsh_clearings.end());
    // An error held in the plan's clearings surfaces only here, so a laboratory or monastery
    // failure is reported ahead of it.
    if (!planned) return fail(planned.error());
    clearings.insert(clearings.end(), planned->begin(), planned->end());
    if (venue->monastery) clearings.push_back({{venue->monastery->center.x, PLANET_RADIUS, venue->monastery->center.z}, 40});
    // The approach and the park, and the strip the town staircase climbs.
    for (int k = 0; k < 9; ++k) {
        double z = -300 + 25 * k;
        // z runs from -300 to -100: the five points up to -200 get radius 142, the four from -175
        // on get 8.
        clearings.push_back({{0, PLANET_RADIUS, z}, z < -180 ? 142.0 : 8.0});
    }
    for (int k = 0; k < 12; ++k) {
        double x = 10 + 15 * k;
        // x runs from 10 to 175: 10, 25, 40 and 55 get radius 5, and from 70 on, 70 itself
        // included, the radius is 70.
        clearings.push_back({{x, PLANET_RADIUS, -125}, x < 70 ? 5.0 : 70.0});
    }

    Built built;
    built.text = packet_block(*venue);
    json::TextWriter w(built.text);
    w.begin_object();
    w.key("clearings").begin_array();
    for (const Clearing &c : clearings) {
        const double p[3] = {c.position.x, c.position.y, c.position.z};
        w.begin_array().f64_array(p).f64(c.radius).end_array();
    }
    w.end_array();
    w.key("scene");
    venue->packet(w);
    w.end_object();
    // Moved only once the packet is written, since the writer reads the venue; from here on it is
    // shared as const.
    built.venue = std::make_shared<const Venue>(std::move(*venue));
    return built;
}

Result<json::Text> stage(const std::filesystem::path &assets, const json::JsonValue &input) {
    auto origin = vector(input["origin"]);
    if (!origin) return fail(origin.error());
    // A missing or non-numeric value counts as 0 here, whereas the full build fails without its
    // outside height.
    double value = input["value"].as_f64().value_or(0.0);
    auto venue = Venue::seed(input["seed"]);
    if (!venue) return fail(venue.error());
    const std::string *name = input["stage"].as_string();
    if (name == nullptr) return fail("scene stage");
    // Stays 0 for the stages that yield no number; civic answers the street level and marsh the
    // level it returns.
    double result = 0;
    if (*name == "waterpark") {
        auto offset = vector(input["offset"]);
        if (!offset) return fail(offset.error());
        if (auto ok = add_waterpark(*venue, assets, *offset, value, *origin); !ok) return fail(ok.error());
    } else if (*name == "town") {
        if (auto ok = add_town(*venue, assets, *origin); !ok) return fail(ok.error());
    } else if (*name == "plan") {
        if (auto ok = add_plan(*venue, assets, *origin, value); !ok) return fail(ok.error());
    } else if (*name == "civic") {
        auto street = add_civic_buildings(*venue, assets, *origin, value);
        if (!street) return fail(street.error());
        result = *street;
    } else if (*name == "marsh") {
        auto level = add_marsh(*venue, assets, *origin, value);
        if (!level) return fail(level.error());
        result = *level;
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
