// The venue hooks end to end, the way the engine calls them: the module file
// loaded from the built package by the stand-in engine, terrain answered by
// its rolling hills, the result copied out of the module's buffer and the
// buffer handed back.
//
//   * "Vandrels.BuildStage" with the stage "waterpark" and the authored park;
//   * "Vandrels.BuildWorld" from an empty seed at the default theatre origin;
//   * "Vandrels.BuildCities" on its first call in a process, and later calls.
//
// Next to time, each reports the output bytes, the terrain queries of one
// call, the peak resident memory that one call adds, and the bytes of the
// venue's own arrays (vertices × 28 + acoustic triangles × 72 + park
// collision × 72). Peak memory and the cities' first call are measured in a
// fresh process, this program started again with --measure=<hook>: the
// cities table is built once per process, and a process that has already run
// big calls keeps freed heap that would hide part of the next call's peak.
//
// The packet alone is timed in-process on the same venue (built with the
// module's own district code inside an engine context), so that the build's
// time and memory can be read against the cost of writing its answer.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "session.h"
#include "terrain.h"
#include "world/asset.h"
#include "world/build.h"
#include "world/regional_cities.h"
#include "world/venue.h"
#include "world/waterpark.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr double R = standin::PLANET_RADIUS;
constexpr std::string_view EMPTY_SEED = R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]})";

fs::path package_dir() { return fs::path(VANDRELS_PACKAGE_DIR); }
fs::path assets_dir() { return package_dir() / "Assets"; }

// --- Inputs -------------------------------------------------------------------------

standin::Vec3 unit(double x, double y, double z) {
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len <= 1e-10) return {0, 0, 0};
    return {x / len, y / len, z / len};
}

// The default theatre origin on the hills: half a metre above the highest of
// the pole and the 197 directions (10i, R, 10j) with i² + j² ≤ 64.
standin::Vec3 hills_origin() {
    double best = standin::hills_height({0, 1, 0});
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            if (i * i + j * j > 64) continue;
            const double h = standin::hills_height(unit(10.0 * i, R, 10.0 * j));
            if (h > best) best = h;
        }
    return {0, R + best + 0.5, 0};
}

// Where the walkway meets the town: 0.3 m above the origin-relative ground at
// (0, −94).
double hills_outside(const standin::Vec3 &o) {
    const standin::Vec3 d = unit(o.x, o.y, o.z - 94);
    return (R + standin::hills_height(d)) * d.y - o.y + 0.3;
}

void write_vec(vandrels::json::JsonWriter &w, double x, double y, double z) {
    const double v[3] = {x, y, z};
    w.f64_array(v);
}

std::string world_input() {
    const standin::Vec3 o = hills_origin();
    std::string s;
    vandrels::json::JsonWriter w(s);
    w.begin_object();
    w.key("origin");
    write_vec(w, o.x, o.y, o.z);
    w.key("outside").f64(hills_outside(o));
    w.end_object();
    s.pop_back();
    s.append(",\"seed\":").append(EMPTY_SEED).push_back('}');
    return s;
}

std::string stage_input(const vandrels::Vec3 &offset) {
    const standin::Vec3 o = hills_origin();
    std::string s;
    vandrels::json::JsonWriter w(s);
    w.begin_object();
    w.key("offset");
    write_vec(w, offset.x, offset.y, offset.z);
    w.key("origin");
    write_vec(w, o.x, o.y, o.z);
    w.end_object();
    s.pop_back();
    s.append(",\"seed\":").append(EMPTY_SEED).append(",\"stage\":\"waterpark\",\"value\":");
    vandrels::json::append_f64(s, hills_outside(o));
    s.push_back('}');
    return s;
}

// The park offset as the engine learns it: from the module's own hook.
std::optional<vandrels::Vec3> park_offset(standin::Session &session) {
    const standin::Vec3 o = hills_origin();
    std::string in;
    vandrels::json::JsonWriter w(in);
    write_vec(w, o.x, o.y, o.z);
    standin::Outcome out = session.call("Vandrels.ParkOffset", in);
    if (out.status != 0) return std::nullopt;
    auto v = vandrels::json::parse(out.text);
    if (!v) return std::nullopt;
    auto offset = vandrels::vector(*v);
    if (!offset) return std::nullopt;
    return *offset;
}

std::optional<standin::Session> open_session(std::string &error) {
    auto s = standin::Session::open(package_dir(), standin::hills());
    if (!s) {
        error = "cannot open the package: " + s.error();
        return std::nullopt;
    }
    return std::move(*s);
}

// --- One call in a fresh process ------------------------------------------------------

// VmHWM or VmRSS of this process, in bytes.
std::uint64_t status_kib(std::string_view field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Starts a new high-water mark at the present resident size.
bool reset_peak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

struct Measured {
    std::string error;  // empty on success
    double ns = 0, bytes = 0, queries = 0, peak = 0;
};

// The child's side: prepares the hook's input, then makes exactly one call
// with the peak reset just before it, and prints what it saw. "<hook>" calls
// the entry table directly and reads the peak while the module's output
// buffer is still held, so the figure is the module's own; "<hook>:session"
// goes through the stand-in's Session::call, which also copies the result
// out of that buffer before returning it. "asset" reads and parses the
// waterpark asset alone, as Park::install does first.
int measure_child(std::string_view what) {
    const bool through_session = what.ends_with(":session");
    const std::string_view hook = what.substr(0, what.find(':'));
    if (hook == "asset") {
        const bool reset = reset_peak();
        const std::uint64_t base = reset ? status_kib("VmHWM:") : status_kib("VmRSS:");
        const auto t0 = std::chrono::steady_clock::now();
        auto doc = vandrels::asset::read(assets_dir(), vandrels::waterpark::ASSET);
        const auto t1 = std::chrono::steady_clock::now();
        const std::uint64_t peak = status_kib("VmHWM:");
        if (!doc) {
            std::printf("error %s\n", doc.error().c_str());
            return 0;
        }
        std::printf("ok %lld %llu 0 %llu\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()),
                    static_cast<unsigned long long>(fs::file_size(assets_dir() / vandrels::waterpark::ASSET)),
                    static_cast<unsigned long long>(peak - base));
        return 0;
    }
    std::string error;
    auto session = open_session(error);
    if (!session) {
        std::printf("error %s\n", error.c_str());
        return 0;
    }
    std::string input = "null";
    std::string name;
    if (hook == "stage") {
        auto offset = park_offset(*session);
        if (!offset) {
            std::printf("error Vandrels.ParkOffset failed\n");
            return 0;
        }
        input = stage_input(*offset);
        name = "Vandrels.BuildStage";
    } else if (hook == "world") {
        input = world_input();
        name = "Vandrels.BuildWorld";
    } else {
        name = "Vandrels.BuildCities";
    }
    standin::Engine &engine = session->engine();
    const vandrels::abi::API &api = session->instance().api();
    const std::uint64_t queries_before = engine.terrain_queries();
    const bool reset = reset_peak();
    const std::uint64_t base = reset ? status_kib("VmHWM:") : status_kib("VmRSS:");
    std::int32_t status = 0;
    std::string text;
    std::size_t bytes = 0;
    std::uint64_t peak = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (through_session) {
        standin::Outcome out = session->call(name, input);
        peak = status_kib("VmHWM:");
        status = out.status;
        bytes = out.text.size();
        if (status != 0) text = std::move(out.text);
    } else {
        vandrels::abi::Buffer out{nullptr, 0, 0};
        status = api.call(session->instance().raw(), engine.host_api(), engine.host_context(),
                          standin::as_str(name), standin::as_str(input), &out);
        peak = status_kib("VmHWM:");
        bytes = out.len;
        if (status != 0) text.assign(reinterpret_cast<const char *>(out.ptr), out.len);
        api.free_buffer(out);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) {
        std::printf("error %s\n", text.substr(0, 200).c_str());
        return 0;
    }
    std::printf("ok %lld %zu %llu %llu\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()),
                bytes, static_cast<unsigned long long>(engine.terrain_queries() - queries_before),
                static_cast<unsigned long long>(peak - base));
    return 0;
}

Measured measure_in_child(const std::string &hook) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string arg = "--measure=" + hook;
    char *argv[] = {self.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return {"cannot start the measuring process"};
    }
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"the measuring process failed"};
    std::istringstream line(text);
    std::string word;
    line >> word;
    Measured m;
    if (word != "ok") {
        std::getline(line, m.error);
        if (m.error.empty()) m.error = "no answer from the measuring process";
        if (m.error.front() == ' ') m.error.erase(0, 1);
        return m;
    }
    line >> m.ns >> m.bytes >> m.queries >> m.peak;
    return m;
}

// One fresh-process measurement per hook and run of this program.
const Measured &peak_of(const std::string &hook) {
    static std::map<std::string, Measured> cache;
    auto it = cache.find(hook);
    if (it == cache.end()) it = cache.emplace(hook, measure_in_child(hook)).first;
    return it->second;
}

// --- In-process venues ----------------------------------------------------------------

// Runs `f` with the stand-in engine installed as the hook context, as the
// dispatcher does for a real call.
template <class F>
decltype(auto) in_engine(standin::Engine &engine, F &&f) {
    return vandrels::enter(vandrels::Context{engine.host_api(), engine.host_context()}, std::forward<F>(f));
}

double arrays_bytes(const vandrels::Venue &v) {
    const double collision = v.park ? static_cast<double>(v.park->collision.size() / 9) : 0.0;
    return static_cast<double>(v.vertex_count()) * 28 + static_cast<double>(v.acoustic_triangles.size() / 9) * 72 +
           collision * 72;
}

struct InProcess {
    std::string error;
    std::shared_ptr<const vandrels::Venue> venue;
};

const InProcess &stage_venue() {
    static const InProcess built = [] {
        standin::Engine engine(standin::hills());
        return in_engine(engine, []() -> InProcess {
            auto seed = vandrels::json::parse(EMPTY_SEED);
            auto venue = vandrels::Venue::seed(*seed);
            if (!venue) return {venue.error()};
            const standin::Vec3 o = hills_origin();
            const vandrels::Vec3 origin{o.x, o.y, o.z};
            const vandrels::Vec3 offset = vandrels::waterpark::site_offset(origin);
            if (auto ok = vandrels::add_waterpark(*venue, assets_dir(), offset, hills_outside(o), origin); !ok)
                return {ok.error()};
            return {{}, std::make_shared<const vandrels::Venue>(std::move(*venue))};
        });
    }();
    return built;
}

const InProcess &world_venue() {
    static const InProcess built = [] {
        standin::Engine engine(standin::hills());
        return in_engine(engine, []() -> InProcess {
            auto input = vandrels::json::parse(world_input());
            auto result = vandrels::build(assets_dir(), *input);
            if (!result) return {result.error()};
            return {{}, result->venue};
        });
    }();
    return built;
}

double cities_arrays_bytes() {
    static const double bytes = [] {
        standin::Engine engine(standin::hills());
        auto rows = in_engine(engine, [] { return vandrels::regional_cities::build_all(); });
        double sum = 0;
        for (const vandrels::City &c : rows) sum += arrays_bytes(*c.venue);
        return sum;
    }();
    return bytes;
}

// --- Reporting ------------------------------------------------------------------------

// peak_memory and peak_ratio are the module's own; peak_session adds the
// stand-in engine's copy of the result.
void report_hook(benchmark::State &state, std::size_t bytes, double queries, const Measured &peak,
                 const Measured &session_peak, double arrays) {
    state.counters["output_bytes"] = static_cast<double>(bytes);
    state.counters["terrain_queries"] = queries;
    state.counters["venue_arrays"] = arrays;
    if (peak.error.empty()) {
        state.counters["peak_memory"] = peak.peak;
        if (bytes + arrays > 0) state.counters["peak_ratio"] = peak.peak / (static_cast<double>(bytes) + arrays);
    }
    if (session_peak.error.empty()) state.counters["peak_session"] = session_peak.peak;
}

// --- Benchmarks -----------------------------------------------------------------------

// Writing the packet of an in-process venue on its own: the floor of a build.
void packet_only(benchmark::State &state, const InProcess &v) {
    if (!v.venue) return state.SkipWithError(v.error.c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        vandrels::json::JsonWriter w(out);
        v.venue->packet(w);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
    state.counters["venue_arrays"] = arrays_bytes(*v.venue);
}

// One hook through the module file, timed per call, with its terrain queries,
// its peak in a fresh process under `measure`, and the venue's arrays.
void hook_through_engine(benchmark::State &state, standin::Session &session, const char *hook, const std::string &input,
                         const std::string &measure, const InProcess &v) {
    standin::Outcome probe = session.call(hook, input);
    if (probe.status != 0) return state.SkipWithError(probe.text.substr(0, 200).c_str());
    probe = {};
    const std::uint64_t before = session.engine().terrain_queries();
    std::size_t bytes = 0;
    for (auto _ : state) {
        standin::Outcome out = session.call(hook, input);
        bytes = out.text.size();
        benchmark::DoNotOptimize(out.text.data());
    }
    const double queries =
        static_cast<double>(session.engine().terrain_queries() - before) / static_cast<double>(state.iterations());
    session.engine().clear_calls();
    report_hook(state, bytes, queries, peak_of(measure), peak_of(measure + ":session"), v.venue ? arrays_bytes(*v.venue) : 0.0);
}

void BM_StageWaterpark(benchmark::State &state) {
    std::string error;
    auto session = open_session(error);
    if (!session) return state.SkipWithError(error.c_str());
    auto offset = park_offset(*session);
    if (!offset) return state.SkipWithError("Vandrels.ParkOffset failed");
    hook_through_engine(state, *session, "Vandrels.BuildStage", stage_input(*offset), "stage", stage_venue());
}
BENCHMARK(BM_StageWaterpark)->Unit(benchmark::kMillisecond);

void BM_StagePacketOnly(benchmark::State &state) { packet_only(state, stage_venue()); }
BENCHMARK(BM_StagePacketOnly)->Unit(benchmark::kMillisecond);

// The first step of the park's installation on its own: reading the asset
// file and parsing it into a JSON tree. Its peak is taken in a fresh process.
void BM_StageAssetRead(benchmark::State &state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto doc = vandrels::asset::read(assets_dir(), vandrels::waterpark::ASSET);
        if (!doc) return state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc->as_object());
    }
    bytes = static_cast<std::size_t>(fs::file_size(assets_dir() / vandrels::waterpark::ASSET));
    state.counters["asset_bytes"] = static_cast<double>(bytes);
    if (const Measured &m = peak_of("asset"); m.error.empty()) state.counters["peak_memory"] = m.peak;
}
BENCHMARK(BM_StageAssetRead)->Unit(benchmark::kMillisecond);

void BM_BuildWorld(benchmark::State &state) {
    std::string error;
    auto session = open_session(error);
    if (!session) return state.SkipWithError(error.c_str());
    hook_through_engine(state, *session, "Vandrels.BuildWorld", world_input(), "world", world_venue());
}
BENCHMARK(BM_BuildWorld)->Unit(benchmark::kMillisecond);

void BM_WorldPacketOnly(benchmark::State &state) { packet_only(state, world_venue()); }
BENCHMARK(BM_WorldPacketOnly)->Unit(benchmark::kMillisecond);

// The build through the engine and its packet alone, alternated in one loop
// so that both meet the same machine: "ratio" is the build's time over the
// packet's (the target is 1.5 at most), "build_ms" and "packet_ms" their
// means. The iteration time is the pair's.
void BM_WorldOverPacket(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    std::string error;
    auto session = open_session(error);
    if (!session) return state.SkipWithError(error.c_str());
    const InProcess &v = world_venue();
    if (!v.venue) return state.SkipWithError(v.error.c_str());
    const std::string input = world_input();
    double build = 0, packet = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        standin::Outcome out = session->call("Vandrels.BuildWorld", input);
        const auto t1 = Clock::now();
        if (out.status != 0) return state.SkipWithError(out.text.substr(0, 200).c_str());
        benchmark::DoNotOptimize(out.text.data());
        out = {};
        const auto t2 = Clock::now();
        {
            std::string text;
            vandrels::json::JsonWriter w(text);
            v.venue->packet(w);
            benchmark::DoNotOptimize(text.data());
        }
        const auto t3 = Clock::now();
        const double b = std::chrono::duration<double>(t1 - t0).count(), p = std::chrono::duration<double>(t3 - t2).count();
        build += b;
        packet += p;
        state.SetIterationTime(b + p);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["build_ms"] = build / n * 1e3;
    state.counters["packet_ms"] = packet / n * 1e3;
    state.counters["ratio"] = build / packet;
    session->engine().clear_calls();
}
BENCHMARK(BM_WorldOverPacket)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// Each iteration is a fresh process whose one call builds the table; the time
// is that call's alone, without the process start.
void BM_CitiesFirstCall(benchmark::State &state) {
    Measured last;
    for (auto _ : state) {
        last = measure_in_child("cities");
        if (!last.error.empty()) return state.SkipWithError(last.error.c_str());
        state.SetIterationTime(last.ns * 1e-9);
    }
    report_hook(state, static_cast<std::size_t>(last.bytes), last.queries, last, peak_of("cities:session"),
                cities_arrays_bytes());
}
BENCHMARK(BM_CitiesFirstCall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Later calls find the table built and only write it.
void BM_CitiesLaterCall(benchmark::State &state) {
    std::string error;
    auto session = open_session(error);
    if (!session) return state.SkipWithError(error.c_str());
    standin::Outcome first = session->call("Vandrels.BuildCities", "null");
    if (first.status != 0) return state.SkipWithError(first.text.substr(0, 200).c_str());
    const std::uint64_t before = session->engine().terrain_queries();
    std::size_t bytes = 0;
    for (auto _ : state) {
        standin::Outcome out = session->call("Vandrels.BuildCities", "null");
        bytes = out.text.size();
        benchmark::DoNotOptimize(out.text.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
    state.counters["terrain_queries"] =
        static_cast<double>(session->engine().terrain_queries() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CitiesLaterCall)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string_view(argv[1]).starts_with("--measure="))
        return measure_child(std::string_view(argv[1]).substr(10));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
