// No growth: the module file loaded as the engine loads it, a cheap hook
// called 100,000 times and a world build called 50 times in one process. After
// the first calls the resident memory and the heap in use stay flat; the
// program prints both along the way and fails (exit 1) when either grows past
// a small allowance between the early and the last calls.
//
//   growth_bench [cheap-calls] [world-builds]     default: 100000 50
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "engine.h"
#include "module.h"

namespace {

// Resident set size in bytes, from /proc/self/statm.
double resident() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, rss = 0;
    statm >> pages >> rss;
    return static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Heap bytes in use by the allocator (every allocation of the process; the
// module holds its last world, and the engine keeps nothing between calls).
double heap() { return static_cast<double>(mallinfo2().uordblks); }

constexpr double MiB = 1024.0 * 1024.0;

struct Mark {
    double rss, heap;
};
// Freed pages go back to the system first, as the module itself does before
// every packet, so that the resident size shows what is held.
Mark mark() {
    malloc_trim(0);
    return {resident(), heap()};
}

void show(const char *what, long n, const Mark &m) {
    std::printf("  %-22s after %6ld calls: resident %8.1f MiB, heap in use %8.2f MiB\n", what, n, m.rss / MiB,
                m.heap / MiB);
}

}  // namespace

int main(int argc, char **argv) {
    const long cheap = argc > 1 ? std::atol(argv[1]) : 100000;
    const long builds = argc > 2 ? std::atol(argv[2]) : 50;

    auto file = standin::ModuleFile::load(std::string(VANDRELS_PACKAGE_DIR) + "/" + VANDRELS_MODULE_NAME);
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().c_str());
        return 2;
    }
    auto mod = standin::ModInstance::create(*file, VANDRELS_PACKAGE_DIR);
    if (!mod) return 2;
    standin::Engine engine(standin::hills());
    bool grew = false;

    // Describe, an unknown hook and a bad input, in turn: the cheap paths of
    // the dispatcher, success and failure.
    std::printf("cheap hooks (Describe / unknown hook / bad JSON), %ld calls:\n", cheap);
    const std::string_view hooks[3][2] = {
        {"Vandrels.Describe", "{}"}, {"Vandrels.Nothing", "{}"}, {"Vandrels.ParkOffset", "[1,2"}};
    Mark early{};
    for (long i = 1; i <= cheap; ++i) {
        const auto &[hook, input] = hooks[i % 3];
        auto o = mod->call(engine, hook, input);
        if (o.status == -1) return 2;
        if (i % 500 == 0) engine.clear_calls();
        if (i == 1000 || i == cheap / 10 || i == cheap / 2 || i == cheap) {
            Mark m = mark();
            show("cheap hooks", i, m);
            if (i == 1000) early = m;
        }
    }
    Mark last = mark();
    if (last.heap - early.heap > 0.25 * MiB || last.rss - early.rss > 2 * MiB) grew = true;
    std::printf("  growth after the first 1000 calls: resident %+.2f MiB, heap %+.3f MiB\n",
                (last.rss - early.rss) / MiB, (last.heap - early.heap) / MiB);

    std::printf("world builds on the hills, %ld calls:\n", builds);
    const std::string world = R"({"origin":[0,6371020,0],"outside":1.5,"seed":{"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]}})";
    Mark after_first{}, after_five{};
    for (long i = 1; i <= builds; ++i) {
        {
            auto o = mod->call(engine, "Vandrels.BuildWorld", world);
            if (o.status != 0) {
                std::fprintf(stderr, "build %ld failed: %s\n", i, o.text.substr(0, 200).c_str());
                return 2;
            }
        }
        engine.clear_calls();
        Mark m = mark();
        if (i == 1) after_first = m;
        if (i == 5) after_five = m;
        if (i == 1 || i == 5 || i == 10 || i == 25 || i == builds) show("world builds", i, m);
    }
    last = mark();
    std::printf("  growth from build 1 to %ld: resident %+.1f MiB, heap %+.2f MiB; from build 5: resident %+.1f MiB, heap %+.2f MiB\n",
                builds, (last.rss - after_first.rss) / MiB, (last.heap - after_first.heap) / MiB,
                (last.rss - after_five.rss) / MiB, (last.heap - after_five.heap) / MiB);
    if (builds >= 5 && (last.heap - after_five.heap > 1 * MiB || last.rss - after_five.rss > 32 * MiB)) grew = true;
    const auto b = engine.buffers();
    if (!b.clean()) {
        std::printf("engine buffers not returned cleanly\n");
        grew = true;
    }
    std::printf(grew ? "GREW\n" : "flat\n");
    return grew ? 1 : 0;
}
