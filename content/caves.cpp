// The caves under the waterpark: a chain of chambers and tunnels from a
// basement hollow beneath the deck down to the mouth of the realm shaft's
// own tunnel, which the module adds at park-local (44, -84.5, -75). Each
// tunnel starts where the one before it ended, so the chain is one passage.
#include <string>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

struct Chamber {
    V3 center, radii;
};
struct Tunnel {
    V3 start, end;
    double radius;
};

// Where the shaft's tunnel begins; the last tunnel ends exactly here.
constexpr V3 SHAFT_MOUTH{44, -84.5, -75};

constexpr Chamber CHAMBERS[] = {
    {{18, -21, -28}, {9, 4.5, 8}},   // the basement hollow under the deck
    {{30, -44, -50}, {6, 4, 6}},     // a dripping hall halfway down
    {{41, -71, -69}, {5, 3.5, 5}},   // the last chamber before the shaft
};

constexpr Tunnel TUNNELS[] = {
    {{18, -24, -30}, {26, -34, -42}, 3.2},
    {{26, -34, -42}, {30, -44, -50}, 3.0},
    {{30, -44, -50}, {36, -58, -60}, 2.8},
    {{36, -58, -60}, {41, -71, -69}, 2.8},
    {{41, -71, -69}, SHAFT_MOUTH, 2.6},
};

void vec(json::JsonWriter &w, V3 v) {
    w.begin_array().f64(v.x).f64(v.y).f64(v.z).end_array();
}

}  // namespace

Outputs generate_caves() {
    std::string text;
    json::JsonWriter w(text);
    w.begin_object().key("waterpark_excavation").begin_object();
    w.key("chambers").begin_array();
    for (const Chamber &c : CHAMBERS) {
        w.begin_object().key("center");
        vec(w, c.center);
        w.key("radii");
        vec(w, c.radii);
        w.end_object();
    }
    w.end_array();
    w.key("tunnels").begin_array();
    for (const Tunnel &t : TUNNELS) {
        w.begin_object().key("end");
        vec(w, t.end);
        w.key("radius").f64(t.radius).key("start");
        vec(w, t.start);
        w.end_object();
    }
    w.end_array();
    w.end_object().end_object();
    text += '\n';
    return std::vector<Output>{{"Procedures/caves.patch.json", std::move(text), 0}};
}

}  // namespace vandrels::content
