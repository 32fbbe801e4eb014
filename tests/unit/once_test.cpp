/*
 * Checks a guard that lets one build run to completion: re-entry from the building thread raises
 * Panic, other threads wait for the builder, and a build that threw leaves the guard open for the
 * next caller. Two tests drive the guard directly. The other two re-enter a real computation from
 * inside itself, through the fake host's other callback, which runs while that computation is
 * asking the host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_host.h"
#include "once.h"
#include "world/realm.h"
#include "world/regional_cities.h"

namespace vandrels {
namespace {

using testing::FakeHost;

TEST(OnceGuard, ReenteredOnItsOwnThreadFailsAndTheOuterBuildFinishes) {
    OnceGuard once;
    int builds = 0;
    bool inner_panicked = false;
    once.run([&] {
        ++builds;
        try {
            once.run([&] { ++builds; });
        } catch (const Panic &) {
            inner_panicked = true;
        }
    });
    EXPECT_TRUE(inner_panicked);
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(once.done());
    once.run([&] { ++builds; });
    EXPECT_EQ(builds, 1);
}

// Other threads wait for the builder instead of failing; after a failed
// build the next caller, on any thread, builds again.
TEST(OnceGuard, OtherThreadsWaitAndAFailedBuildIsRetried) {
    OnceGuard once;
    EXPECT_THROW(once.run([] { panic("terrain offline"); }), Panic);
    EXPECT_FALSE(once.done());

    std::atomic<int> builds{0};
    std::atomic<bool> started{false};
    std::thread waiter;
    once.run([&] {
        waiter = std::thread([&] {
            // Set before run(), so the builder knows only that the waiter is about to ask. Whether
            // it arrives during the build or just after it, its own lambda must not run and builds
            // stays at 1.
            started = true;
            once.run([&] { ++builds; });
            EXPECT_TRUE(once.done());
        });
        while (!started) std::this_thread::yield();
        ++builds;
    });
    waiter.join();
    EXPECT_EQ(builds.load(), 1);
}

// The engine answers a terrain probe of the cities' build by running another
// module's hook that needs the same table.
TEST(OnceGuard, CitiesTableAskedForFromInsideItsOwnBuild) {
    regional_cities::CityTable table;
    FakeHost host;
    int nested = 0, refused = 0;
    host.other = [&](std::string_view, std::string_view) {
        // Only the first answer re-enters. Later ones just reply, so one refusal is expected
        // however many probes follow.
        if (nested++ == 0) {
            try {
                table.rows();
            } catch (const Panic &) {
                ++refused;
            }
        }
        return FakeHost::Answer{0, "0.0"};
    };
    const auto &rows = host.run([&]() -> const std::array<City, 4> & { return table.rows(); });
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(table.built());
    EXPECT_EQ(host.calls.size(), 446u);
    EXPECT_NE(rows[3].venue, nullptr);
}

TEST(OnceGuard, ShaftCentreAskedForFromInsideItsOwnComputation) {
    // A centre already computed could leave the outer call nothing to do, and then the re-entry
    // would not happen.
    if (realm::center()) GTEST_SKIP() << "the centre was computed earlier in this process";
    FakeHost host;
    int nested = 0, refused = 0;
    host.other = [&](std::string_view, std::string_view) {
        if (nested++ == 0) {
            try {
                realm::initialize();
            } catch (const Panic &) {
                ++refused;
            }
        }
        return FakeHost::Answer{0, "0.0"};
    };
    host.run([] { realm::initialize(); });
    EXPECT_EQ(refused, 1);
    ASSERT_TRUE(realm::center());
    EXPECT_EQ(realm::center()->x, 44.0);
}

}  // namespace
}  // namespace vandrels
