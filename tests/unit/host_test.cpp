/*
 * Checks how calls from the module reach the engine and how the answers come back, from the bare
 * call up to terrain heights and the audicle's envelope. Tests that need an answer script a
 * FakeHost, run the code inside FakeHost::run so that a context is installed, and then read its
 * records of what was sent and released. To succeed, an answer needs a well-formed buffer record,
 * a zero status and a JSON body, and a terrain height must also be a number. One test brings its
 * own engine, since it has to start a second probe while answering the first.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "fake_host.h"
#include "gameplay/system_host.h"
#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "terrain.h"

namespace vandrels {
namespace {

using testing::FakeHost;

// Dereferences without a check, so it is only for literals known to be valid JSON.
json::JsonValue parse(std::string_view s) { return *json::parse(s); }

TEST(HostCall, OutsideAHookThereIsNoContext) {
    auto r = host_call("Orvane.Trace", json::JsonValue());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Orvane SDK context is not available");
}

TEST(HostCall, ContextIsRestoredAfterEnterEvenWhenItThrows) {
    FakeHost outer, inner;
    // Each FakeHost makes itself current when built, so inner took the place that release looks
    // at; this gives it back to outer.
    FakeHost::current() = &outer;
    outer.run([&] {
        // The exception is caught inside the outer enter, so the next line can see that outer's
        // context is back and not merely cleared.
        EXPECT_THROW(enter(inner.context(), [] { panic("boom"); }), Panic);
        EXPECT_EQ(current_context().host_context, &outer);
    });
    EXPECT_EQ(current_context().api, nullptr);
}

TEST(HostCall, AnswersAndFailures) {
    struct Case {
        const char *name;
        int status;
        std::string body;
        std::string expect_error;  // empty: success
    };
    // A non-zero status makes the body plain error text that need not be JSON; with zero it must
    // be JSON, so an empty body is a parse error. In the third row the lone byte FF becomes EF BF
    // BD, the UTF-8 form of U+FFFD.
    const Case cases[] = {
        {"ok", 0, "{\"a\":1}", ""},
        {"failure status carries the text", 1, "entity 4 is gone", "entity 4 is gone"},
        {"failure text has invalid bytes replaced", 3, "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"empty success is a JSON error", 0, "", "line 1 column"},
        {"non-JSON success", 0, "nope", "line 1 column"},
    };
    for (const Case &c : cases) {
        FakeHost host;
        host.other = [&](std::string_view, std::string_view) { return FakeHost::Answer{c.status, c.body}; };
        auto r = host.run([] { return host_call("X.Y", json::JsonValue(1)); });
        if (c.expect_error.empty()) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(json::to_string(*r), c.body) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_NE(r.error().find(c.expect_error), std::string::npos) << c.name << ": " << r.error();
        }
        EXPECT_EQ(host.freed, 1) << c.name << ": every well-formed response goes back to the engine once";
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].second, "1");
    }
}

TEST(HostCall, MalformedResponsesAreRefusedAndNeverFreed) {
    // Each bender breaks one rule and keeps the others. The untouched body is null, 4 bytes in a
    // capacity of 5, so the first claims a length of 6. The second keeps length and capacity equal
    // at 128 MiB plus one byte, so only a size limit can refuse it. The third has a length that
    // fits but no pointer.
    const std::function<void(abi::Buffer &)> benders[] = {
        [](abi::Buffer &b) { b.len = b.capacity + 1; },
        [](abi::Buffer &b) { b.len = 0x8000001, b.capacity = 0x8000001; },
        [](abi::Buffer &b) { b.len = 4, b.ptr = nullptr; },
    };
    for (const auto &bend : benders) {
        FakeHost host;
        std::uint8_t *real = nullptr;
        host.tamper = [&](abi::Buffer &b) {
            // Saved before the record is bent, because the third bender wipes the pointer and a
            // refused buffer is not released: the test has to free it itself.
            real = b.ptr;
            bend(b);
        };
        auto r = host.run([] { return host_call("X.Y", json::JsonValue()); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "invalid Orvane SDK response");
        EXPECT_EQ(host.freed, 0);
        std::free(real);
    }
}

TEST(Terrain, IntegerAnswerIsWidenedAndFailuresPanic) {
    FakeHost host;
    host.other = [](std::string_view, std::string_view) { return FakeHost::Answer{0, "12"}; };
    EXPECT_EQ(host.run([] { return height(Vec3{0, 1, 0}); }), 12.0);
    EXPECT_EQ(host.calls[0].first, "Orvane.TerrainHeight");
    EXPECT_EQ(host.calls[0].second, "[0.0,1.0,0.0]");

    host.other = [](std::string_view, std::string_view) { return FakeHost::Answer{0, "\"12\""}; };
    EXPECT_THROW(host.run([] { return height(Vec3{0, 1, 0}); }), Panic);
    host.other = [](std::string_view, std::string_view) { return FakeHost::Answer{1, "no terrain"}; };
    EXPECT_THROW(host.run([] { return height(Vec3{0, 1, 0}); }), Panic);
}

// The answer is read without the JSON reader's tree, but exactly as it reads
// it; the request is the vector's JSON.
TEST(Terrain, AnswersReadAsTheReaderReadsThem) {
    FakeHost host;
    // Some of these strain the rounding: 9007199254740993 is 2^53 + 1, which no double holds, and
    // 18446744073709551617 is 2^64 + 1, past the largest 64-bit integer.
    for (std::string_view answer : {"12", " -0 ", "-0.0", "\t1.5e3\n", "1e-400", "-1e-99999999999", "18446744073709551617",
                                    "9007199254740993", "0.30000000000000004", "[1]", "\"1\"", "1e400", "01", "", "1.",
                                    "-", "1 2", "null"}) {
        SCOPED_TRACE(answer);
        host.other = [&](std::string_view, std::string_view) { return FakeHost::Answer{0, std::string(answer)}; };
        auto reference = json::parse(answer);
        if (reference && reference->is_number()) {
            const double h = host.run([] { return height(Vec3{0, 1, 0}); });
            // Compares bits because 0.0 == -0.0 holds, and a lost sign would go unseen.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(h), std::bit_cast<std::uint64_t>(*reference->as_f64()));
        } else {
            try {
                host.run([] { return height(Vec3{0, 1, 0}); });
                ADD_FAILURE() << "no panic";
            } catch (const Panic &p) {
                // Two refusals are told apart: [1] parses but is no number, while 01 does not
                // parse and the panic must carry the reader's own message.
                EXPECT_EQ(std::string(p.what()), reference ? "terrain height is not a number"
                                                           : "terrain height query failed: " + reference.error());
            }
        }
    }
    // With other cleared, the fake goes back to answering from its terrain function.
    host.other = {};
    host.calls.clear();
    for (const Vec3 &d : {Vec3{-0.0, 1e-7, 0.6}, Vec3{0.1, 0.7, -0.7071067811865476}}) {
        host.run([&] { return height(d); });
        EXPECT_EQ(host.calls.back().second, json::to_string(to_json(d)));
    }
}

// An engine may answer a probe by running another hook on the same thread,
// and only then read the probe's request: that request must still be the
// outer probe's, unchanged and in place.
TEST(Terrain, AProbeNestedInsideAProbeLeavesTheOuterRequestAlone) {
    struct Engine {
        int depth = 0;
        static std::int32_t invoke(void *ctx, abi::Str, abi::Str request, abi::Buffer *response) {
            auto &self = *static_cast<Engine *>(ctx);
            // The nested direction is written longer, so it cannot fit where
            // the outer one was.
            if (self.depth++ == 0) height(Vec3{0.1234567890123456, 0.2345678901234567, 0.9641009654071542});
            // Read only after the nested probe has finished, so a request buffer shared by both
            // probes would show the nested direction here.
            auto text = json::parse(std::string_view(reinterpret_cast<const char *>(request.ptr), request.len));
            auto d = text ? vector(*text) : Result<Vec3>(fail(text.error()));
            std::string body;
            // The weights tell the directions apart: the outer (0, 1, 0) yields 20, the nested one
            // about 34.85, and a request that no longer reads as a vector yields -1.
            json::append_f64(body, d ? 10 * d->x + 20 * d->y + 30 * d->z : -1.0);
            auto *p = static_cast<std::uint8_t *>(std::malloc(body.size()));
            std::memcpy(p, body.data(), body.size());
            *response = {p, body.size(), body.size()};
            return 0;
        }
        static void release(abi::Buffer b) { std::free(b.ptr); }
    } engine;
    const abi::HostApi api{nullptr, &Engine::invoke, &Engine::release};
    EXPECT_EQ(enter(Context{&api, &engine}, [] { return height(Vec3{0, 1, 0}); }), 20.0);
    // One outer and one nested probe; a depth of 1 would mean that nothing was nested.
    EXPECT_EQ(engine.depth, 2);
}

TEST(Terrain, GroundIsTheLocalHeightOfTheTerrainAlongTheDirection) {
    FakeHost host;
    host.terrain = [](const Vec3 &) { return 20.0; };
    const Vec3 origin{0, PLANET_RADIUS + 3, 0};
    // Straight above the centre: R + 20 − (R + 3).
    EXPECT_EQ(host.run([&] { return ground(origin, 0, 0); }), 17.0);
    // Away from the axis the sphere curves down: (R + 20)·d.y − origin.y.
    double x = 1000;
    double len = std::sqrt(x * x + origin.y * origin.y);
    // origin.y / len is the y part of the unit direction through (x, origin.y, 0). The comparison
    // is exact, so grouping the terms differently from ground could change the last bit and fail
    // the test.
    double expected = (20.0 + PLANET_RADIUS) * (origin.y / len) - origin.y;
    EXPECT_EQ(host.run([&] { return ground(origin, x, 0); }), expected);
}

TEST(Host, ReadsItsContext) {
    struct Case {
        const char *context;
        // Rows with -1, 7.5 and "7" still succeed and leave this empty. The largest unsigned
        // 64-bit value must survive whole, which a trip through double would not allow.
        std::optional<std::uint64_t> audicle;
        // A prefix of the message, empty for success. The null context lacks both members and
        // reports the vector, so origin is checked before output.
        std::string error;
    };
    const Case cases[] = {
        {R"({"audicle":7,"origin":[1,2,3],"output":"saves"})", 7, ""},
        {R"({"audicle":-1,"origin":[1,2,3],"output":"saves"})", std::nullopt, ""},
        {R"({"audicle":7.5,"origin":[1,2,3],"output":"saves"})", std::nullopt, ""},
        {R"({"audicle":"7","origin":[1,2,3],"output":"saves"})", std::nullopt, ""},
        {R"({"audicle":18446744073709551615,"origin":[1,2,3],"output":"s"})", 18446744073709551615ull, ""},
        {R"({"origin":[1,2,3]})", std::nullopt, "mod save directory"},
        {R"({"origin":[1,2,3],"output":5})", std::nullopt, "mod save directory"},
        // An empty folder would put the save in the process's working directory.
        {R"({"origin":[1,2,3],"output":""})", std::nullopt, "mod save directory"},
        {R"({"output":"saves"})", std::nullopt, "audio vector: "},
        {R"(null)", std::nullopt, "audio vector: "},
    };
    for (const Case &c : cases) {
        auto host = Host::create("assets", parse(c.context), nullptr);
        if (c.error.empty()) {
            ASSERT_TRUE(host) << c.context << ": " << host.error();
            EXPECT_EQ(host->audicle, c.audicle) << c.context;
            EXPECT_EQ(host->origin, (Vec3{1, 2, 3}));
        } else {
            ASSERT_FALSE(host) << c.context;
            EXPECT_TRUE(host.error().starts_with(c.error)) << c.context << ": " << host.error();
        }
    }
}

TEST(Host, InvokeEnvelopesTheSystemHookWithTheAudicle) {
    FakeHost engine;
    engine.other = [](std::string_view, std::string_view) { return FakeHost::Answer{0, R"({"entity":3})"}; };
    auto host = Host::create("a", parse(R"({"audicle":9,"origin":[0,0,0],"output":"o"})"), nullptr);
    auto r = engine.run([&] { return host->invoke("EntitySystem.Create", parse(R"({"kind":"ball"})")); });
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["entity"].as_u64(), 3u);
    EXPECT_EQ(engine.calls[0].first, "Orvane.Invoke");
    // Compared as text, so the order of the members and the absence of spaces count too.
    EXPECT_EQ(engine.calls[0].second, R"({"audicle":9,"hook":"EntitySystem.Create","input":{"kind":"ball"}})");

    // Without an audicle the envelope still has the member, written as null.
    host->audicle.reset();
    (void)engine.run([&] { return host->invoke("AudicleSystem.Create", json::JsonValue()); });
    EXPECT_EQ(engine.calls[1].second, R"({"audicle":null,"hook":"AudicleSystem.Create","input":null})");
}

}  // namespace
}  // namespace vandrels
