// The incense ritual through the module file, as the engine plays it: a
// built world, the engine's own traces against it, and the real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "bvh.h"
#include "json/reader.h"
#include "scene.h"
#include "session.h"
#include "world_build.h"
#include "support.h"

namespace blackbox {
namespace {

using vandrels::json::JsonValue;

constexpr double R = 6371000.0;
constexpr double OY = R + 0.5;  // the theatre origin's height on the flat planet
constexpr const char *SEED = R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]})";
// The origin repeats OY as text, 6371000 + 0.5, so the ritual hooks and the built world use the
// same frame.
constexpr const char *CONTEXT = R"({"audicle":7,"origin":[0,6371000.5,0],"output":"saves"})";

std::string point(double x, double y, double z) { return standin::vec_json_text({x, y, z}); }

struct IncenseRitual : ::testing::Test {
    std::optional<standin::Session> session;
    double cx = 0, cy = 0, cz = 0;  // the monastery's centre

    // The order matters: the world is built by the module, read back into a World, and then handed
    // to the engine as its tracer, so that later traces meet the same geometry the module
    // reported.
    void SetUp() override {
        auto s = standin::Session::open(utf8_path(VANDRELS_PACKAGE_DIR), VANDRELS_PACKAGE_DIR, standin::flat());
        ASSERT_TRUE(s) << s.error();
        session.emplace(std::move(*s));
        auto built = call("Vandrels.BuildWorld",
                          R"({"origin":[0,)" + number(OY) + R"(,0],"outside":1.5,"seed":)" + SEED + "}");
        ASSERT_EQ(built.status, 0) << built.text;
        auto world = std::make_shared<standin::World>();
        world->origin = {0, OY, 0};
        ASSERT_TRUE(standin::read_build_text(built.text, *world));
        session->engine().set_tracer(standin::world_tracer(world));
        auto doc = vandrels::json::parse(built.text);
        const JsonValue &c = (*doc)["scene"]["monastery"]["center"];
        // The centre is relative to the theatre origin. That origin has x and z of 0, so the views
        // below add OY to the height and leave the other two as they are.
        cx = *c.at(0).as_f64(), cy = *c.at(1).as_f64(), cz = *c.at(2).as_f64();
    }
    standin::Outcome call(std::string_view hook, const std::string &input) { return session->call(hook, input); }

    // One frame, from 1 m in front of and 0.3 m above the point, looking at it.
    JsonValue look(double x, double y, double z, bool interact) {
        // Dividing by l makes forward a unit vector, about (0, -0.287, -0.958), which runs from
        // the eye exactly through the target point.
        const double ex = x, ey = y + 0.3, ez = z + 1.0, l = std::hypot(0.3, 1.0);
        const std::string view = R"({"position":)" + point(ex, ey + OY, ez) + R"(,"forward":)" +
                                 point(0, -0.3 / l, -1.0 / l) + "}";
        auto out = call("MonasterySystem.Input",
                        R"({"context":)" + std::string(CONTEXT) + R"(,"input":{"view":)" + view +
                            R"(,"window":{"flight":{"focused":true,"phone":{"interact":)" + (interact ? "true" : "false") +
                            "}}}}}");
        EXPECT_EQ(out.status, 0) << out.text;
        auto doc = vandrels::json::parse(out.text);
        return doc ? *doc : JsonValue();
    }
    JsonValue lighter(bool interact) { return look(cx - 10 + 0.24, cy + 0.94, cz - 8, interact); }
    // The aim is at the stick's tip: its base is 0.94 above the centre and the default length
    // 0.14, which puts the tip at 1.08.
    JsonValue stick(bool interact, double length = 0.14) { return look(cx - 10, cy + 0.94 + length, cz - 8, interact); }
};

TEST_F(IncenseRitual, PickUpTheLighterHoldTwoSecondsAndTheStickBurns) {
    // The steps depend on each other: the stick offers to be lit once the lighter is held, so the
    // lighter is looked at and picked up first.
    EXPECT_EQ(*lighter(false)["caption"].as_string(), "F: pick up lighter");
    EXPECT_EQ(lighter(true)["lighter_held"], JsonValue(true));
    EXPECT_EQ(*stick(false)["caption"].as_string(), "Hold F: light incense");
    auto s = stick(true);
    EXPECT_EQ(s["igniting"], JsonValue(true));
    ASSERT_TRUE(s["audicle"].as_u64());
    const std::uint64_t audicle = *s["audicle"].as_u64();
    EXPECT_EQ(session->engine().audicle_state(audicle), standin::AudicleState::Running);

    // While the key is held the flame flickers over the lighter at the stick.
    const std::string view = R"({"position":)" + point(cx - 10 + 0.1, cy + 0.94 + 0.3 + OY, cz - 8 + 0.6) +
                             R"(,"forward":[0,-0.4472135954999579,-0.8944271909999159],"yaw":0,"pitch":-0.4636476090008061})";
    auto frame = call("MonasteryRenderSystem.Frame", R"({"context":)" + std::string(CONTEXT) + R"(,"input":)" + view + "}");
    ASSERT_EQ(frame.status, 0) << frame.text;
    // This is 0.61 stored as a 32-bit float and then printed as a double.
    EXPECT_NE(frame.text.find("0.6100000143051147"), std::string::npos) << "the flame's colour";

    // The hold is timed by the real clock, so the test really waits, with 50 ms to spare over two
    // seconds. No frame with the key released is sent meanwhile, which would break the hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(2050));
    stick(true);
    // The state is read from the second frame after the wait; the first one's answer is dropped.
    s = stick(true);
    EXPECT_EQ(s["burning"], JsonValue(true));
    EXPECT_EQ(*s["caption"].as_string(), "Incense is burning \u2014 about 30 minutes per stick");
    // Burning carries on in the audicle that was started at ignition, and closing the system below
    // has to cancel that same one.
    EXPECT_EQ(s["audicle"], JsonValue(audicle));

    frame = call("MonasteryRenderSystem.Frame", R"({"context":)" + std::string(CONTEXT) + R"(,"input":)" + view + "}");
    ASSERT_EQ(frame.status, 0);
    EXPECT_NE(frame.text.find(",121.0]"), std::string::npos) << "smoke rises";

    auto closed = call("MonasterySystem.Close", R"({"context":)" + std::string(CONTEXT) + "}");
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.text, "null");
    EXPECT_EQ(session->engine().audicle_state(audicle), standin::AudicleState::Cancelled);
}

TEST_F(IncenseRitual, TheAltarHidesTheStickFromBelowItsTop) {
    // From 1.5 m in front of the altar, looking up at the tip: over the
    // altar's front edge from 0.6 m, through it from 0.2 m.
    auto caption = [&](double eye_height) {
        // The eye is 1.5 m from the tip along z. From 0.6 the rise is 0.48 and the sight line
        // reaches the stick's base height of 0.94 after about 1.06 m; from 0.2 the rise is 0.88
        // and it takes about 1.26 m, so the lower line is still beneath that height further in.
        const double rise = 1.08 - eye_height, l = std::hypot(rise, 1.5);
        const std::string view = R"({"position":)" + point(cx - 10, cy + eye_height + OY, cz - 6.5) +
                                 R"(,"forward":)" + point(0, rise / l, -1.5 / l) + "}";
        auto out = call("MonasterySystem.Input",
                        R"({"context":)" + std::string(CONTEXT) + R"(,"input":{"view":)" + view + "}}");
        EXPECT_EQ(out.status, 0) << out.text;
        return (*vandrels::json::parse(out.text))["caption"];
    };
    // Nobody has picked up the lighter in this test, so a visible stick prompts for it, while a
    // hidden one gives no caption at all.
    EXPECT_EQ(caption(0.6), JsonValue("Pick up the lighter beside the incense"));
    EXPECT_TRUE(caption(0.2).is_null());
}

TEST_F(IncenseRitual, AViewWithoutYawEndsTheGeometryHookAsPanicked) {
    auto out = call("Vandrels.IncenseGeometry",
                    R"({"base":[0,0,0],"lighter":[0.24,0,0],"view":{"position":[0,0.3,1],"forward":[0,0,-1]}})");
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.text, "Vandrels hook panicked");
    // The input is the same except for yaw and pitch, so the failure above comes from their
    // absence. It also shows that the session still answers after the panic.
    out = call("Vandrels.IncenseGeometry",
               R"({"base":[0,0,0],"lighter":[0.24,0,0],"view":{"position":[0,0.3,1],"forward":[0,0,-1],"yaw":0,"pitch":0}})");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text.front(), '[');
}

}  // namespace
}  // namespace blackbox
