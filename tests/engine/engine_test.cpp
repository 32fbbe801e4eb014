// The stand-in engine on its own: its callback table driven the way the module
// drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "engine.h"
#include "json/reader.h"
#include "json/writer.h"
#include "module.h"

namespace {

using namespace standin;
namespace abi = vandrels::abi;

// Engine is used here as a module would use it: through the C callback table, with JSON text in
// and a buffer out that must be given back. host_call() does one full round trip and returns this
// pair, and invoke() wraps a system hook in the envelope that Orvane.Invoke expects. Most tests
// then compare the reply with what the engine recorded about calls, audicles, entities and
// buffers. Tests on faults and buffer accounting hold the raw buffers themselves, because
// host_call() would free them. The last tests turn to the other direction, buffers returned by a
// module and the loading of module files.
struct Reply {
    std::int32_t status;
    std::string body;
};

// One host call through the table; the response goes back through free.
Reply host_call(Engine &e, std::string_view method, std::string_view request) {
    // The body is copied out before the buffer is freed, since its bytes belong to the engine. The
    // free happens whatever the status, because error texts come in buffers too and an unreturned
    // one would make buffers().clean() false.
    abi::Buffer b{nullptr, 0, 0};
    const std::int32_t s = e.host_api()->invoke(e.host_context(), as_str(method), as_str(request), &b);
    Reply r{s, std::string(reinterpret_cast<const char *>(b.ptr), b.len)};
    e.host_api()->free(b);
    return r;
}

// `input` and `audicle` are pasted in as raw JSON, so a caller passes "null" or "12" as text. The
// hook name goes between quotes without escaping and must not need any.
Reply invoke(Engine &e, std::string_view hook, std::string_view input, std::string_view audicle = "null") {
    return host_call(e, "Orvane.Invoke",
                     std::string(R"({"audicle":)") + std::string(audicle) + R"(,"hook":")" + std::string(hook) +
                         R"(","input":)" + std::string(input) + "}");
}

// Expected numbers go through the JSON writer, so replies can be compared as text instead of
// within a tolerance.
std::string number(double v) {
    std::string s;
    vandrels::json::append_f64(s, v);
    return s;
}

TEST(Terrain, AnswersTheModelAndCountsEveryQuery) {
    Engine e;
    // An engine given no terrain answers height 0.
    EXPECT_EQ(host_call(e, "Orvane.TerrainHeight", "[0,1,0]").body, "0.0");
    e.set_terrain(hills());
    // The direction has unit length: 0.36 + 0.64 = 1. The same three numbers go into the request
    // and the direct call, so the two heights must match to the last digit.
    const Vec3 d{0.6, 0.8, 0.0};
    Reply r = host_call(e, "Orvane.TerrainHeight", "[0.6,0.8,0.0]");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, number(hills_height(d)));

    for (const char *bad : {"[1,2]", "{\"x\":1}", "", "[1,2,3] x"}) {
        Reply b = host_call(e, "Orvane.TerrainHeight", bad);
        EXPECT_EQ(b.status, 1) << bad;
        EXPECT_TRUE(b.body.starts_with("Orvane.TerrainHeight")) << b.body;
    }
    // Refused requests count as well: one on the default ground, one on the hills and four bad
    // ones make 6.
    EXPECT_EQ(e.terrain_queries(), 6u);
    EXPECT_TRUE(e.buffers().clean());
}

// Plain requests take a short way; whatever it refuses gets the reader's own
// words, and what it takes answers and is recorded as the long way would.
TEST(Terrain, PlainAndUnusualRequestsAnswerAlike) {
    Engine e(hills());
    const std::string expected = number(hills_height({0.6, 0.8, 0.0}));
    // Four spellings of one direction: plain, with spaces, tabs and a newline, with exponents and
    // a negative zero, and with trailing zeros.
    for (const char *same : {"[0.6,0.8,0.0]", " [ 0.6 ,\t0.8 ,\n0 ] ", "[6e-1,8E-1,-0]", "[0.60,0.8000,0.0e5]"}) {
        Reply r = host_call(e, "Orvane.TerrainHeight", same);
        EXPECT_EQ(r.status, 0) << same;
        EXPECT_EQ(r.body, expected) << same;
    }
    // Two kinds of refusal are mixed here. Some texts are not JSON, such as [01,2,3] or the one
    // with no closing bracket. Others, such as [1,2,3,4] or the one with "3" in quotes, are valid
    // JSON but not a direction.
    for (const char *bad : {"[01,2,3]", "[1.,2,3]", "[1.e2,2,3]", "[.5,2,3]", "[1,2,3,]", "[1,2,3,4]", "[+1,2,3]",
                            "[1,2,nan]", "[1,2,inf]", "[1e400,0,0]", "[1,2,\"3\"]", "[1,2,3", "\f[1,2,3]"}) {
        Reply b = host_call(e, "Orvane.TerrainHeight", bad);
        EXPECT_EQ(b.status, 1) << bad;
        // The reader itself decides which message to expect. If it parses the text, the refusal
        // must speak of the direction; if not, it must repeat the reader's own error.
        auto parsed = vandrels::json::parse(bad);
        const std::string text = parsed ? "Orvane.TerrainHeight direction: " : "Orvane.TerrainHeight request: " + parsed.error();
        EXPECT_TRUE(b.body.starts_with(text)) << bad << " -> " << b.body;
    }
    auto calls = e.calls();
    // 4 accepted and 13 refused requests are recorded in the order sent, so index 1 is the spaced
    // spelling and index 4 is the first bad one. The request must be kept exactly as sent,
    // whitespace included.
    ASSERT_EQ(calls.size(), 17u);
    EXPECT_EQ(calls[1].method, "Orvane.TerrainHeight");
    EXPECT_EQ(calls[1].request, " [ 0.6 ,\t0.8 ,\n0 ] ");
    EXPECT_EQ(calls[1].status, 0);
    EXPECT_EQ(calls[1].response, expected);
    EXPECT_FALSE(calls[1].malformed);
    EXPECT_EQ(calls[4].status, 1);
    EXPECT_TRUE(e.buffers().clean());
}

TEST(Terrain, HillsStayLowAndGentle) {
    // The extremes start far outside the possible heights, so the first sample replaces both. The
    // grid covers 3 km by 3 km around the +y pole in steps of 7.3 m.
    double lo = 1e9, hi = -1e9, steepest = 0;
    const double step = 0.5;
    for (double a = -1500; a <= 1500; a += 7.3)
        for (double b = -1500; b <= 1500; b += 7.3) {
            auto at = [](double a, double b) {
                // `a` and `b` are offsets in metres from the pole. Dividing by the radius makes
                // them x and z of a unit vector, and y follows from the length being 1.
                const double x = a / PLANET_RADIUS, z = b / PLANET_RADIUS;
                return hills_height({x, std::sqrt(1 - x * x - z * z), z});
            };
            const double h = at(a, b);
            lo = std::min(lo, h);
            hi = std::max(hi, h);
            // The slope is a forward difference over half a metre along each axis, and hypot joins
            // the two into the steepest slope at that point. The limit of 0.15 allows 15 cm of
            // rise per metre.
            const double gx = (at(a + step, b) - h) / step, gz = (at(a, b + step) - h) / step;
            steepest = std::max(steepest, std::hypot(gx, gz));
        }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 23.0);
    EXPECT_GT(hi - lo, 15.0);  // actually hilly
    EXPECT_LT(steepest, 0.15);

    EXPECT_EQ((*terrain_by_name("flat"))({0.1, 0.9, 0.1}), 0.0);
    EXPECT_EQ((*terrain_by_name("hills"))({0, 1, 0}), hills_height({0, 1, 0}));
    // Terrain names are matched with their case, and an unknown one gives an empty result instead
    // of a default.
    EXPECT_FALSE(terrain_by_name("Hills"));
}

TEST(Trace, NoHitByDefaultAndPluggableTracer) {
    Engine e;
    const char *request = R"({"direction":[0,-1,0],"distance":50,"position":[1,2,3]})";
    EXPECT_EQ(host_call(e, "Orvane.Trace", request).body, "null");

    // The tracer copies its arguments out here, so the test can check that the request's fields
    // reached it unmixed; position and direction have the same type and could be swapped
    // unnoticed.
    Vec3 seen_pos, seen_dir;
    double seen_dist = 0;
    e.set_tracer([&](const Vec3 &p, const Vec3 &d, double dist) -> std::optional<Hit> {
        seen_pos = p, seen_dir = d, seen_dist = dist;
        return Hit{{1, 0.5, 3}, {0, 1, 0}, 1.5};
    });
    Reply r = host_call(e, "Orvane.Trace", request);
    // The reply is compared as exact text, so its key order and the ".0" on whole numbers are part
    // of what is checked.
    EXPECT_EQ(r.body, R"({"distance":1.5,"normal":[0.0,1.0,0.0],"position":[1.0,0.5,3.0]})");
    EXPECT_EQ(seen_pos, (Vec3{1, 2, 3}));
    EXPECT_EQ(seen_dir, (Vec3{0, -1, 0}));
    EXPECT_EQ(seen_dist, 50.0);

    // A missing distance is refused by name, and the default tracer's "no hit" is not used in its
    // place.
    Reply bad = host_call(e, "Orvane.Trace", R"({"direction":[0,-1,0],"position":[1,2,3]})");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.body.starts_with("Orvane.Trace distance")) << bad.body;
}

TEST(Audicles, FollowTheirLifecycleAndRefuseOutOfOrderSteps) {
    Engine e;
    EXPECT_EQ(invoke(e, "AudicleSystem.Create", "null").body, R"({"audicle":1})");
    EXPECT_EQ(invoke(e, "AudicleSystem.Create", "null").body, R"({"audicle":2})");
    const char *one = R"({"audicle":1})";
    // `after` is the state of audicle 1 once the step is done. For a refused step it equals the
    // state before, so a refusal must change nothing.
    struct Step {
        const char *hook;
        const char *input;
        const char *refusal;  // null: accepted, answering null
        AudicleState after;
    };
    using S = AudicleState;
    // The rows are one story and depend on their order, each starting from the state the last one
    // left. An audicle must be made ready before Go, and once only. Resume is accepted while
    // running and also after Finish, which sets it running again. After Cancel, the later steps on
    // it are refused.
    const Step steps[] = {
        {"AudicleSystem.Go", one, "audicle 1 is not ready", S::Created},
        {"AudicleSystem.Resume", one, "audicle 1 is not running", S::Created},
        {"AudicleSystem.Finish", one, "audicle 1 is not running", S::Created},
        {"AudicleSystem.Ready", one, nullptr, S::Ready},
        {"AudicleSystem.Ready", one, "audicle 1 is already ready", S::Ready},
        {"AudicleSystem.Resume", one, "audicle 1 is not running", S::Ready},
        {"AudicleSystem.Go", one, nullptr, S::Running},
        {"AudicleSystem.Go", one, "audicle 1 is already running", S::Running},
        {"AudicleSystem.Resume", one, nullptr, S::Running},
        {"AudicleSystem.Finish", one, nullptr, S::Finished},
        {"AudicleSystem.Finish", one, "audicle 1 is not running", S::Finished},
        {"AudicleSystem.Go", one, "audicle 1 is already finished", S::Finished},
        {"AudicleSystem.Resume", one, nullptr, S::Running},
        {"AudicleSystem.Cancel", one, nullptr, S::Cancelled},
        {"AudicleSystem.Cancel", one, "audicle 1 is cancelled", S::Cancelled},
        {"AudicleSystem.Resume", one, "audicle 1 is cancelled", S::Cancelled},
        {"AudicleSystem.Ready", R"({"audicle":9})", "unknown audicle 9", S::Cancelled},
        {"AudicleSystem.Ready", "null", "AudicleSystem.Ready needs an audicle handle", S::Cancelled},
    };
    for (const Step &s : steps) {
        // The envelope names audicle 1 in every step, even where the input names 9 or nothing. The
        // replies show that the handle acted on is the one in the input.
        Reply r = invoke(e, s.hook, s.input, "1");
        if (s.refusal) {
            EXPECT_EQ(r.status, 1) << s.hook;
            EXPECT_EQ(r.body, s.refusal);
        } else {
            EXPECT_EQ(r.status, 0) << s.hook << ": " << r.body;
            EXPECT_EQ(r.body, "null");
        }
        EXPECT_EQ(e.audicle_state(1), s.after) << s.hook;
    }
    // A fresh audicle may be cancelled before it ever ran.
    EXPECT_EQ(invoke(e, "AudicleSystem.Cancel", R"({"audicle":2})").status, 0);
    // Both audicles are cancelled by now and both are still listed, so a cancelled audicle keeps
    // its place and its state can still be read.
    ASSERT_EQ(e.audicles().size(), 2u);
    EXPECT_EQ(e.audicles()[1].state, S::Cancelled);
}

TEST(Entities, KeepTheirDescriptionAndAudicleUntilRemoved) {
    Engine e;
    // Audicle 4 was not created on this engine. The entity takes it from the envelope as given,
    // and no check is made that it exists.
    EXPECT_EQ(invoke(e, "EntitySystem.Create", R"({"kind":"crab"})", "4").body, R"({"entity":1})");
    EXPECT_EQ(invoke(e, "EntitySystem.Create", "[1,2]").body, R"({"entity":2})");
    auto live = e.entities();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(vandrels::json::to_string(live[0].description), R"({"kind":"crab"})");
    EXPECT_EQ(live[0].audicle, 4u);
    EXPECT_EQ(live[1].audicle, std::nullopt);

    EXPECT_EQ(invoke(e, "EntitySystem.Remove", R"({"entity":1})").body, "null");
    // Removing the same entity twice is an error naming the id, not a silent success.
    Reply again = invoke(e, "EntitySystem.Remove", R"({"entity":1})");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.body, "unknown entity 1");
    EXPECT_EQ(invoke(e, "EntitySystem.Remove", "null").body, "EntitySystem.Remove needs an entity id");
    ASSERT_EQ(e.entities().size(), 1u);
    EXPECT_EQ(e.entities()[0].id, 2u);
    // Ids are never reused.
    EXPECT_EQ(invoke(e, "EntitySystem.Create", "null").body, R"({"entity":3})");
}

TEST(Systems, SamplersAnswerTheirDefaultsOrWhatTheyAreSetTo) {
    Engine e;
    const char *pos = R"({"position":[1,2,3]})";
    // With nothing set, there is no water anywhere, the cave surface is 10 away with its normal
    // pointing up, and the planet has no edits.
    EXPECT_EQ(invoke(e, "WaterSystem.Sample", pos).body, R"({"occupied":false})");
    EXPECT_EQ(invoke(e, "CaveSystem.Sample", R"({"edits":[],"position":[1,2,3]})").body,
              R"({"normal":[0.0,1.0,0.0],"signed_distance":10.0})");
    EXPECT_EQ(invoke(e, "PlanetSurfaceSystem.Frame", "null").body, R"({"edits":[]})");

    // The sampled point has y = 2, which is below 5, so the answer turns to occupied.
    e.set_water([](const Vec3 &p) { return p.y < 5; });
    std::string edits_seen;
    e.set_cave([&](const JsonValue &edits, const Vec3 &p) {
        edits_seen = vandrels::json::to_string(edits);
        // The distance depends on the position: x = 2 gives -2.0. A fixed reply could not show
        // that the position reached the sampler.
        return CaveSample{{1, 0, 0}, -p.x};
    });
    e.set_planet_edits([] { return JsonValue("carved"); });
    EXPECT_EQ(invoke(e, "WaterSystem.Sample", pos).body, R"({"occupied":true})");
    EXPECT_EQ(invoke(e, "CaveSystem.Sample", R"({"edits":{"n":1},"position":[2,0,0]})").body,
              R"({"normal":[1.0,0.0,0.0],"signed_distance":-2.0})");
    EXPECT_EQ(edits_seen, R"({"n":1})");
    EXPECT_EQ(invoke(e, "PlanetSurfaceSystem.Frame", "null").body, R"({"edits":"carved"})");

    Reply nowhere = invoke(e, "WaterSystem.Sample", "{}");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(nowhere.body.starts_with("WaterSystem.Sample position")) << nowhere.body;

    // A hook name the engine does not know can be registered with its own handler. This one
    // returns the audicle from the envelope, so a reply of 12 shows that the envelope was passed
    // through.
    e.set_system("LightSystem.Dim", [](const Envelope &env) -> std::expected<JsonValue, std::string> {
        return JsonValue(env.audicle.value_or(0));
    });
    EXPECT_EQ(invoke(e, "LightSystem.Dim", "null", "12").body, "12");
}

TEST(Systems, UnknownNamesAndBadEnvelopesAreRefusedByName) {
    Engine e;
    struct Case {
        const char *method, *request, *text;
    };
    const Case cases[] = {
        {"Orvane.Teleport", "null", "unknown Orvane method Orvane.Teleport"},
        {"Orvane.Invoke", R"({"audicle":null,"hook":"EntitySystem.Explode","input":null})",
         "unknown engine system hook EntitySystem.Explode"},
        {"Orvane.Invoke", R"({"audicle":null,"input":null})", "Orvane.Invoke needs a hook name"},
        {"Orvane.Invoke", R"({"audicle":-1,"hook":"AudicleSystem.Create","input":null})",
         "Orvane.Invoke audicle must be an unsigned integer or null"},
        {"Orvane.Invoke", "[]", "Orvane.Invoke request must be an object"},
    };
    for (const Case &c : cases) {
        Reply r = host_call(e, c.method, c.request);
        EXPECT_EQ(r.status, 1) << c.request;
        EXPECT_EQ(r.body, c.text);
    }
    // One of the refused requests was an AudicleSystem.Create with a bad audicle. The empty list
    // shows that the envelope is checked before the system runs.
    EXPECT_TRUE(e.audicles().empty());
}

TEST(Faults, FireOnTheNthMatchingCallCountedFromArming) {
    Engine e;
    host_call(e, "Orvane.TerrainHeight", "[0,1,0]");
    // The count starts at arming, so the height query above is left out. The next one is the
    // first, the trace in between has another method and is not counted, and the height query
    // after it is the second and fails.
    e.arm_fault("Orvane.TerrainHeight", 2, Fault::failure(7, "no ground here"));
    EXPECT_EQ(host_call(e, "Orvane.TerrainHeight", "[0,1,0]").status, 0);
    host_call(e, "Orvane.Trace", R"({"direction":[0,1,0],"distance":1,"position":[0,0,0]})");
    Reply f = host_call(e, "Orvane.TerrainHeight", "[0,1,0]");
    EXPECT_EQ(f.status, 7);
    EXPECT_EQ(f.body, "no ground here");
    EXPECT_EQ(host_call(e, "Orvane.TerrainHeight", "[0,1,0]").status, 0);  // fired once

    // The last argument narrows the match to one hook. The audicle call below also goes through
    // Orvane.Invoke, yet it neither fires the fault nor uses it up.
    e.arm_fault("Orvane.Invoke", 1, Fault::body("not json"), "EntitySystem.Create");
    EXPECT_EQ(invoke(e, "AudicleSystem.Create", "null").body, R"({"audicle":1})");
    Reply b = invoke(e, "EntitySystem.Create", "null");
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.body, "not json");
    EXPECT_TRUE(e.entities().empty());  // the fault answered in place of the system

    // An empty body with status 0 is a fault of its own kind, different from a failure.
    e.arm_fault("Orvane.TerrainHeight", 1, Fault::body(""));
    EXPECT_EQ(host_call(e, "Orvane.TerrainHeight", "[0,1,0]").body, "");

    auto calls = e.calls();
    // Five height queries, one trace and two invokes. Calls answered by a fault are recorded like
    // the others, with the status and text the caller received.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[3].method, "Orvane.TerrainHeight");
    EXPECT_EQ(calls[3].status, 7);
    EXPECT_EQ(calls[3].response, "no ground here");
    EXPECT_EQ(calls[2].request, R"({"direction":[0,1,0],"distance":1,"position":[0,0,0]})");
    e.clear_calls();
    EXPECT_TRUE(e.calls().empty());
    EXPECT_TRUE(e.buffers().clean());
}

TEST(Faults, MalformedResponsesAreWhatTheyClaimAndAccountedApart) {
    Engine e;
    using K = Fault::Kind;
    // All three are armed before any call and count from the same point, so calls one, two and
    // three each meet a different fault.
    e.arm_fault("Orvane.TerrainHeight", 1, Fault::malformed(K::LengthOverCapacity));
    e.arm_fault("Orvane.TerrainHeight", 2, Fault::malformed(K::LengthOverLimit));
    e.arm_fault("Orvane.TerrainHeight", 3, Fault::malformed(K::NullPointer));
    // These buffers are kept and not freed, as a module would do after refusing them.
    abi::Buffer got[3];
    for (auto &b : got) {
        b = {nullptr, 0, 0};
        EXPECT_EQ(e.host_api()->invoke(e.host_context(), as_str("Orvane.TerrainHeight"), as_str("[0,1,0]"), &b), 0);
    }
    EXPECT_NE(got[0].ptr, nullptr);
    EXPECT_EQ(got[0].len, got[0].capacity + 1);
    EXPECT_NE(got[1].ptr, nullptr);
    // Length and capacity agree here, so comparing the two finds nothing. The response is one byte
    // over the size limit, and that is all that is wrong with it.
    EXPECT_EQ(got[1].len, RESPONSE_LIMIT + 1);
    EXPECT_EQ(got[1].capacity, RESPONSE_LIMIT + 1);
    EXPECT_EQ(got[2].ptr, nullptr);
    EXPECT_GT(got[2].len, 0u);

    host_call(e, "Orvane.TerrainHeight", "[0,1,0]");
    BufferStats s = e.buffers();
    // Malformed buffers have their own counters. Only the ordinary call above counts as handed
    // out, and three unfreed malformed buffers still leave the account clean.
    EXPECT_EQ(s.handed_out, 1u);
    EXPECT_EQ(s.malformed_handed_out, 3u);
    EXPECT_EQ(s.malformed_unfreed, 3u);
    EXPECT_TRUE(s.clean());
    EXPECT_TRUE(e.calls()[0].malformed);
    // The engine itself takes back the malformed buffers that the caller rightly left alone.
    e.release_refused();
    EXPECT_EQ(e.buffers().malformed_unfreed, 0u);

    // A module that frees what it should have refused is caught.
    e.arm_fault("Orvane.TerrainHeight", 1, Fault::malformed(K::LengthOverCapacity));
    abi::Buffer b{nullptr, 0, 0};
    e.host_api()->invoke(e.host_context(), as_str("Orvane.TerrainHeight"), as_str("[0,1,0]"), &b);
    e.host_api()->free(b);
    EXPECT_EQ(e.buffers().malformed_freed, 1u);
    EXPECT_FALSE(e.buffers().clean());
}

TEST(Buffers, DoubleUnknownAndAlteredFreesAreCounted) {
    Engine e;
    // Unlike host_call(), this leaves the buffer with the test, which can then return it in the
    // wrong ways.
    auto take = [&] {
        abi::Buffer b{nullptr, 0, 0};
        e.host_api()->invoke(e.host_context(), as_str("Orvane.TerrainHeight"), as_str("[0,1,0]"), &b);
        return b;
    };
    abi::Buffer a = take(), b = take(), c = take();
    EXPECT_EQ(e.buffers().outstanding, 3u);
    EXPECT_FALSE(e.buffers().clean());
    EXPECT_NE(a.ptr, b.ptr);

    e.host_api()->free(a);
    e.host_api()->free(a);
    std::uint8_t stray[4];
    // This buffer lives on the test's stack and was not handed out by the engine. It has to be
    // counted as unknown without its memory being released.
    e.host_api()->free({stray, 1, 4});
    // The pointer is right but the length was changed, so the return counts as mismatched and not
    // as freed. It does end the buffer's time as outstanding: of three taken, a and b are settled
    // and c remains.
    b.len = 0;
    e.host_api()->free(b);

    BufferStats s = e.buffers();
    EXPECT_EQ(s.freed, 1u);
    EXPECT_EQ(s.double_freed, 1u);
    EXPECT_EQ(s.unknown_freed, 1u);
    EXPECT_EQ(s.mismatched_freed, 1u);
    EXPECT_EQ(s.outstanding, 1u);
    e.host_api()->free(c);
    EXPECT_EQ(e.buffers().outstanding, 0u);
    // Returning the last buffer does not clear the record; earlier wrong frees keep the account
    // unclean.
    EXPECT_FALSE(e.buffers().clean());
}

TEST(Buffers, EachEngineAccountsOnlyItsOwn) {
    Engine one, two;
    abi::Buffer b{nullptr, 0, 0};
    one.host_api()->invoke(one.host_context(), as_str("Orvane.TerrainHeight"), as_str("[0,1,0]"), &b);
    host_call(two, "Orvane.TerrainHeight", "[0,1,0]");
    two.host_api()->free(b);  // through the other table: still the first engine's buffer
    EXPECT_TRUE(one.buffers().clean());
    EXPECT_EQ(one.buffers().freed, 1u);
    // The 1 is the second engine's own buffer, freed inside host_call(). The foreign one did not
    // add to it.
    EXPECT_EQ(two.buffers().freed, 1u);
    EXPECT_TRUE(two.buffers().clean());
}

// The counter is a global because free_buffer is a plain function pointer, which cannot carry
// captured state.
int freed_by_module = 0;
void count_free(abi::Buffer) { ++freed_by_module; }

TEST(ModuleFiles, OnlyReadableModuleBuffersAreCopiedAndFreed) {
    // The rest of the table stays null: taking a buffer needs nothing but free_buffer.
    abi::API api{};
    api.free_buffer = count_free;
    std::uint8_t text[] = {'o', 'k', '!'};
    // Length 2 within capacity 3 is well formed, so the text stops after "ok" and the third byte
    // is left out.
    Outcome o = take_buffer(api, 0, {text, 2, 3});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, "ok");
    EXPECT_EQ(freed_by_module, 1);
    // A length over the capacity, and a null pointer with a non-zero length, once with capacity to
    // match and once without. The given status 1 is replaced by -1, which sets a broken buffer
    // apart from a hook's own failure.
    for (abi::Buffer bad : {abi::Buffer{text, 4, 3}, abi::Buffer{nullptr, 1, 1}, abi::Buffer{nullptr, 1, 0}}) {
        Outcome m = take_buffer(api, 1, bad);
        EXPECT_EQ(m.status, -1);
        EXPECT_TRUE(m.text.starts_with("module returned a malformed buffer")) << m.text;
    }
    // The count has not moved, so none of the malformed buffers was passed back to the module.
    EXPECT_EQ(freed_by_module, 1);
}

TEST(ModuleFiles, LoadFailureNamesTheFile) {
    auto m = ModuleFile::load(std::filesystem::path("no-such-dir") / default_module_name());
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find("no-such-dir"), std::string::npos) << m.error();
    EXPECT_NE(m.error().find(default_module_name()), std::string::npos) << m.error();
}

// A module file cut short anywhere is refused with what it lacks, before the
// system loader maps it: a loaded segment past the end would kill the
// process on its first touch.
TEST(ModuleFiles, ATruncatedFileIsRefusedBeforeItIsLoaded) {
    namespace fs = std::filesystem;
    const fs::path full = fs::path(VANDRELS_PACKAGE_DIR) / VANDRELS_MODULE_NAME;
    const std::uint64_t size = fs::file_size(full);
    const fs::path dir = fs::path(::testing::TempDir()) / "vandrels_truncated_module";
    fs::create_directories(dir);
    // Through the section (or symbol) tables at the end, the debugging
    // information, the loaded code, and the file's first header.
    for (const std::uint64_t keep : {size - 1, size / 2, size / 8, std::uint64_t{40}}) {
        SCOPED_TRACE(keep);
        // The kept size is part of the name, which gives each cut its own file. The error is then
        // matched on that name and on the byte count.
        const fs::path cut = dir / (std::to_string(keep) + "-" + VANDRELS_MODULE_NAME);
        fs::copy_file(full, cut, fs::copy_options::overwrite_existing);
        // The copy is cut, not the package's module, which other tests load.
        fs::resize_file(cut, keep);
        auto m = ModuleFile::load(cut);
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().find(cut.filename().string() + " is truncated: it has " + std::to_string(keep) + " bytes"),
                  std::string::npos)
            << m.error();
        fs::remove(cut);
    }
    // This removes a folder only when it is empty, which holds because each cut file was deleted
    // in the loop.
    fs::remove(dir);
}

}  // namespace
