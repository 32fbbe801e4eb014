#include "world/plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "terrain.h"
#include "world/asset.h"
#include "world/plan_geometry.h"

namespace vandrels {
namespace {

using json::JsonValue;

constexpr std::size_t MAX_SITES = 64;
constexpr double MAX_SITE_SIZE = 300;
constexpr std::size_t MAX_SITE_VERTICES = 90000;
constexpr std::size_t MAX_SITE_SOLIDS = 2047;
constexpr double MAX_NODE_DISTANCE = 1400;
constexpr std::size_t MAX_ROADS = 127;

// The terrain survey under a site: 13 by 13 samples over its footprint.
constexpr int SURVEY = 12;
constexpr double SITE_LIFT = 0.4;  // the site's top above its highest sample

constexpr double NODE_LIFT = 0.3;       // an ordinary node above the ground
constexpr double TOWN_LIFT = 0.025;     // the "town" node on the main street
constexpr double NEAR_SITE_X = 4;       // a node this close beside a site...
constexpr double NEAR_SITE_Z = 10;      // ...or in front of it starts at its top
constexpr double COINCIDENT = 0.01;     // nodes closer than this are one place
constexpr int MAX_PASSES = 32;
constexpr double ALLOWANCE = 0.1;       // the slope a road may take to its ends
constexpr double RAISE_EPSILON = 0.0001;

constexpr double PROFILE_LIFT = 0.25;   // road samples above the ground
constexpr double MAX_GRADE = 0.12;

// The large civic solid whose top the "wren" node stands on.
constexpr double WREN_X = 125, WREN_TOLERANCE = 0.1, WREN_MIN_WIDTH = 90;

constexpr double ENTRY_FRONT_WIDTH = 30;  // narrower sites are entered at their front
constexpr double DRIVEWAY_MARGIN = 0.1;
constexpr double DRIVEWAY_MIN = 0.1;
constexpr double DRIVEWAY_WIDTH = 4;

constexpr double SITE_CLEARING_STEP = 16, SITE_CLEARING_RADIUS = 14;
constexpr double ROAD_CLEARING_RADIUS = 12;
constexpr std::size_t ROAD_CLEARING_EVERY = 3;

using Nodes = std::map<std::string, Vec3>;

struct PlanRoad {
    std::vector<Vec3> samples;
    double width = 0;
};

struct Site {
    plan::PlanSite site;
    double min = 0;  // lowest terrain sample under it
};

bool anchored(std::string_view name) { return name == "town" || name == "park" || name == "wren"; }

double horizontal(const Vec3 &a, const Vec3 &b) {
    const double dx = b.x - a.x, dz = b.z - a.z;
    return std::sqrt(dx * dx + dz * dz);
}

// Horizontal distance from the first sample to each sample.
std::vector<double> stations(const std::vector<Vec3> &samples) {
    std::vector<double> s(samples.size(), 0.0);
    for (std::size_t k = 1; k < samples.size(); ++k) s[k] = s[k - 1] + horizontal(samples[k - 1], samples[k]);
    return s;
}

// The road's end nodes, looked up by name: the name checks of both ends come
// before either lookup.
struct Ends {
    Nodes::iterator from, to;
};

Result<Ends> ends(const JsonValue &road, Nodes &nodes) {
    const std::string *from = road["from"].as_string();
    if (from == nullptr) return fail("road from");
    const std::string *to = road["to"].as_string();
    if (to == nullptr) return fail("road to");
    auto start = nodes.find(*from);
    if (start == nodes.end()) return fail("unknown road start");
    auto end = nodes.find(*to);
    if (end == nodes.end()) return fail("unknown road end");
    return Ends{start, end};
}

// Start node, the controls at height 0, end node. The solver and the mesh
// stage word a missing control list differently.
Result<std::vector<Vec3>> control_polygon(const JsonValue &road, const Vec3 &start, const Vec3 &end,
                                          const char *controls_message) {
    const json::Array *controls = road["controls"].as_array();
    if (controls == nullptr) return fail(controls_message);
    std::vector<Vec3> points;
    points.reserve(controls->size() + 2);
    points.push_back(start);
    for (const JsonValue &c : *controls) {
        auto x = c.at(0).as_f64();
        if (!x) return fail("curve x");
        auto z = c.at(1).as_f64();
        if (!z) return fail("curve z");
        points.push_back({*x, 0, *z});
    }
    points.push_back(end);
    return points;
}


// Levels every site above its terrain and places its own mesh and solids.
Result<std::vector<Site>> add_sites(Venue &venue, plan::Collision &collision, const JsonValue &doc, const Vec3 &origin) {
    const json::Array *sites = doc["sites"].as_array();
    if (sites == nullptr || sites->size() > MAX_SITES) return fail("bounded town sites required");
    std::vector<Site> out;
    out.reserve(sites->size());
    for (const JsonValue &s : *sites) {
        auto center = vector(s["center"]);
        if (!center) return fail(center.error());
        auto w = s["size"].at(0).as_f64();
        if (!w || !(*w > 0 && *w <= MAX_SITE_SIZE)) return fail("site width");
        auto d = s["size"].at(1).as_f64();
        if (!d || !(*d > 0 && *d <= MAX_SITE_SIZE)) return fail("site depth");
        const double cx = center->x, cz = center->z;

        double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
        for (int i = 0; i <= SURVEY; ++i)
            for (int j = 0; j <= SURVEY; ++j) {
                const double h = ground(origin, cx + *w * (double(i) / SURVEY - 0.5), cz + *d * (double(j) / SURVEY - 0.5));
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        const plan::PlanSite site{cx, hi + SITE_LIFT, cz, *w, *d};
        out.push_back({site, lo});
        plan::site_platform(venue, collision, origin, site, lo);

        auto mesh = asset::mesh(s["vertices"], 0, MAX_SITE_VERTICES, "invalid plan mesh");
        if (!mesh) return fail(mesh.error());
        // Moved in the 32-bit arithmetic the engine draws with.
        const float fx = static_cast<float>(cx), fy = static_cast<float>(site.top), fz = static_cast<float>(cz);
        venue.vertices.reserve(venue.vertices.size() + mesh->size());
        for (std::size_t i = 0; i < mesh->size(); i += VERTEX_FLOATS) {
            const float *v = mesh->data() + i;
            venue.vertices.insert(venue.vertices.end(), {v[0] + fx, v[1] + fy, v[2] + fz, v[3], v[4], v[5], v[6]});
        }

        constexpr asset::SolidRules SOLIDS{MAX_SITE_SOLIDS, MAX_SITE_SIZE, "site solids", "invalid plan solid"};
        const Vec3 anchor{cx, site.top, cz};
        auto on_anchor = [&anchor](const Vec3 &c) { return add(c, anchor); };
        if (auto ok = asset::solids(s["solids"], SOLIDS, on_anchor, venue.solids); !ok) return fail(ok.error());
    }
    return out;
}

// The highest park ramp over (x, z), if any covers it.
std::optional<double> ramp_height(const Venue &venue, double x, double z) {
    std::optional<double> best;
    for (const Ramp &r : venue.ramps) {
        if (!(r.x0 <= x && x <= r.x1 && r.z0 <= z && z <= r.z1)) continue;
        const double h = r.y0 + (z - r.z0) * (r.y1 - r.y0) / (r.z1 - r.z0);
        // A ramp without depth has no height along it; it must not turn the
        // node, and every road from it, into NaN.
        if (std::isnan(h)) continue;
        if (!best || h > *best) best = h;
    }
    return best;
}

// The top of the large civic solid, if the venue has one.
std::optional<double> wren_height(const Venue &venue) {
    std::optional<double> best;
    for (const Solid &s : venue.solids) {
        if (!(std::abs(s.center.x - WREN_X) < WREN_TOLERANCE && s.size.x > WREN_MIN_WIDTH)) continue;
        const double top = s.center.y + s.size.y / 2;
        if (!best || top > *best) best = top;
    }
    return best;
}

Result<Nodes> read_nodes(const Venue &venue, const JsonValue &doc, const Vec3 &origin, double street,
                         const std::vector<Site> &sites) {
    const json::Object *entries = doc["nodes"].as_object();
    if (entries == nullptr) return fail("road graph nodes");
    Nodes nodes;
    for (const auto &[name, value] : *entries) {
        auto x = value.at(0).as_f64();
        if (!x) return fail("road node x");
        auto z = value.at(1).as_f64();
        if (!z) return fail("road node z");
        if (!(std::abs(*x) <= MAX_NODE_DISTANCE && std::abs(*z) <= MAX_NODE_DISTANCE)) return fail("road node bounds");
        double y = ground(origin, *x, *z) + NODE_LIFT;
        if (name == "town") {
            y = street + TOWN_LIFT;
        } else if (name == "park") {
            if (auto h = ramp_height(venue, *x, *z)) y = *h;
        } else if (name == "wren") {
            if (auto h = wren_height(venue)) y = *h;
        }
        for (const Site &s : sites) {
            const plan::PlanSite &p = s.site;
            if (std::abs(*x - p.x) < NEAR_SITE_X + p.w / 2 && std::abs(*z - p.z) < NEAR_SITE_Z + p.d / 2)
                y = std::max(y, p.top);
        }
        nodes.emplace(name, Vec3{*x, y, *z});
    }
    return nodes;
}

// Every node takes the height of the highest node standing on the same spot
// (as the map was before this merge).
void merge_coincident(Nodes &nodes) {
    std::vector<Vec3 *> live;
    live.reserve(nodes.size());
    for (auto &entry : nodes) live.push_back(&entry.second);
    std::vector<Vec3> copy;
    copy.reserve(live.size());
    for (const Vec3 *p : live) copy.push_back(*p);
    std::vector<std::size_t> by_x(copy.size());
    for (std::size_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
    std::sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) { return copy[a].x < copy[b].x; });
    for (Vec3 *s : live) {
        // Candidates lie within a slightly wider band of x; the exact test
        // decides.
        auto first = std::lower_bound(by_x.begin(), by_x.end(), s->x - 2 * COINCIDENT,
                                      [&](std::size_t i, double x) { return copy[i].x < x; });
        for (auto it = first; it != by_x.end() && copy[*it].x <= s->x + 2 * COINCIDENT; ++it) {
            const Vec3 &p = copy[*it];
            if (std::abs(s->x - p.x) < COINCIDENT && std::abs(s->z - p.z) < COINCIDENT) s->y = std::max(s->y, p.y);
        }
    }
}

// Raises nodes until every road can reach its ends within a 10 % slope while
// staying 0.3 m above the terrain under it. Nodes only rise; the anchored
// nodes never move; after 32 passes the heights stand as they are.
Result<void> solve_heights(Nodes &nodes, const JsonValue &doc, const Vec3 &origin) {
    for (int passes = 0;;) {
        merge_coincident(nodes);
        const json::Array *roads = doc["roads"].as_array();
        if (roads == nullptr) return fail("road graph");
        if (roads->empty()) return {};
        ++passes;
        bool changed = false;
        for (const JsonValue &road : *roads) {
            auto e = ends(road, nodes);
            if (!e) return fail(e.error());
            const Vec3 start = e->from->second, end = e->to->second;
            auto points = control_polygon(road, start, end, "controls");
            if (!points) return fail(points.error());
            const std::vector<Vec3> samples = plan::curve(*points);
            const std::vector<double> s = stations(samples);
            const double L = s.back();
            if (L < COINCIDENT) continue;
            const double g = ALLOWANCE * L;
            double need_start = std::max(start.y, end.y - g), need_end = std::max(end.y, start.y - g);
            for (std::size_t k = 0; k < samples.size(); ++k) {
                const double G = ground(origin, samples[k].x, samples[k].z) + NODE_LIFT;
                need_start = std::max(need_start, G - ALLOWANCE * s[k]);
                need_end = std::max(need_end, G - ALLOWANCE * (L - s[k]));
            }
            for (auto [node, need] : {std::pair{e->from, need_start}, std::pair{e->to, need_end}}) {
                if (anchored(node->first)) continue;
                if (need > node->second.y + RAISE_EPSILON) {
                    node->second.y = need;
                    changed = true;
                }
            }
        }
        if (!changed || passes >= MAX_PASSES) return {};
    }
}

// Each road eases from its start height to its end height, never under the
// terrain, and its grade is then limited by lifting samples.
Result<std::vector<PlanRoad>> profile_roads(Nodes &nodes, const JsonValue &doc, const Vec3 &origin) {
    const json::Array *roads = doc["roads"].as_array();
    if (roads == nullptr || roads->size() > MAX_ROADS) return fail("road graph");
    std::vector<PlanRoad> out;
    out.reserve(roads->size());
    for (const JsonValue &road : *roads) {
        auto e = ends(road, nodes);
        if (!e) return fail(e.error());
        const Vec3 start = e->from->second, end = e->to->second;
        if (horizontal(start, end) < COINCIDENT) continue;
        auto width = road["width"].as_f64();
        if (!width || !(*width >= 4 && *width <= 16)) return fail("road width");
        auto points = control_polygon(road, start, end, "road controls");
        if (!points) return fail(points.error());
        std::vector<Vec3> q = plan::curve(*points);
        const std::vector<double> s = stations(q);
        const double L = std::max(s.back(), 0.000001), dy = end.y - start.y;
        for (std::size_t k = 0; k < q.size(); ++k) {
            const double t = std::clamp(s[k] / L, 0.0, 1.0);
            q[k].y = start.y + dy * (t * t) * (3 - 2 * t);
            q[k].y = std::max(q[k].y, ground(origin, q[k].x, q[k].z) + PROFILE_LIFT);
        }
        for (int round = 0; round < 2; ++round) {
            for (std::size_t k = 1; k < q.size(); ++k)
                q[k].y = std::max(q[k].y, q[k - 1].y - MAX_GRADE * horizontal(q[k - 1], q[k]));
            for (std::size_t k = q.size() - 1; k >= 1; --k)
                q[k - 1].y = std::max(q[k - 1].y, q[k].y - MAX_GRADE * horizontal(q[k - 1], q[k]));
        }
        q.front() = start;
        q.back() = end;
        out.push_back({std::move(q), *width});
    }
    return out;
}

// A 4 m path from each site to the nearest sample of the plan's roads.
void add_driveways(std::vector<PlanRoad> &roads, const std::vector<Site> &sites) {
    const std::size_t planned = roads.size();
    for (const Site &entry : sites) {
        const plan::PlanSite &p = entry.site;
        const bool front = p.w < ENTRY_FRONT_WIDTH;
        const Vec3 at = front ? Vec3{p.x, p.top, p.z - p.d / 2} : Vec3{p.x, p.top, p.z};
        const Vec3 *nearest = nullptr;
        double best = 0;
        for (std::size_t r = 0; r < planned; ++r)
            for (const Vec3 &q : roads[r].samples) {
                if (!(std::abs(q.x - p.x) > p.w / 2 + DRIVEWAY_MARGIN || std::abs(q.z - p.z) > p.d / 2 + DRIVEWAY_MARGIN))
                    continue;
                const double dist = horizontal(at, q);
                if (nearest == nullptr || dist < best) {
                    nearest = &q;
                    best = dist;
                }
            }
        if (nearest == nullptr) continue;
        const Vec3 q = *nearest;
        const Vec3 start = front ? at
                                 : Vec3{p.x + std::clamp(q.x - p.x, -p.w / 2, p.w / 2), p.top,
                                        p.z + std::clamp(q.z - p.z, -p.d / 2, p.d / 2)};
        if (length(sub(start, q)) > DRIVEWAY_MIN) roads.push_back({{start, q}, DRIVEWAY_WIDTH});
    }
}

// The clearings of a plan document, read whole or without the sites' meshes
// and solids.
Result<std::vector<Clearing>> clearings_of(const JsonValue &doc) {
    std::vector<Clearing> out;

    const json::Array *sites = doc["sites"].as_array();
    if (sites == nullptr) return fail("plan sites");
    for (const JsonValue &s : *sites) {
        auto center = vector(s["center"]);
        if (!center) return fail(center.error());
        // The range that the build accepted: outside it the grid would divide
        // by zero (a width of 0) or never end (a huge one).
        auto w = s["size"].at(0).as_f64();
        if (!w || !(*w > 0 && *w <= MAX_SITE_SIZE)) return fail("site width");
        auto d = s["size"].at(1).as_f64();
        if (!d || !(*d > 0 && *d <= MAX_SITE_SIZE)) return fail("site depth");
        const auto nx = static_cast<unsigned>(std::ceil(*w / SITE_CLEARING_STEP));
        const auto nz = static_cast<unsigned>(std::ceil(*d / SITE_CLEARING_STEP));
        for (unsigned i = 0; i <= nx; ++i)
            for (unsigned j = 0; j <= nz; ++j)
                out.push_back({{center->x - *w / 2 + i * *w / nx, PLANET_RADIUS, center->z - *d / 2 + j * *d / nz},
                               SITE_CLEARING_RADIUS});
    }

    const json::Array *roads = doc["roads"].as_array();
    if (roads == nullptr) return fail("plan roads");
    const JsonValue &nodes = doc["nodes"];
    auto node = [&](const std::string &name) -> Result<Vec3> {
        const JsonValue &v = nodes[name];
        auto x = v.at(0).as_f64();
        if (!x) return fail("node x");
        auto z = v.at(1).as_f64();
        if (!z) return fail("node z");
        return Vec3{*x, 0, *z};
    };
    for (const JsonValue &road : *roads) {
        const std::string *from = road["from"].as_string();
        const std::string *to = road["to"].as_string();
        if (from == nullptr || to == nullptr) return fail("node key");
        auto start = node(*from);
        if (!start) return fail(start.error());
        auto end = node(*to);
        if (!end) return fail(end.error());
        const json::Array *controls = road["controls"].as_array();
        if (controls == nullptr) return fail("controls");
        std::vector<Vec3> points{*start};
        for (const JsonValue &c : *controls) {
            auto x = c.at(0).as_f64();
            if (!x) return fail("x");
            auto z = c.at(1).as_f64();
            if (!z) return fail("z");
            points.push_back({*x, 0, *z});
        }
        points.push_back(*end);
        const std::vector<Vec3> samples = plan::curve(points);
        for (std::size_t k = 0; k < samples.size(); k += ROAD_CLEARING_EVERY)
            out.push_back({{samples[k].x, PLANET_RADIUS, samples[k].z}, ROAD_CLEARING_RADIUS});
    }
    return out;
}

}  // namespace

Result<void> add_plan(Venue &venue, const std::filesystem::path &assets, Vec3 origin, double street,
                      Result<std::vector<Clearing>> *clearings) {
    auto doc = asset::read(assets, plan::ASSET, asset::RECORD_MEMBERS);
    if (!doc) return fail(doc.error());
    if (!asset::supported(*doc)) return fail("unsupported town plan");

    plan::Collision collision;
    auto sites = add_sites(venue, collision, *doc, origin);
    if (!sites) return fail(sites.error());
    auto nodes = read_nodes(venue, *doc, origin, street, *sites);
    if (!nodes) return fail(nodes.error());
    if (auto solved = solve_heights(*nodes, *doc, origin); !solved) return fail(solved.error());
    auto roads = profile_roads(*nodes, *doc, origin);
    if (!roads) return fail(roads.error());

    plan::main_street(venue, collision, street);
    add_driveways(*roads, *sites);
    for (const PlanRoad &r : *roads) plan::road(venue, collision, origin, r.samples, r.width);
    plan::park_ramp_skirts(venue, collision, origin);
    plan::row_banks(venue, collision, origin);

    if (plan::spatial_order_enabled()) plan::spatial_order(venue.vertices);
    if (auto ok = check_budget(venue, "planned town exceeds venue budget: "); !ok) return ok;
    if (venue.park) venue.park->extend_collision(collision);
    if (clearings != nullptr) *clearings = clearings_of(*doc);
    return {};
}

Result<std::vector<Clearing>> plan_clearings(const std::filesystem::path &assets) {
    // The sites' meshes and solids (members of the objects in "sites"), most
    // of the file, play no part here.
    constexpr std::array<std::string_view, 2> UNUSED = {"solids", "vertices"};
    auto doc = asset::read_without(assets, plan::ASSET, UNUSED, 3);
    if (!doc) return fail(doc.error());
    return clearings_of(*doc);
}

}  // namespace vandrels
