// The crab's per-frame rig hook through the entry table, alternating with its floor:
// Boost.JSON's DOM parser over the same input document plus a bare
// std::to_chars pass writing the same output numbers into a buffer allocated
// once. The input is what the engine sends every frame: the 11,316 vertex
// records of the last frame (widened floats, 17 digits) and the instance.
//
// BM_CrabStep is one "SilverSpiderCrabSystem.Step" of a hunting crab 8 m
// from the player through the entry table, against an engine that answers in
// process from the realm's distance field (the stand-in engine's
// realm_distance, normals by central differences). dt is 0 after the spawn,
// so every iteration is the same step: the Frame, the Resume and the five
// samples of the move, each a host call with its JSON both ways. The engine's
// own parsing and answering is in the figure.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cave_field.h"
#include "json/reader.h"
#include "json/writer.h"
#include "render/crab_rig.h"
#include "vandrels/abi.h"

extern "C" const vandrels::abi::API *orvane_mod_v1(void);

namespace {

namespace abi = vandrels::abi;

abi::Str str(std::string_view s) { return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()}; }

const abi::API &api() { return *orvane_mod_v1(); }

abi::Mod *module() {
    static abi::Mod *m = [] {
        abi::Buffer error{};
        return api().create(str("/tmp"), &error);
    }();
    return m;
}

constexpr std::string_view HOOK = "Vandrels.AnimateSilverSpiderCrab";
const std::string INSTANCE =
    R"({"crab_pose":{"forward":[0.6,0.0,0.8],"moving":true,"scale":1.0,"time":7.3,"up":[0.0,1.0,0.0]},)"
    R"("entity":12,"origin":[44.0,6370904.0,-343.0],"silver_spider_crab":true})";

std::string call_text(std::string_view hook, std::string_view input) {
    abi::Buffer out{};
    const int status = api().call(module(), nullptr, nullptr, str(hook), str(input), &out);
    std::string text(reinterpret_cast<const char *>(out.ptr), out.len);
    api().free_buffer(out);
    if (status != 0) throw std::runtime_error(text);
    return text;
}

// The engine's input: last frame's vertices, fed back.
const std::string &document() {
    static const std::string text = [] {
        const std::string spec = vandrels::json::to_string(vandrels::crab_rig::spec()["vertices"]);
        const std::string first = call_text(HOOK, R"({"instance":)" + INSTANCE + R"(,"vertices":)" + spec + "}");
        return R"({"instance":)" + INSTANCE + R"(,"vertices":)" + first + "}";
    }();
    return text;
}

// The output numbers, as the floor writes them.
const std::vector<double> &output_numbers() {
    static const std::vector<double> numbers = [] {
        std::vector<double> v;
        const auto doc = boost::json::parse(call_text(HOOK, document()));
        for (const auto &record : doc.as_array())
            for (const auto &n : record.as_array()) v.push_back(n.as_double());
        return v;
    }();
    return numbers;
}

// One round trip of the rig hook through the entry table.
void animate_once(const std::string &input) {
    abi::Buffer out{};
    const int status = api().call(module(), nullptr, nullptr, str(HOOK), str(input), &out);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out.ptr);
    api().free_buffer(out);
}

// The floor's pass: Boost.JSON's DOM of the input, the output's numbers
// written with std::to_chars into `buf`.
void floor_once(const std::string &input, const std::vector<double> &numbers, std::vector<char> &buf) {
    boost::json::value doc = boost::json::parse(input);
    benchmark::DoNotOptimize(doc.as_object().size());
    char *p = buf.data();
    *p++ = '[';
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i % 6 == 0) {
            if (i) *p++ = ']', *p++ = ',';
            *p++ = '[';
        } else {
            *p++ = ',';
        }
        p = std::to_chars(p, p + 26, numbers[i]).ptr;
    }
    *p++ = ']', *p++ = ']';
    benchmark::DoNotOptimize(p);
}

std::vector<char> floor_buffer(const std::vector<double> &numbers) {
    return std::vector<char>(numbers.size() * 26 + numbers.size() / 6 * 3 + 2);
}

// The hook and its floor in alternation, so that a busy machine slows both
// alike; "ratio" is hook time over floor time.
void BM_AnimateHookOverFloor(benchmark::State &state) {
    const std::string &input = document();
    const std::vector<double> &numbers = output_numbers();
    std::vector<char> buf = floor_buffer(numbers);
    std::chrono::nanoseconds hook_time{0}, floor_time{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        animate_once(input);
        const auto t1 = std::chrono::steady_clock::now();
        floor_once(input, numbers, buf);
        const auto t2 = std::chrono::steady_clock::now();
        hook_time += t1 - t0;
        floor_time += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["hook_us"] = static_cast<double>(hook_time.count()) / n / 1000;
    state.counters["floor_us"] = static_cast<double>(floor_time.count()) / n / 1000;
    state.counters["ratio"] = static_cast<double>(hook_time.count()) / static_cast<double>(floor_time.count());
}

// --- The crab step's engine.

constexpr double R = 6371000.0;
const standin::Vec3d SHAFT{44, -96, -343};

double realm(standin::Vec3d p) { return standin::realm_distance(p, 30, SHAFT); }

std::string answer(std::string_view request) {
    using vandrels::json::JsonValue;
    const JsonValue envelope = *vandrels::json::parse(request);
    const std::string &hook = *envelope["hook"].as_string();
    if (hook == "CaveSystem.Sample") {
        const JsonValue &at = envelope["input"]["position"];
        const standin::Vec3d p{*at.at(0).as_f64(), *at.at(1).as_f64(), *at.at(2).as_f64()};
        const double e = 0.05;
        const standin::Vec3d n = standin::unit(
            {realm(p + standin::Vec3d{e, 0, 0}) - realm(p - standin::Vec3d{e, 0, 0}),
             realm(p + standin::Vec3d{0, e, 0}) - realm(p - standin::Vec3d{0, e, 0}),
             realm(p + standin::Vec3d{0, 0, e}) - realm(p - standin::Vec3d{0, 0, e})});
        std::string out = "{\"normal\":[";
        vandrels::json::append_f64(out, n.x);
        out += ',';
        vandrels::json::append_f64(out, n.y);
        out += ',';
        vandrels::json::append_f64(out, n.z);
        out += "],\"signed_distance\":";
        vandrels::json::append_f64(out, realm(p));
        return out + "}";
    }
    if (hook == "PlanetSurfaceSystem.Frame") return R"({"edits":[]})";
    if (hook == "AudicleSystem.Create") return R"({"audicle":9})";
    if (hook == "EntitySystem.Create") return R"({"entity":12})";
    return "null";
}

std::int32_t invoke(void *, abi::Str, abi::Str request, abi::Buffer *response) {
    const std::string text = answer({reinterpret_cast<const char *>(request.ptr), request.len});
    auto *p = static_cast<std::uint8_t *>(std::malloc(text.size()));
    std::memcpy(p, text.data(), text.size());
    *response = {p, text.size(), text.size()};
    return 0;
}
void release(abi::Buffer b) { std::free(b.ptr); }
const abi::HostApi ENGINE{nullptr, &invoke, &release};

std::string step_input(double dt) {
    std::string in = R"({"context":{"audicle":null,"origin":[0.0,6370950.0,0.0],"output":"/tmp"},"input":{"dt":)";
    vandrels::json::append_f64(in, dt);
    // In the shell, 1.5 m above its floor, away from the shaft.
    in += R"(,"move":[false,false,false,false],"position":[0.0,)";
    vandrels::json::append_f64(in, R - 94.5);
    return in + R"(,0.0]}})";
}

void BM_CrabStep(benchmark::State &state) {
    abi::Buffer error{};
    abi::Mod *mod = api().create(str("/tmp"), &error);
    constexpr std::string_view STEP = "SilverSpiderCrabSystem.Step";
    auto run = [&](const std::string &input) {
        abi::Buffer out{};
        const int status = api().call(mod, &ENGINE, nullptr, str(STEP), str(input), &out);
        std::string text(reinterpret_cast<const char *>(out.ptr), out.len);
        api().free_buffer(out);
        return std::pair{status, text};
    };
    const auto [status, spawned] = run(step_input(0.1));
    if (status != 0 || spawned.find("\"Hunting\"") == std::string::npos) {
        state.SkipWithError(("no crab spawned: " + spawned).c_str());
        return;
    }
    const std::string input = step_input(0);
    for (auto _ : state) {
        abi::Buffer out{};
        benchmark::DoNotOptimize(api().call(mod, &ENGINE, nullptr, str(STEP), str(input), &out));
        api().free_buffer(out);
    }
    api().destroy(mod);
}

}  // namespace

BENCHMARK(BM_CrabStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnimateHookOverFloor)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
