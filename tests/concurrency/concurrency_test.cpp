// Two modules at once, and the process-wide values asked for by many threads
// at the same time, with the numeric queries running meanwhile. Run under
// ThreadSanitizer by the tsan preset; elsewhere the results are still checked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"
#include "host.h"
#include "hook_cases.h"
#include "json/writer.h"
#include "module.h"
#include "render/crab_rig.h"
#include "world/realm.h"
#include "world/regional_cities.h"

extern "C" const vandrels::abi::API *orvane_mod_v1(void);

namespace {

namespace abi = vandrels::abi;
using standin::Outcome;

const abi::API &api() { return *orvane_mod_v1(); }

// Holds every thread until the last one arrives, so that the first uses
// really overlap. Not std::barrier: on targets without futexes, GCC 12's
// barrier sleeps through a shared wait pool that can miss a wake-up. Under
// Wine one thread was then found asleep inside the barrier's wait long after
// the other had passed it and finished.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void arrive_and_wait() {
        std::unique_lock lock(lock_);
        if (--waiting_ == 0) {
            lock.unlock();
            all_here_.notify_all();
            return;
        }
        all_here_.wait(lock, [&] { return waiting_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable all_here_;
    int waiting_;
};

// A module on the built package, destroyed at the end of the scope.
struct Mod {
    abi::Mod *mod = api().create(standin::as_str(VANDRELS_PACKAGE_DIR), nullptr);
    ~Mod() { api().destroy(mod); }
    Outcome call(standin::Engine &engine, std::string_view hook, std::string_view input) {
        return standin::call_module(api(), mod, &engine, hook, input);
    }
};

// Describe, a world build, every served system sub-hook, and the world's
// users after it, on one module and one engine.
std::vector<Outcome> session(const std::filesystem::path &saves) {
    standin::Engine engine(standin::hills());
    Mod m;
    std::vector<Outcome> out;
    out.push_back(m.call(engine, "Vandrels.Describe", "{}"));
    out.push_back(m.call(engine, "Vandrels.BuildWorld", hook_cases::world_input()));
    out.push_back(m.call(engine, "Vandrels.PortalView", "{}"));
    for (const auto &c : hook_cases::systems(saves.string())) {
        Outcome o = m.call(engine, c.hook, c.input);
        if (!c.repeatable) o.text.clear();
        out.push_back(std::move(o));
    }
    EXPECT_TRUE(engine.buffers().clean());
    return out;
}

std::filesystem::path scratch(const char *name) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto p = std::filesystem::temp_directory_path() / ("vandrels-concurrency-" + std::to_string(stamp) + "-" + name);
    std::filesystem::create_directories(p);
    return p;
}

TEST(Concurrency, TwoModulesBuildWorldsAndStepEverySystemAtOnce) {
    const auto saves_a = scratch("a"), saves_b = scratch("b"), saves_ref = scratch("ref");
    const auto reference = session(saves_ref);
    ASSERT_EQ(reference[1].status, 0) << reference[1].text.substr(0, 300);

    std::vector<Outcome> a, b;
    StartLine start(2);
    std::thread ta([&] { start.arrive_and_wait(); a = session(saves_a); });
    std::thread tb([&] { start.arrive_and_wait(); b = session(saves_b); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.size(), reference.size());
    ASSERT_EQ(b.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        EXPECT_EQ(a[i].status, reference[i].status) << i;
        EXPECT_EQ(b[i].status, reference[i].status) << i;
        EXPECT_TRUE(a[i].text == reference[i].text) << i << ": " << a[i].text.substr(0, 200);
        EXPECT_TRUE(b[i].text == reference[i].text) << i << ": " << b[i].text.substr(0, 200);
    }
    for (const auto &p : {saves_a, saves_b, saves_ref}) std::filesystem::remove_all(p);
}

struct Query {
    std::uint32_t kind;
    double in[4];
};

// Ordinary points of the park, the shaft and the shell, and the odd doubles
// an engine may send.
std::vector<Query> queries() {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double points[][4] = {
        {0, 0, 0, 0},          {44, 6370907, -343, 0}, {10, 6371000, -200, 5}, {-3e5, 6.37e6, 4e5, -90},
        {nan, 1, 2, 3},        {inf, -inf, 0, nan},    {5e-324, -0.0, 1e308, 0},
    };
    std::vector<Query> out;
    for (std::uint32_t kind = 0; kind <= 5; ++kind)
        for (const auto &p : points) out.push_back({kind, {p[0], p[1], p[2], p[3]}});
    return out;
}

struct Answer {
    bool answered = false;
    double out[4] = {0, 0, 0, 0};
    bool operator==(const Answer &o) const {
        return answered == o.answered && std::memcmp(out, o.out, sizeof out) == 0;
    }
};

Answer ask(const Query &q) {
    Answer a;
    a.answered = api().query(q.kind, q.in, a.out);
    return a;
}

std::string digest(std::span<const vandrels::City> rows) {
    std::string text;
    vandrels::json::JsonWriter w(text);
    vandrels::regional_cities::packet(rows, w);
    return text;
}

// The shaft centre through "Mod.Activate" on four modules, the cities table
// and the crab model from three threads each, all at once and for the first
// time in the process, while one more thread keeps asking every query.
TEST(Concurrency, ProcessValuesAskedForByManyThreadsAtOnce) {
    const auto qs = queries();
    // The pure kinds now; the centre's kinds once the centre is known.
    std::vector<Answer> pure;
    for (const Query &q : qs) pure.push_back(q.kind == 2 || q.kind == 4 ? Answer{} : ask(q));

    constexpr int ACTIVATORS = 4, CITY_READERS = 3, CRAB_READERS = 3;
    StartLine start(ACTIVATORS + CITY_READERS + CRAB_READERS + 1);
    std::atomic<bool> done{false};
    std::vector<Outcome> activated(ACTIVATORS);
    std::vector<const std::array<vandrels::City, 4> *> tables(CITY_READERS);
    std::atomic<std::uint64_t> city_queries{0};
    std::vector<const vandrels::crab_rig::Model *> crabs(CRAB_READERS);
    std::vector<std::pair<std::size_t, Answer>> seen;  // the query thread's answers of kinds 2 and 4
    std::vector<std::size_t> wrong;

    std::vector<std::thread> threads;
    for (int i = 0; i < ACTIVATORS; ++i)
        threads.emplace_back([&, i] {
            standin::Engine engine;
            Mod m;
            start.arrive_and_wait();
            activated[i] = m.call(engine, "Mod.Activate", "{}");
        });
    for (int i = 0; i < CITY_READERS; ++i)
        threads.emplace_back([&, i] {
            standin::Engine engine;
            start.arrive_and_wait();
            vandrels::enter(vandrels::Context{engine.host_api(), engine.host_context()},
                            [&] { tables[i] = &vandrels::cities(); });
            city_queries += engine.terrain_queries();
        });
    for (int i = 0; i < CRAB_READERS; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            crabs[i] = &vandrels::crab_rig::model();
        });
    std::thread asker([&] {
        start.arrive_and_wait();
        while (!done.load()) {
            for (std::size_t i = 0; i < qs.size(); ++i) {
                Answer a = ask(qs[i]);
                if (qs[i].kind == 2 || qs[i].kind == 4) {
                    if (a.answered && seen.size() < 100000) seen.emplace_back(i, a);
                } else if (!(a == pure[i])) {
                    wrong.push_back(i);
                }
            }
        }
    });
    for (auto &t : threads) t.join();
    done = true;
    asker.join();

    for (const Outcome &o : activated) {
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(o.text, "null");
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pure answers changed, first query " << wrong.front();
    const auto centre = vandrels::realm::center();
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->x, 44.0);
    EXPECT_EQ(centre->y, -96.0);
    EXPECT_EQ(centre->z, -343.0);
    for (const auto &[i, a] : seen) EXPECT_TRUE(a == ask(qs[i])) << "query " << i;

    for (const auto *t : tables) EXPECT_EQ(t, tables[0]);
    EXPECT_TRUE(city_queries == 446u) << city_queries.load() << " terrain queries: built once";
    standin::Engine engine;
    const auto fresh = vandrels::enter(vandrels::Context{engine.host_api(), engine.host_context()},
                                       [] { return vandrels::regional_cities::build_all(); });
    EXPECT_TRUE(digest(*tables[0]) == digest(fresh)) << "the shared table is the single-threaded build";

    for (const auto *c : crabs) EXPECT_EQ(c, crabs[0]);
    const auto decoded = vandrels::crab_rig::decode(vandrels::crab_rig::blob());
    EXPECT_TRUE(crabs[0]->colours == decoded.colours && crabs[0]->frames == decoded.frames)
        << "the shared model is the single-threaded decode";
}

}  // namespace
