// The per-frame hooks against the floor set by their numbers alone.
//
// Every frame the engine sends each render hook a text of numbers and reads
// back a text of numbers. However the hook is written, it must at least turn
// each number of its input into a double and each number of its output back
// into its shortest text: that is the conversion limit, `std::from_chars`
// over every number of the input text plus `std::to_chars` (shortest) of
// every number of the output text, into a buffer made once, nothing else.
//
// This header is shared by the native benchmark (frame_budget_bench, Google
// Benchmark) and by the Windows program that times the DLL under Wine
// (frame_budget_wine): the same package opened by the stand-in engine, the
// same inputs, the same limit, the same alternating timing loop.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "scene.h"
#include "session.h"
#include "world_build.h"

namespace frame_budget {

namespace json = vandrels::json;

// The numbers of a JSON text in order: the text of each (pointing into the
// text) and, for writing, its value. Strings are passed over.
struct Numbers {
    std::vector<std::string_view> tokens;
    std::vector<double> reals;           // the numbers with a fraction or an exponent
    std::vector<std::int64_t> integers;  // the others

    explicit Numbers(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                for (++i; i < text.size() && text[i] != '"'; ++i)
                    if (text[i] == '\\') ++i;
                ++i;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const std::size_t start = i;
                bool real = false;
                while (i < text.size() && std::strchr("0123456789+-.eE", text[i]) != nullptr && text[i] != '\0') {
                    real = real || text[i] == '.' || text[i] == 'e' || text[i] == 'E';
                    ++i;
                }
                const std::string_view token = text.substr(start, i - start);
                tokens.push_back(token);
                if (real) {
                    double d = 0;
                    std::from_chars(token.data(), token.data() + token.size(), d);
                    reals.push_back(d);
                } else {
                    std::int64_t n = 0;
                    std::from_chars(token.data(), token.data() + token.size(), n);
                    integers.push_back(n);
                }
            } else {
                ++i;
            }
        }
    }
};

// The conversion limit of one call: its input text's numbers read, its
// output text's numbers written.
class Limit {
public:
    Limit(std::string input, std::string_view output)
        : input_(std::move(input)), in_(input_), out_(output), buffer_(output.size() + 64, '\0') {}

    // One pass; the sum keeps the compiler from dropping any of it. Never
    // inlined, so that callgrind can count it apart:
    //   --toggle-collect='frame_budget::Limit::operator()*'
    [[gnu::noinline]] std::uint64_t operator()() {
        std::uint64_t sum = 0;
        for (std::string_view t : in_.tokens) {
            double d = 0;
            sum += static_cast<std::uint64_t>(std::from_chars(t.data(), t.data() + t.size(), d).ptr - t.data());
            sum += d != 0;
        }
        char *p = buffer_.data();
        for (double d : out_.reals) p = std::to_chars(p, p + 32, d).ptr;
        for (std::int64_t n : out_.integers) p = std::to_chars(p, p + 24, n).ptr;
        return sum + static_cast<std::uint64_t>(p - buffer_.data());
    }

    std::size_t input_numbers() const { return in_.tokens.size(); }
    std::size_t output_numbers() const { return out_.tokens.size(); }

private:
    std::string input_;
    Numbers in_, out_;
    std::string buffer_;
};

// One per-frame call as the engine makes it.
struct Call {
    std::string label, hook, input;
    std::size_t input_bytes = 0, output_bytes = 0;
};

inline std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string point(standin::Vec3d v) { return standin::vec_json_text(v); }

// The package opened by the stand-in engine on the flat planet, the world
// built, the incense stick lit on the real clock, and one realistic input per
// per-frame hook.
class Frame {
public:
    static constexpr double R = standin::PLANET_RADIUS;

    // `package_root` is the package directory as the running program names it
    // (drive Z under Wine).
    static std::expected<Frame, std::string> open(const std::filesystem::path &package_dir,
                                                  std::string_view package_root, const std::string &output_dir) {
        auto s = standin::Session::open(package_dir, package_root, standin::flat());
        if (!s) return std::unexpected("cannot open the package: " + s.error());
        Frame f(std::move(*s), output_dir);
        if (auto ok = f.prepare(package_dir); !ok) return std::unexpected(ok.error());
        return f;
    }

    // One call through the entry table, its answer handed back; the bytes
    // answered, or nothing when the hook failed. Never inlined, for
    //   --toggle-collect='frame_budget::Frame::call*'
    [[gnu::noinline]] std::optional<std::size_t> call(const Call &c) {
        standin::Engine &engine = session_->engine();
        standin::ModInstance &mod = session_->instance();
        vandrels::abi::Buffer out{nullptr, 0, 0};
        const std::int32_t status = mod.api().call(mod.raw(), engine.host_api(), engine.host_context(),
                                                   standin::as_str(c.hook), standin::as_str(c.input), &out);
        const std::size_t n = out.len;
        mod.api().free_buffer(out);
        if (status != 0) return std::nullopt;
        return n;
    }

    std::vector<Call> calls;
    std::string error;

private:
    Frame(standin::Session s, std::string output_dir) : session_(std::move(s)), output_(std::move(output_dir)) {}

    std::expected<std::string, std::string> text(std::string_view hook, std::string_view input) {
        standin::Outcome out = session_->call(hook, input);
        if (out.status != 0) return std::unexpected(std::string(hook) + ": " + out.text.substr(0, 300));
        return std::move(out.text);
    }

    std::string context() const {
        std::string c = R"({"audicle":null,"origin":)" + point(origin_) + R"(,"output":)";
        json::append_string(c, output_);
        return c + "}";
    }

    std::expected<void, std::string> add(std::string label, std::string hook, std::string input) {
        auto out = text(hook, input);
        if (!out) return std::unexpected(out.error());
        Call c{std::move(label), std::move(hook), std::move(input)};
        c.input_bytes = c.input.size();
        c.output_bytes = out->size();
        calls.push_back(std::move(c));
        outputs_.push_back(std::move(*out));
        return {};
    }

    std::expected<void, std::string> prepare(const std::filesystem::path &package_dir) {
        // The engine's own start-up: afterwards it answers traces, water and
        // cave samples from the built world, as in a play.
        auto built = standin::build_world(*session_, standin::BuildRequest{});
        if (!built) return std::unexpected(built.error());
        if (!built->have_world) return std::unexpected("no world was built");
        world_ = built->world;
        origin_ = world_->origin;
        if (!world_->laboratory || !world_->monastery) return std::unexpected("the world has no laboratory or monastery");
        const standin::LaboratorySite &lab = *world_->laboratory;
        const standin::Vec3d centre = world_->monastery->center;

        // The crab's rig: what it answered last frame comes back this frame.
        const std::string crab_instance =
            R"({"crab_pose":{"forward":[0.6,0.0,0.8],"moving":true,"scale":1.0,"time":7.3,"up":[0.0,1.0,0.0]},)"
            R"("entity":12,"origin":[44.0,6370904.0,-343.0],"silver_spider_crab":true})";
        std::string blank = "[";
        for (std::size_t k = 0; k < 11316; ++k) blank += k ? ",[0,0,0,0,0,0]" : "[0,0,0,0,0,0]";
        blank += "]";
        auto posed = text("Vandrels.AnimateSilverSpiderCrab", R"({"instance":)" + crab_instance + R"(,"vertices":)" + blank + "}");
        if (!posed) return std::unexpected(posed.error());
        if (auto ok = add("crab rig", "Vandrels.AnimateSilverSpiderCrab",
                          R"({"instance":)" + crab_instance + R"(,"vertices":)" + *posed + "}");
            !ok)
            return ok;

        // Bramblesnoot and the researcher, standing a few metres beyond the
        // zoo portal on the zoo floor; the eye at standing height 3 m before
        // a portal, looking through it.
        auto creature = json::parse(slurp(package_dir / "Assets/Procedures/Assets/Laboratory/bramblesnoot.json"));
        if (!creature) return std::unexpected("no creature asset");
        const std::string creature_vertices = json::to_string((*creature)["vertices"]);
        auto ball = text("Vandrels.NpcSpec", "[0.2,0.85,0.65]");
        if (!ball) return std::unexpected(ball.error());
        const std::string researcher_vertices = json::to_string((*json::parse(*ball))["vertices"]);
        auto instances = [&](standin::Vec3d far) {
            const standin::Vec3d mouse = origin_ + far + standin::Vec3d{0.4, -1.8, -3};
            const standin::Vec3d researcher = origin_ + far + standin::Vec3d{-0.8, -1.0, -5};
            return R"([{"bramblesnoot":true,"entity":102,"gait":1.3,"laboratory":true,"origin":)" + point(mouse) +
                   R"(,"yaw":2.6},{"entity":101,"laboratory":true,"origin":)" + point(researcher) + "}]";
        };
        auto view = [&](standin::Vec3d near, standin::Vec3d far) {
            return R"({"aspect":1.7777777777777777,"far":1000.0,"instances":)" + instances(far) +
                   R"(,"laboratory_portals":true,"near":0.05,"pitch":0.0,"position":)" +
                   point(origin_ + near + standin::Vec3d{0, -0.2, -3}) + R"(,"yaw":3.141592653589793})";
        };
        const std::string lab_view = view(lab.lab_portal, lab.zoo_portal);
        const std::string lab_instance = instances(lab.zoo_portal);
        if (auto ok = add("creature shading", "Vandrels.ShadeMouse",
                          R"({"instance":)" + lab_instance.substr(1, lab_instance.find("},{") - 0) + R"(,"vertices":)" +
                              creature_vertices + R"(,"view":)" + lab_view + "}");
            !ok)
            return ok;
        auto portal = [&](const std::string &v) {
            return R"({"entities":{"101":)" + researcher_vertices + R"(,"102":)" + creature_vertices +
                   R"(},"origin":)" + point(origin_) + R"(,"view":)" + v + "}";
        };
        if (auto ok = add("portal view, laboratory", "Vandrels.PortalView", portal(lab_view)); !ok) return ok;
        if (auto ok = add("portal view, zoo", "Vandrels.PortalView", portal(view(lab.zoo_portal, lab.lab_portal))); !ok)
            return ok;

        // The incense stand: a view 0.6 m in front of and 0.3 m above it.
        const double oy = origin_.y;
        const std::string incense_view =
            R"({"aspect":1.7777777777777777,"forward":[0.0,-0.4472135954999579,-0.8944271909999159],)"
            R"("near":0.05,"pitch":-0.4636476090008061,"position":)" +
            point({centre.x - 10 + 0.1, centre.y + 1.24 + oy, centre.z - 7.4}) + R"(,"yaw":0.0})";
        if (auto ok = add("incense geometry", "Vandrels.IncenseGeometry",
                          R"({"base":)" + point({centre.x - 10, centre.y + 0.94 + oy, centre.z - 8}) + R"(,"lighter":)" +
                              point({centre.x - 9.76, centre.y + 0.94 + oy, centre.z - 8}) +
                              R"(,"now":1000.0,"state":{"lit":100.0,"lighter":true},"view":)" + incense_view + "}");
            !ok)
            return ok;
        if (auto ok = light(centre); !ok) return ok;
        if (auto ok = add("monastery frame", "MonasteryRenderSystem.Frame",
                          R"({"context":)" + context() + R"(,"input":)" + incense_view + "}");
            !ok)
            return ok;

        // The four systems' steps, the player where each has work to do.
        const std::string npc_in = R"({"dt":0.016,"forward":[0.0,0.0,1.0],"position":[1.5,6371000.8,-280.0],"talk":false})";
        if (auto ok = add("npc step", "NpcSystem.Step", system_input(npc_in)); !ok) return ok;
        const std::string monastery_in =
            R"({"view":{"forward":[0.0,-0.2873478855663454,-0.9578262852211513],"position":)" +
            point({centre.x - 10, centre.y + 1.38 + oy, centre.z - 7}) +
            R"(},"window":{"flight":{"focused":true,"phone":{"interact":false}}}})";
        if (auto ok = add("monastery step", "MonasterySystem.Input", system_input(monastery_in)); !ok) return ok;
        const std::string lab_in = R"({"dt":0.016,"eye_height":1.7,"position":)" +
                                   point(origin_ + lab.lab + standin::Vec3d{2, 0, 2}) + R"(,"talk":false})";
        if (auto ok = add("laboratory step", "LaboratorySystem.Step", system_input(lab_in)); !ok) return ok;
        // At the end of the cave passage, 29 m down, where the crab hunts:
        // the first step spawns it, the later ones move it.
        const std::string crab_in =
            R"({"dt":0.016,"forward":[0.0,0.0,1.0],"move":[false,false,false,false],"position":[-418.0,6370971.0,263.0],)"
            R"("up":[0.0,1.0,0.0],"water_enabled":true})";
        if (auto ok = add("crab step", "SilverSpiderCrabSystem.Step", system_input(crab_in)); !ok) return ok;

        for (std::size_t i = 0; i < calls.size(); ++i) limits.emplace_back(calls[i].input, outputs_[i]);
        outputs_.clear();
        return {};
    }

    std::string system_input(const std::string &input) const {
        return R"({"context":)" + context() + R"(,"input":)" + input + "}";
    }

    // The Mod's own stick lit through the monastery's input, on the real
    // clock: the lighter picked up, a 2 s hold, then 5 s for all its smoke
    // streams to have a puff.
    std::expected<void, std::string> light(standin::Vec3d c) {
        auto look = [&](double x, double y, double z, bool interact) {
            const double l = std::hypot(0.3, 1.0);
            const std::string v = R"({"view":{"forward":)" + point({0, -0.3 / l, -1.0 / l}) + R"(,"position":)" +
                                  point({x, y + 0.3 + origin_.y, z + 1.0}) +
                                  R"(},"window":{"flight":{"focused":true,"phone":{"interact":)" +
                                  (interact ? "true" : "false") + "}}}}";
            return text("MonasterySystem.Input", system_input(v));
        };
        for (auto [y, interact] : {std::pair{0.94, true}, std::pair{1.08, false}, std::pair{1.08, true}})
            if (auto ok = look(c.x - (y == 0.94 ? 9.76 : 10), c.y + y, c.z - 8, interact); !ok)
                return std::unexpected(ok.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(2050));
        if (auto ok = look(c.x - 10, c.y + 1.08, c.z - 8, true); !ok) return std::unexpected(ok.error());
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return {};
    }

    std::optional<standin::Session> session_;
    std::string output_;
    std::shared_ptr<standin::World> world_;
    standin::Vec3d origin_;
    std::vector<std::string> outputs_;

public:
    std::vector<Limit> limits;  // one per call, in the same order
};

// Per-call times of a hook and its limit, timed in alternating batches so
// that a busy machine slows both alike.
struct Timing {
    double hook_ns = 0, limit_ns = 0;
    double ratio() const { return hook_ns / limit_ns; }
};

template <class Hook, class Floor>
Timing alternate(Hook &&hook, Floor &&floor, int batch) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    for (int i = 0; i < batch; ++i) hook();
    const auto t1 = clock::now();
    for (int i = 0; i < batch; ++i) floor();
    const auto t2 = clock::now();
    return {std::chrono::duration<double, std::nano>(t1 - t0).count() / batch,
            std::chrono::duration<double, std::nano>(t2 - t1).count() / batch};
}

// Batches of about 20 ms of hook time each, whatever the hook's size.
inline int batch_for(double hook_ns) { return std::clamp(static_cast<int>(2e7 / std::max(hook_ns, 1.0)), 1, 4096); }

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace frame_budget
