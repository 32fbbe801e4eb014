// A modder's round trip: edit the assets of a packaged venue, and the next
// build of the stand-in engine shows the change.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <optional>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "session.h"
#include "world_build.h"

namespace {

using namespace standin;
namespace fs = std::filesystem;
namespace json = vandrels::json;

json::JsonValue read_json(const fs::path &p) {
    auto text = read_file(p);
    EXPECT_TRUE(text) << p;
    auto v = json::parse(text ? *text : "");
    EXPECT_TRUE(v) << p << ": " << (v ? "" : v.error());
    return v ? std::move(*v) : json::JsonValue();
}

std::array<float, 7> record(const json::JsonValue &r) {
    std::array<float, 7> out{};
    for (std::size_t i = 0; i < 7; ++i) out[i] = static_cast<float>(r.at(i).as_f64().value_or(NAN));
    return out;
}

// The height at which a triangle of three authored records lies in the world
// with its x and z moved by (dx, dz) and the colours unchanged, if it does.
std::optional<double> placed_at(const World &w, const std::array<std::array<float, 7>, 3> &tri, double dx, double dz) {
    const std::vector<float> &v = w.vertices;
    for (std::size_t t = 0; t + 21 <= v.size(); t += 21) {
        bool same = true;
        const double dy = v[t + 1] - tri[0][1];
        for (std::size_t k = 0; k < 3 && same; ++k) {
            const float *p = &v[t + 7 * k];
            same = std::abs(p[0] - tri[k][0] - dx) < 1e-3 && std::abs(p[2] - tri[k][2] - dz) < 1e-3 &&
                   std::abs(p[1] - tri[k][1] - dy) < 1e-3 && p[3] == tri[k][3] && p[4] == tri[k][4] &&
                   p[5] == tri[k][5];
        }
        if (same) return dy;
    }
    return std::nullopt;
}

TEST(AssetRoundTrip, AMovedHouseAndARecolouredPoolShowInTheNextBuild) {
    // A name of this run's own: two builds' tests may share the temporary folder.
    const fs::path package = fs::path(::testing::TempDir()) /
                             ("edited_package_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::error_code ec;
    fs::remove_all(package, ec);
    fs::copy(fs::u8path(VANDRELS_PACKAGE_DIR), package, fs::copy_options::recursive);
    const fs::path assets = package / "Assets" / "Procedures" / "Assets";

    // The first house of the town plan moves 3 m east.
    json::JsonValue plan = read_json(assets / "Town" / "plan.json");
    json::Array &sites = *plan.as_object()->find("sites")->as_array();
    json::Array &center = *sites[0].as_object()->find("center")->as_array();
    const double cx = center[0].as_f64().value(), cz = center[2].as_f64().value();
    center[0] = json::JsonValue(cx + 3);
    const json::JsonValue &mesh = sites[0]["vertices"];
    ASSERT_GE(mesh.as_array()->size(), 3u);
    const std::array<std::array<float, 7>, 3> house = {record(mesh.at(0)), record(mesh.at(1)), record(mesh.at(2))};
    ASSERT_TRUE(write_file(assets / "Town" / "plan.json", json::to_string(plan)));

    // The lap pool's water (x −15 … 15, z −58 … −44 at the surface, −0.15)
    // turns red.
    json::JsonValue park = read_json(assets / "Waterpark" / "waterpark.json");
    json::Array &vertices = *park.as_object()->find("vertices")->as_array();
    std::size_t recoloured = 0;
    for (std::size_t t = 0; t + 3 <= vertices.size(); t += 3) {
        bool lap = true;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::array<float, 7> r = record(vertices[t + k]);
            lap = lap && r[0] >= -15 && r[0] <= 15 && r[2] >= -58 && r[2] <= -44 && r[1] == -0.15f;
        }
        if (!lap) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            json::Array &r = *vertices[t + k].as_array();
            r[3] = json::JsonValue(0.9), r[4] = json::JsonValue(0.1), r[5] = json::JsonValue(0.1);
        }
        ++recoloured;
    }
    ASSERT_GT(recoloured, 0u);
    ASSERT_TRUE(write_file(assets / "Waterpark" / "waterpark.json", json::to_string(park)));

    std::shared_ptr<World> built_world;
    {
        // The session (and the module file it holds open) ends before the
        // copy is removed: Windows keeps a loaded DLL's file.
        auto session = Session::open(package);
        ASSERT_TRUE(session) << session.error();
        auto built = build_world(*session, BuildRequest{});
        ASSERT_TRUE(built) << built.error();
        ASSERT_TRUE(built->errors.empty()) << built->errors.front();
        built_world = built->world;
    }
    fs::remove_all(package, ec);
    const World &w = *built_world;

    EXPECT_TRUE(placed_at(w, house, cx + 3, cz)) << "the house's first triangle is not at its new place";
    EXPECT_FALSE(placed_at(w, house, cx, cz)) << "the house's first triangle is still at its old place";

    std::size_t red = 0;
    for (std::size_t t = 0; t + 21 <= w.vertices.size(); t += 21)
        red += w.vertices[t + 3] == 0.9f && w.vertices[t + 4] == 0.1f && w.vertices[t + 5] == 0.1f;
    EXPECT_EQ(red, recoloured);
}

}  // namespace
