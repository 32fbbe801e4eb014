// Checks the generated waterpark asset and caves patch from the package, on
// their own terms: what the park installer refuses, what the visitors'
// routes assume, and the room the venue keeps free around the park.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace {

using vandrels::json::Array;
using vandrels::json::JsonValue;

// Parses two generated JSON documents once for the suite and tests them as plain data, without
// running the installer. Helpers turn arrays of numbers into points and boxes, and each test then
// does its own geometry on pools, river reaches, triangles, rides or tunnels. A helper that meets
// a malformed array records a failure and returns NaNs or an empty array, so the test carries on
// instead of crashing there. Pools are picked by index, so their order in the asset is part of
// what the tests rely on.
struct P {
    double x, y, z;
};

// Both checks are non-fatal: a file that can't be opened is still parsed, as empty text, and a
// failed parse gives a default JsonValue.
JsonValue load(const std::string &relative) {
    // Appended, not added: GCC 12 warns falsely about the temporaries of +.
    std::string path = VANDRELS_PACKAGE_DIR "/Assets/";
    path += relative;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing generated asset " << path;
    std::stringstream text;
    text << in.rdbuf();
    auto doc = vandrels::json::parse(text.str());
    EXPECT_TRUE(doc.has_value()) << relative << ": " << (doc ? "" : doc.error());
    return doc ? *doc : JsonValue();
}

// ADD_FAILURE is used because the fatal ASSERT macros can't stand in a function that returns a
// value. The NaNs make every later ordered comparison false, so a check such as lo.x < hi.x fails
// as well instead of passing by chance.
P point(const JsonValue &v) {
    const Array *a = v.as_array();
    if (!a || a->size() != 3) {
        ADD_FAILURE() << "not a point";
        return {NAN, NAN, NAN};
    }
    return {*(*a)[0].as_f64(), *(*a)[1].as_f64(), *(*a)[2].as_f64()};
}

// Returns a reference, not a copy. The static empty array outlives the call, so a caller's loop
// over a value of the wrong type simply runs zero times after the failure is recorded.
const Array &array(const JsonValue &v, const char *what) {
    static const Array empty;
    const Array *a = v.as_array();
    EXPECT_NE(a, nullptr) << what << " is not an array";
    return a ? *a : empty;
}

// holds_xz looks at the box from above: y is left out and the edges count as inside. Callers that
// care about height, like the slide test, compare it themselves.
struct Box {
    P lo, hi;
    bool holds_xz(double x, double z) const { return x >= lo.x && x <= hi.x && z >= lo.z && z <= hi.z; }
};

// The documents live in statics filled before the first test and freed after the last, so each is
// read and parsed once. The tests share them and must only read.
class GeneratedWaterpark : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        park = new JsonValue(load("Procedures/Assets/Waterpark/waterpark.json"));
        caves = new JsonValue(load("Procedures/caves.patch.json"));
    }
    static void TearDownTestSuite() {
        delete park;
        delete caves;
    }

    // Keeps the asset's order, which VisitorRoutesFitTheirWater needs when it takes pools 2, 3 and
    // 4 by index.
    static std::vector<Box> pools() {
        std::vector<Box> out;
        for (const JsonValue &p : array((*park)["pools"], "pools")) out.push_back({point(p["min"]), point(p["max"])});
        return out;
    }
    // A reach is a bare pair of corners, low then high, where a pool names its corners min and
    // max.
    static std::vector<Box> reaches() {
        std::vector<Box> out;
        for (const JsonValue &r : array((*park)["lazy_river"], "lazy_river")) out.push_back({point(r.at(0)), point(r.at(1))});
        return out;
    }
    // Every position the park draws or collides with.
    template <class F>
    static void each_position(F f) {
        // Only the first three of a vertex's seven numbers are its position.
        for (const JsonValue &v : array((*park)["vertices"], "vertices")) f(P{*v.at(0).as_f64(), *v.at(1).as_f64(), *v.at(2).as_f64()});
        // A triangle is nine numbers, three to a corner: corner k starts at 3 * k, so k = 2 reads
        // numbers 6, 7 and 8.
        for (const JsonValue &t : array((*park)["collision"], "collision"))
            for (int k = 0; k < 3; ++k) f(P{*t.at(3 * k).as_f64(), *t.at(3 * k + 1).as_f64(), *t.at(3 * k + 2).as_f64()});
    }

    static JsonValue *park;
    static JsonValue *caves;
};

JsonValue *GeneratedWaterpark::park = nullptr;
JsonValue *GeneratedWaterpark::caves = nullptr;

// Each number is narrowed to float before the test. A double such as 1e39 is finite itself but
// lies beyond a float's range of about 3.4e38, so it is refused.
bool finite_record(const JsonValue &r, std::size_t width) {
    const Array *a = r.as_array();
    if (!a || a->size() != width) return false;
    for (const JsonValue &n : *a) {
        auto d = n.as_f64();
        if (!d || !std::isfinite(static_cast<float>(*d))) return false;
    }
    return true;
}

TEST_F(GeneratedWaterpark, StaysWithinTheInstallersBounds) {
    // The kind is checked apart from the value, so a 1 held as any other kind of number fails.
    ASSERT_EQ((*park)["schema_version"].kind(), vandrels::json::Kind::Unsigned);
    EXPECT_EQ((*park)["schema_version"].as_u64(), 1u);

    const Array &vertices = array((*park)["vertices"], "vertices");
    EXPECT_EQ(vertices.size() % 3, 0u);
    EXPECT_LE(vertices.size(), 300000u);
    EXPECT_GE(vertices.size(), 3000u) << "a park should be drawn";
    for (const JsonValue &v : vertices) ASSERT_TRUE(finite_record(v, 7));

    const Array &collision = array((*park)["collision"], "collision");
    EXPECT_LE(collision.size(), 110000u);
    EXPECT_GT(collision.size(), 0u);
    for (const JsonValue &t : collision) {
        // Must come before the reads below: once it passes, all nine numbers are known to be
        // there. Being fatal, it also keeps a broken asset from reporting every triangle.
        ASSERT_TRUE(finite_record(t, 9));
        P a{*t.at(0).as_f64(), *t.at(1).as_f64(), *t.at(2).as_f64()};
        P b{*t.at(3).as_f64(), *t.at(4).as_f64(), *t.at(5).as_f64()};
        P c{*t.at(6).as_f64(), *t.at(7).as_f64(), *t.at(8).as_f64()};
        // u and w are the edges from corner a. The length of their cross product is twice the
        // triangle's area, and zero when corners coincide or lie in line; two edges of 1 at a
        // right angle give 1.
        P u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
        double cx = u.y * w.z - u.z * w.y, cy = u.z * w.x - u.x * w.z, cz = u.x * w.y - u.y * w.x;
        // The installer drops these silently: a surface would go missing.
        ASSERT_GE(std::sqrt(cx * cx + cy * cy + cz * cz), 1e-9) << "degenerate collision triangle";
    }

    const std::vector<Box> ps = pools();
    EXPECT_GE(ps.size(), 7u);
    EXPECT_LE(ps.size(), 8u);
    // The comparisons are strict, so a box with no extent along one axis fails.
    for (const Box &b : ps) EXPECT_TRUE(b.lo.x < b.hi.x && b.lo.y < b.hi.y && b.lo.z < b.hi.z);
    const std::vector<Box> rs = reaches();
    ASSERT_EQ(rs.size(), 4u);
    for (const Box &b : rs) EXPECT_TRUE(b.lo.x < b.hi.x && b.lo.y < b.hi.y && b.lo.z < b.hi.z);

    const Array &jets = array((*park)["water_features"], "water_features");
    EXPECT_LT(jets.size(), 256u);
    for (const JsonValue &j : jets) {
        ASSERT_TRUE(j["width"].is_number());
        double w = *j["width"].as_f64();
        EXPECT_TRUE(w >= 0.02 && w <= 1) << w;
        // Called only for the failure that point records when this isn't an array of three.
        point(j["start"]);
        point(j["end"]);
    }
}

TEST_F(GeneratedWaterpark, SlidesRunFromATowerIntoASplashPool) {
    const Array &rides = array((*park)["rides"], "rides");
    ASSERT_GE(rides.size(), 2u);
    ASSERT_LE(rides.size(), 4u);
    const std::vector<Box> ps = pools();
    for (const JsonValue &ride : rides) {
        const Array &pts = array(ride["points"], "points");
        ASSERT_GE(pts.size(), 2u);
        ASSERT_LE(pts.size(), 2048u);
        std::vector<P> path;
        for (const JsonValue &p : pts) path.push_back(point(p));
        for (std::size_t i = 1; i < path.size(); ++i) {
            double dx = path[i].x - path[i - 1].x, dy = path[i].y - path[i - 1].y, dz = path[i].z - path[i - 1].z;
            // Only neighbours are compared, so a path may pass through the same place twice, but
            // no segment may lack a direction.
            ASSERT_GE(std::sqrt(dx * dx + dy * dy + dz * dz), 1e-6) << "repeated ride point " << i;
        }
        EXPECT_GE(path.front().y, 12.0);
        EXPECT_LE(path.front().y, 18.0);
        bool lands = false;
        // The last point must be over a pool and exactly at its top, with no tolerance, so the
        // asset has to hold the same number in both places.
        for (const Box &b : ps) lands |= b.holds_xz(path.back().x, path.back().z) && path.back().y == b.hi.y;
        EXPECT_TRUE(lands) << "ride ends at " << path.back().x << ", " << path.back().y << ", " << path.back().z;
    }
}

TEST_F(GeneratedWaterpark, VisitorRoutesFitTheirWater) {
    const std::vector<Box> ps = pools(), rs = reaches();
    ASSERT_GE(ps.size(), 5u);
    ASSERT_EQ(rs.size(), 4u);
    // The lap swimmer's pool.
    EXPECT_GE(ps[2].hi.x - ps[2].lo.x, 25.0);
    EXPECT_GE(ps[2].hi.z - ps[2].lo.z, 12.0);

    // The drifter's circuit between the corner basins 3 and 4: each leg must
    // lie inside one reach, so the whole loop stays in the river.
    const Box &a = ps[3], &b = ps[4];
    // The corners lie 3 in from the low corner of a and the high corner of b. With a.lo at (0, 0)
    // and b.hi at (40, 20) they would be (3, 3), (37, 3), (37, 17) and (3, 17).
    const double route[4][2] = {{a.lo.x + 3, a.lo.z + 3}, {b.hi.x - 3, a.lo.z + 3}, {b.hi.x - 3, b.hi.z - 3},
                                {a.lo.x + 3, b.hi.z - 3}};
    for (int k = 0; k < 4; ++k) {
        const double *p = route[k], *q = route[(k + 1) % 4];
        bool leg = false;
        // A box is convex, so both ends inside one reach put the whole straight leg inside it.
        // Ends in two different reaches don't count. The modulo above makes leg 3 run back to
        // corner 0.
        for (const Box &r : rs) leg |= r.holds_xz(p[0], p[1]) && r.holds_xz(q[0], q[1]);
        EXPECT_TRUE(leg) << "leg " << k << " from (" << p[0] << ", " << p[1] << ") leaves the river";
    }
    // The basins widen the river rather than stand apart from it.
    for (const Box *basin : {&a, &b}) {
        // Overlap is needed on both axes and is strict: a basin that only touches a reach along an
        // edge isn't joined.
        bool joined = false;
        for (const Box &r : rs)
            joined |= basin->lo.x < r.hi.x && r.lo.x < basin->hi.x && basin->lo.z < r.hi.z && r.lo.z < basin->hi.z;
        EXPECT_TRUE(joined);
    }
}

TEST_F(GeneratedWaterpark, KeepsClearOfTheShaftAndTheWalkway) {
    std::size_t near_shaft = 0, on_walkway = 0, outside = 0;
    // Offenders are counted, not asserted one by one, so a misplaced part gives one failure with
    // its extent.
    each_position([&](P p) {
        if (std::hypot(p.x - 44.0, p.z + 108.0) < 10.0) ++near_shaft;
        // The 1e-6 lets geometry lie on the edge at z = 43 despite rounding.
        if (std::abs(p.x) < 4.0 && p.z > 43.0 + 1e-6) ++on_walkway;
        if (p.x < -130 || p.x > 130 || p.z < -70 || p.z > 43.0 + 1e-6) ++outside;
    });
    EXPECT_EQ(near_shaft, 0u);
    EXPECT_EQ(on_walkway, 0u);
    EXPECT_EQ(outside, 0u);
}

TEST_F(GeneratedWaterpark, CavesLeadDownToTheShaftTunnel) {
    const JsonValue &dig = (*caves)["waterpark_excavation"];
    const Array &tunnels = array(dig["tunnels"], "tunnels");
    const Array &chambers = array(dig["chambers"], "chambers");
    ASSERT_FALSE(tunnels.empty());
    ASSERT_FALSE(chambers.empty());
    for (const JsonValue &c : chambers) {
        point(c["center"]);
        point(c["radii"]);
    }
    // A passage: every tunnel begins inside a chamber or at the end of an
    // earlier tunnel.
    std::vector<std::pair<P, P>> rooms;  // centre, radii
    for (const JsonValue &c : chambers) rooms.push_back({point(c["center"]), point(c["radii"])});
    EXPECT_LT(rooms.front().first.y, -10.0) << "the first chamber lies under the deck";
    EXPECT_GT(rooms.front().first.y, -30.0);
    std::vector<P> ends;
    // Holds the end of the tunnel latest in the list; the final check looks at that one alone, so
    // the order of the tunnels matters.
    P last{};
    for (const JsonValue &t : tunnels) {
        ASSERT_TRUE(t["radius"].is_number());
        double r = *t["radius"].as_f64();
        EXPECT_TRUE(r >= 2 && r <= 4) << r;
        P s = point(t["start"]), e = point(t["end"]);
        bool connected = false;
        for (const auto &[c, radii] : rooms) {
            // Dividing by the radii turns the chamber's ellipsoid into a unit sphere, so a sum of
            // squares up to 1 is inside. With radii 10, 5, 10, a start 5 off in x and 4 off in y
            // gives 0.25 + 0.64 = 0.89: connected.
            double u = (s.x - c.x) / radii.x, v = (s.y - c.y) / radii.y, w = (s.z - c.z) / radii.z;
            connected |= u * u + v * v + w * w <= 1.0;
        }
        // A start also counts within this tunnel's own radius of an earlier end. Its own end is
        // added only after the check, so a short tunnel can't connect to itself.
        for (const P &q : ends) connected |= std::hypot(std::hypot(s.x - q.x, s.y - q.y), s.z - q.z) < r;
        EXPECT_TRUE(connected) << "tunnel starting at " << s.x << ", " << s.y << ", " << s.z << " hangs loose";
        ends.push_back(e);
        last = e;
    }
    EXPECT_LT(std::hypot(std::hypot(last.x - 44.0, last.y + 84.5), last.z + 75.0), 1.5);
}

}  // namespace
