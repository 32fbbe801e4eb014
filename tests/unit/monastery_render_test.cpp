/*
 * Draws an incense stand through geometry(), the JSON hook and the dispatched frame call, and
 * checks the triangles that come back. A view is written as JSON text, the clip-space triangles
 * are grouped by exact colour into boxes in eye-relative metres, and those boxes are compared with
 * the positions and sizes that a given burn state and time should produce. Smoke is kept apart, as
 * its vertex attributes carry puff data instead of a colour. The frame tests share a static fake
 * time, which a test must set before it relies on elapsed seconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "dispatch.h"
#include "json/reader.h"
#include "json/writer.h"
#include "render/monastery_render.h"
#include "world/monastery.h"

namespace vandrels::monastery_render {
namespace {

using monastery_system::State;
namespace projection = orvane_mod_api::projection;

// Text that does not parse marks the test as failed but still yields a null value, so the calling
// test runs on instead of stopping here.
json::JsonValue doc(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::JsonValue();
}

const Vec3 BASE{120, 2.94, -478};
const Vec3 LIGHTER{120.24, 2.94, -478};
// Above, in front of and right of the stand, looking along −z with the
// projection's axes given, so that clip coordinates give positions back.
const Vec3 EYE = add(BASE, {0.05, 0.25, 0.6});

// Whatever is in `more` lands after the standard members. The straight-up test depends on this:
// its second "up" has to replace the first one.
std::string view_text(Vec3 eye, std::string_view forward = "[0,0,-1]", std::string_view more = "") {
    return R"({"position":)" + json::to_string(to_json(eye)) + R"(,"forward":)" + std::string(forward) +
           R"(,"right":[1,0,0],"up":[0,1,0],"yaw":0,"pitch":0,"aspect":1)" + std::string(more) + "}";
}

// Bounds start inverted, so the first vertex sets both ends. A box exists only once a triangle of
// its colour has been seen, which keeps the infinities out of center() and size().
struct Box {
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    int triangles = 0;
    Vec3 center() const { return mul(add(lo, hi), 0.5); }
    Vec3 size() const { return sub(hi, lo); }
};

// The eye-relative position of a clip vertex of the view above.
Vec3 unproject(const ClipTriangle &t, int v) {
    // Floats 0 to 11 are three clip vertices of four, not yet divided by depth, so vertex 2 is
    // read from 8, 9 and 11. The fourth value is the distance ahead, hence the minus sign for a
    // view along −z. Aspect 1 lets x and y share one factor.
    return {t[4 * v] / projection::FOCAL, t[4 * v + 1] / projection::FOCAL, -static_cast<double>(t[4 * v + 3])};
}

// Floats 12 to 23 are four attributes per vertex. A solid has its colour and 1.0 there; a puff has
// its corner in the first two, its fading strength in the third and SMOKE_MARK in the fourth.
struct Picture {
    std::map<std::tuple<float, float, float>, Box> pieces;  // by colour
    std::vector<ClipTriangle> smoke;
    bool smoke_after_solids = true;

    explicit Picture(const std::vector<ClipTriangle> &tris) {
        for (const ClipTriangle &t : tris) {
            // The first vertex decides the kind, and the other two must agree, since a triangle
            // with mixed marks would be neither solid nor smoke.
            if (t[15] == SMOKE_MARK) {
                EXPECT_EQ(t[19], SMOKE_MARK);
                EXPECT_EQ(t[23], SMOKE_MARK);
                smoke.push_back(t);
                continue;
            }
            EXPECT_EQ(t[15], 1.0f);
            // A solid arriving after any smoke clears the flag for good. With no smoke at all it
            // stays true, so it means something only next to a check on the smoke count.
            if (!smoke.empty()) smoke_after_solids = false;
            Box &b = pieces[{t[12], t[13], t[14]}];
            ++b.triangles;
            for (int v = 0; v < 3; ++v) {
                Vec3 p = unproject(t, v);
                b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
                b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
            }
        }
    }
    // The lookup compares floats exactly, so a colour one bit off counts as absent. The pointer
    // goes into this picture's map and must not be used after the picture is assigned anew.
    const Box *piece(float r, float g, float b) const {
        auto it = pieces.find({r, g, b});
        return it == pieces.end() ? nullptr : &it->second;
    }
};

// These serve as map keys, so they must equal the renderer's 32-bit colours to the last bit.
constexpr float STICK[3] = {0.35f, 0.22f, 0.1f}, ASH[3] = {0.57f, 0.56f, 0.51f}, BODY[3] = {0.26f, 0.39f, 0.32f},
                CAP[3] = {0.65f, 0.67f, 0.66f}, FLAME[3] = {1, 0.61f, 0.13f};

const Box *find(const Picture &p, const float (&c)[3]) { return p.piece(c[0], c[1], c[2]); }

// The tolerance leaves room for positions having passed through 32-bit clip values.
void expect_near(Vec3 a, Vec3 b, const char *what, double tolerance = 2e-6) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// `now` is on the same scale as the times in the state, such as `lit`. An error is reported and
// gives an empty picture.
Picture draw(const State &s, double now, const std::string &view = view_text(EYE)) {
    auto r = geometry(s, BASE, LIGHTER, doc(view), now);
    EXPECT_TRUE(r) << r.error();
    return Picture(r ? *r : std::vector<ClipTriangle>{});
}

TEST(IncenseBox, TwelveTrianglesTurnedOutAndRoundedTo32Bits) {
    std::vector<RigVertex> solids;
    const Vec3 c{1.1, -2, 0.3}, size{0.5, 0.25, 2};
    // The half sizes are 0.25, 0.125 and 1, so x runs from 0.85 to 1.35, y from −2.125 to −1.875
    // and z from −0.7 to 1.3.
    box_mesh(solids, c, size, {0.1f, 0.2f, 0.3f});
    ASSERT_EQ(solids.size(), 36u);
    for (std::size_t t = 0; t < 12; ++t) {
        const RigVertex &a = solids[3 * t], &b = solids[3 * t + 1], &d = solids[3 * t + 2];
        const Vec3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        const Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const Vec3 mid{(a[0] + b[0] + d[0]) / 3 - c.x, (a[1] + b[1] + d[1]) / 3 - c.y, (a[2] + b[2] + d[2]) / 3 - c.z};
        // The cross product of two edges is the side the winding faces; the vector from the box's
        // centre to the triangle must point the same way. A reversed triangle would give a
        // negative product and be culled when seen from outside.
        EXPECT_GT(dot(n, mid), 0) << "triangle " << t;
        for (const RigVertex *v : {&a, &b, &d}) {
            // Exact equality holds only if the corner is summed in 64 bits and rounded once at the
            // end.
            EXPECT_TRUE((*v)[0] == static_cast<float>(c.x - 0.25) || (*v)[0] == static_cast<float>(0.25 + c.x));
            EXPECT_EQ((*v)[3], 0.1f);
        }
    }
    // Corner 0 first: low x, y, z; the last face's last vertex is corner 6.
    EXPECT_EQ(solids[0][2], static_cast<float>(c.z - 1));
    EXPECT_EQ(solids[35][1], static_cast<float>(0.125 + c.y));
    EXPECT_EQ(solids[35][0], static_cast<float>(c.x - 0.25));
}

TEST(IncenseGeometry, AFreshStandIsTheStickAndTheLighterAtRest) {
    const Picture p = draw(State{}, 0);
    EXPECT_EQ(p.pieces.size(), 3u);
    EXPECT_TRUE(p.smoke.empty());
    const Box *stick = find(p, STICK), *body = find(p, BODY), *cap = find(p, CAP);
    ASSERT_TRUE(stick && body && cap);
    // Seen from above, in front and to one side: three faces of each.
    EXPECT_EQ(stick->triangles, 6);
    // Half of the twelve triangles are culled, yet the bounds stay complete: the front face spans
    // x and y, and the top face spans x and z.
    EXPECT_EQ(body->triangles, 6);
    EXPECT_EQ(cap->triangles, 6);
    const Vec3 b = sub(BASE, EYE);
    expect_near(stick->lo, add(b, {-0.0014, 0, -0.0014}), "stick foot");
    expect_near(stick->hi, add(b, {0.0014, 0.14, 0.0014}), "stick top");
    expect_near(body->center(), sub(LIGHTER, EYE), "lighter at rest");
    expect_near(cap->center(), add(sub(LIGHTER, EYE), {0, 0.03, 0}), "cap");
}

TEST(IncenseGeometry, HalfBurntStickWithAshEmberAndTwentyFourPuffs) {
    State s;
    // 900 of the stick's 1800 seconds have passed, so half of its 0.14 m is left.
    s.lit = 100;
    const double now = 1000;
    const Picture p = draw(s, now);
    const Vec3 b = sub(BASE, EYE);
    const Box *stick = find(p, STICK), *ash = find(p, ASH);
    ASSERT_TRUE(stick && ash);
    EXPECT_NEAR(stick->size().y, 0.07, 1e-6);
    // Length and width both grow with the square root of the burnt share, so the covered area
    // grows in step with it: at one half, 0.045 becomes about 0.0318. The height is constant, and
    // a centre at 0.002 rests the ash on the base.
    expect_near(ash->size(), {0.045 * std::sqrt(0.5), 0.004, 0.025 * std::sqrt(0.5)}, "ash");
    expect_near(ash->center(), add(b, {0.03, 0.002, 0}), "ash");
    // The ember's green is worked in 32 bits.
    const float green = static_cast<float>(std::sin(3 * now)) * 0.07f + 0.22f;
    // The ember flickers, so its colour must be recomputed for this very `now`; a different order
    // of rounding would miss the exact key.
    const Box *ember = p.piece(1, green, 0.035f);
    ASSERT_TRUE(ember);
    expect_near(ember->center(), add(b, {0, 0.07, 0}), "ember at the tip");
    // Two triangles for each of 24 puffs.
    EXPECT_EQ(p.smoke.size(), 48u);
    EXPECT_TRUE(p.smoke_after_solids);
    // Farthest first: each puff's centre is the midpoint of its square's
    // diagonal, corners (−1, −1) and (1, 1) of its first triangle.
    double last = INFINITY;
    // The step of two relies on a puff's two triangles staying next to each other after sorting.
    for (std::size_t k = 0; k < p.smoke.size(); k += 2) {
        EXPECT_EQ(p.smoke[k][12], -1.0f);
        EXPECT_EQ(p.smoke[k][20], 1.0f);
        const double d = length(mul(add(unproject(p.smoke[k], 0), unproject(p.smoke[k], 2)), 0.5));
        EXPECT_LE(d, last + 1e-6);
        last = d;
    }
}

TEST(IncenseGeometry, OneSecondAfterLightingFiveStreamsHaveReleasedAPuff) {
    State s;
    s.lit = 50;
    const Picture p = draw(s, 51);
    ASSERT_EQ(p.smoke.size(), 10u);
    std::vector<double> ages;
    // A puff's strength falls in a straight line from 0.28 at birth to 0 at 5.04 s, and this
    // solves for the age. A strength of about 0.2244 gives 1 s.
    for (std::size_t k = 0; k < p.smoke.size(); k += 2) ages.push_back((1 - p.smoke[k][14] / 0.28) * 5.04);
    // Puffs arrive by distance, not by age.
    std::sort(ages.begin(), ages.end());
    // Releases come 0.21 s apart, at 0, 0.21, 0.42, 0.63 and 0.84 s; the sixth, at 1.05 s, is
    // still to come. 24 such gaps make up the 5.04 s life.
    const double expected[] = {0.16, 0.37, 0.58, 0.79, 1.0};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(ages[i], expected[i], 1e-5);
}

TEST(IncenseGeometry, SpentStandsShowTheFullAshAndOnlyOlderPuffs) {
    State s;
    s.spent = true;
    // With no `finish_at` there is no burn-out time to count from, so no puffs are left over.
    Picture p = draw(s, 5000);
    EXPECT_EQ(p.pieces.size(), 3u);  // ash, lighter body and cap
    const Box *ash = find(p, ASH);
    ASSERT_TRUE(ash);
    expect_near(ash->size(), {0.045, 0.004, 0.025}, "full ash");
    EXPECT_FALSE(find(p, STICK));
    EXPECT_TRUE(p.smoke.empty());

    // Burnt out at 1900: puffs born before then finish their life.
    s.finish_at = 1905;
    p = draw(s, 1902);
    EXPECT_GT(p.smoke.size(), 0u);
    EXPECT_LT(p.smoke.size(), 48u);
    // At 1902 the burn-out is 2 s past, so a younger puff would have been born from a dead stick.
    for (std::size_t k = 0; k < p.smoke.size(); k += 2) EXPECT_GT((1 - p.smoke[k][14] / 0.28) * 5.04, 2 - 1e-5);
    // The last possible puff, born at 1900, has outlived its 5.04 s. A time before the burn-out,
    // as in the next check, still shows the full set even though the state is spent.
    EXPECT_TRUE(draw(s, 1900 + 5.05).smoke.empty());
    EXPECT_EQ(draw(s, 1899).smoke.size(), 48u);
}

TEST(IncenseGeometry, TheLighterMovesFromTheHandToTheStick) {
    State s;
    s.lighter_held = true;
    Picture p = draw(s, 0);
    // In the hand: below, right and 0.4 m ahead of the eye.
    expect_near(find(p, BODY)->center(), {0.17, -0.16, -0.4}, "in hand");
    EXPECT_FALSE(find(p, FLAME));

    // `lighter_held` is still set, so a running ignition takes precedence over the hand position.
    // 11.3 lies inside the two-second hold that began at 10.
    s.ignition = 10;
    const double now = 11.3;
    p = draw(s, now);
    const Vec3 tip = add(sub(BASE, EYE), {0, 0.14, 0});
    expect_near(find(p, BODY)->center(), add(tip, {0.025, -0.025, 0}), "against the stick");
    const Box *flame = find(p, FLAME);
    ASSERT_TRUE(flame);
    expect_near(flame->center(), add(tip, {0.025, -0.025 + 0.048, 0}), "flame above the lighter");
    // Only the height flickers, by up to 12 percent around 0.027; the centre checked above stays
    // 0.048 over the lighter's.
    EXPECT_NEAR(flame->size().y, 0.027 * (std::sin(37 * now) * 0.12 + 1), 1e-6);
}

TEST(IncenseGeometry, AViewStraightUpCollapsesTheSmoke) {
    State s;
    s.lit = 0;
    s.lighter_held = true;
    // The projection's own axes for this view: x right, y along −z.
    const std::string up = view_text(EYE, "[0,1,0]", R"(,"up":[0,0,-1])");
    auto r = geometry(s, BASE, LIGHTER, doc(up), 100);
    ASSERT_TRUE(r);
    Picture p(*r);
    EXPECT_TRUE(p.smoke.empty());
    // The hand's offsets vanish with right and up: 0.4 m along the view,
    // which the picture's unprojection (made for a view along −z) reads as
    // depth. Only the body's bottom face, half its height nearer, is seen.
    ASSERT_TRUE(find(p, BODY));
    EXPECT_EQ(find(p, BODY)->triangles, 2);
    expect_near(find(p, BODY)->center(), {0, 0, -(0.4 - 0.0275)}, "held");
    // With "two_sided" the flattened triangles are kept, so all 24 puffs are counted again.
    r = geometry(s, BASE, LIGHTER, doc(view_text(EYE, "[0,1,0]", R"(,"two_sided":true)")), 100);
    EXPECT_EQ(Picture(*r).smoke.size(), 48u);
}

TEST(IncenseGeometry, PuffsSortFarthestFirstByTotalOrder) {
    const double distances[] = {1, 3, 3, NAN, -NAN, 2, -0.0, 0.0};
    // Descending by total order: NaN ranks above every number and −NaN below, and 0.0 comes before
    // −0.0. The two 3s keep their input order, 1 then 2. A plain comparison would give sorting no
    // consistent order once a NaN appears.
    const std::vector<std::size_t> expected = {3, 1, 2, 5, 0, 7, 6, 4};
    EXPECT_EQ(farthest_first(distances), expected);
}

TEST(IncenseGeometry, ViewFaultsComeInOrder) {
    State s;
    auto r = geometry(s, BASE, LIGHTER, doc(R"({"forward":[0,0,-1],"yaw":0,"pitch":0})"), 0);
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.error().rfind("audio vector: ", 0), 0u);
    // "forward" is read before the projection, which needs yaw and pitch.
    r = geometry(s, BASE, LIGHTER, doc(R"({"position":[0,0,0]})"), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("audio vector: ", 0), 0u);
    // A bad vector comes back as an error result, but a view the projection cannot use throws, so
    // callers meet two kinds of failure.
    EXPECT_THROW(geometry(s, BASE, LIGHTER, doc(R"({"position":[0,0,0],"forward":[0,0,-1],"pitch":0})"), 0), Panic);
}

TEST(IncenseGeometryHook, ReadsTheEngineState) {
    auto run = [](std::string_view text) {
        json::JsonValue in = doc(text);
        return incense_geometry_hook(in);
    };
    const std::string place = R"("base":[120,2.94,-478],"lighter":[120.24,2.94,-478],"view":)" + view_text(EYE);
    // An integer "lit" lights the stick; "now" is read; 24 puffs rise.
    auto r = run(R"({"state":{"lit":100,"lighter":true},"now":1000,)" + place + "}");
    ASSERT_TRUE(r) << r.error();
    auto tris = doc(r->view());
    ASSERT_TRUE(tris.is_array());
    std::size_t smoke = 0;
    for (const json::JsonValue &t : *tris.as_array()) {
        ASSERT_EQ(t.as_array()->size(), 24u);
        // A match adds one, so this counts smoke triangles by the mark at index 15.
        smoke += t.at(15) == json::JsonValue(121.0);
    }
    EXPECT_EQ(smoke, 48u);
    // "spent" and "lighter" only when true; "now" defaults to 0, before the
    // lighting: the stick is whole and nothing smokes.
    r = run(R"({"state":{"lit":100,"spent":1,"lighter":"yes"},)" + place + "}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view().find(",121.0"), std::string::npos);
    auto expected = geometry([] { State s; s.lit = 100; return s; }(), BASE, LIGHTER, doc(view_text(EYE)), 0);
    EXPECT_EQ(doc(r->view()).as_array()->size(), expected->size());
    // Base before lighter; both required.
    r = run(R"({"lighter":[1,2]})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("audio vector: invalid type: null", 0), 0u) << r.error();
    r = run(R"({"base":[1,2,3],"lighter":[1,2]})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("audio vector: ", 0), 0u);
    // Without a view: the position is missing.
    r = run(R"({"base":[1,2,3],"lighter":[1,2,3]})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("audio vector: ", 0), 0u);
}

struct RenderFrame : ::testing::Test {
    Mod mod;
    // Static because the clock seam is a plain function pointer and cannot reach the fixture
    // object. The value carries over from one test to the next.
    static inline double seconds = 0;
    static monastery_system::Instant fake_clock() noexcept {
        return monastery_system::Instant{} + std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    }
    RenderFrame() {
        mod.monastery.read_clock = &fake_clock;
    }
    void with_monastery(Vec3 center) {
        auto v = std::make_shared<Venue>();
        v->monastery = MonasterySite{center, {}};
        mod.world = v;
    }
    // `eye` is in world coordinates, and the frame call takes `origin` off to reach the local ones
    // the stand is placed in.
    std::string frame(Vec3 origin, Vec3 eye, std::string_view more = "") {
        const std::string input = R"({"context":{"origin":)" + json::to_string(to_json(origin)) +
                                  R"(,"output":"/saves"},"input":)" + view_text(eye, "[0,0,-1]", more) + "}";
        auto r = dispatch(mod, "MonasteryRenderSystem.Frame", doc(input));
        EXPECT_TRUE(r) << r.error();
        return r ? r->str() : "";
    }
};

TEST_F(RenderFrame, NothingWithoutAMonasteryFarAwayOrBelowTheWorld) {
    // First there is no world at all, then a venue that has no monastery.
    EXPECT_EQ(frame({0, 10, 0}, {120, 13, -477}), R"({"triangles":[]})");
    mod.world = std::make_shared<Venue>();
    EXPECT_EQ(frame({0, 10, 0}, {120, 13, -477}), R"({"triangles":[]})");
    with_monastery({130, 2, -470});  // the stand at (120, 12.94, −478) with this origin
    // The limit includes 100 m itself; one centimetre more, below, draws nothing.
    EXPECT_NE(frame({0, 10, 0}, {120, 12.94, -378}), R"({"triangles":[]})");  // exactly 100 m
    EXPECT_EQ(frame({0, 10, 0}, {120, 12.94, -377.99}), R"({"triangles":[]})");
    // Within reach but below height 0.
    EXPECT_EQ(frame({0, -3, 0}, {120, -0.01, -477}), R"({"triangles":[]})");
    // The world height of the eye counts, not the local one: with this origin, −0.01 is 2.99
    // locally and is still refused, while exactly 0 is drawn.
    EXPECT_NE(frame({0, -3, 0}, {120, 0, -477}), R"({"triangles":[]})");
    auto r = dispatch(mod, "MonasteryRenderSystem.Frame",
                      doc(R"({"context":{"origin":[0,0,0],"output":"/s"},"input":{"position":"here"}})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("audio vector: ", 0), 0u);
}

TEST_F(RenderFrame, DrawsTheModsStateOnItsClockWithoutChangingIt) {
    with_monastery({130, 2, -470});
    const Vec3 origin{1000, 10, -2000};
    const Vec3 eye = add(origin, add(BASE, {0.05, 0.25, 0.6}));  // BASE is the site's incense point
    // A clock never started: time 0, the stick unlit.
    std::string unlit = frame(origin, eye);
    EXPECT_EQ(unlit.find(",121.0"), std::string::npos);
    seconds = 10;
    // `clock` is the starting instant and `lit` counts seconds from it. Starting at 10 and reading
    // at 910 gives 900 s of burning, half the stick.
    mod.monastery.clock = fake_clock();
    mod.monastery.lit = 0;
    seconds = 910;
    auto tris = doc(frame(origin, eye))["triangles"];
    std::vector<ClipTriangle> clip;
    for (const json::JsonValue &t : *tris.as_array()) {
        ClipTriangle c;
        // JSON numbers are narrowed back to 32 bits, without which the exact colour and smoke mark
        // comparisons would fail.
        for (int i = 0; i < 24; ++i) c[i] = static_cast<float>(*t.at(i).as_f64());
        clip.push_back(c);
    }
    Picture p(clip);
    EXPECT_NEAR(find(p, STICK)->size().y, 0.07, 1e-5);
    EXPECT_EQ(p.smoke.size(), 48u);
    // Drawing reads the burn state but must not advance it.
    EXPECT_EQ(mod.monastery.lit, 0.0);
    EXPECT_FALSE(mod.monastery.spent);
    // A view the projection cannot read is an unexpected failure.
    const std::string input = R"({"context":{"origin":[1000,10,-2000],"output":"/s"},"input":{"position":)" +
                              json::to_string(to_json(eye)) + R"(,"forward":[0,0,-1]}})";
    // The exception passes through dispatch instead of becoming an error result.
    EXPECT_THROW(dispatch(mod, "MonasteryRenderSystem.Frame", doc(input)), Panic);
}

}  // namespace
}  // namespace vandrels::monastery_render
