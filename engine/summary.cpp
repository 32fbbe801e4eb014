/*
 * Describes a loaded world as label and text pairs, from the venue through cities and caves to the
 * realm shaft. It only reads the world, and derives triangle counts from array lengths.
 */
#include "summary.h"

#include <cstdio>

namespace standin {

std::string vec_text(Vec3d v) {
    char b[128];
    std::snprintf(b, sizeof b, "(%.2f, %.2f, %.2f)", v.x, v.y, v.z);
    return b;
}

// Inserts commas from the right, so positions still to come do not shift: 1234567 becomes 1234,567
// and then 1,234,567. The index is signed because it must be able to reach zero or below; for 123
// it starts at 0 and nothing is inserted.
std::string count_text(std::size_t n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

std::vector<SummaryLine> world_summary(const World &w, bool have_venue) {
    std::vector<SummaryLine> out;
    // Copies the text into a string, which is why `buf` can be reused for the next line.
    auto line = [&](std::string label, std::string text) { out.push_back({std::move(label), std::move(text)}); };
    char buf[256];
    if (have_venue) {
        // 131072 triangles give "131,072 of 262,144 (50.0 %)". The 100.0 comes first so that the
        // division is not done in integers.
        std::snprintf(buf, sizeof buf, "%s of %s (%.1f %%)", count_text(w.triangle_count()).c_str(),
                      count_text(TRIANGLE_BUDGET).c_str(), 100.0 * w.triangle_count() / TRIANGLE_BUDGET);
        line("render triangles", buf);
        line("solids", count_text(w.solids.size()));
        line("ramps", count_text(w.ramps.size()));
        line("acoustic triangles", count_text(w.acoustic.size() / 9));
        line("clearings", count_text(w.clearings.size()));
        if (w.park) {
            const Park &p = *w.park;
            line("collision triangles", count_text(p.collision.size() / 9));
            std::snprintf(buf, sizeof buf, "%zu pools, %zu river reaches, %zu rides, %zu jets, offset %s",
                          p.pools.size(), p.river.size(), p.rides.size(), p.jets.size(), vec_text(p.offset).c_str());
            line("park", buf);
        } else {
            line("park", "none");
        }
        // Both meshes hold seven floats per vertex, so 21 make a triangle.
        if (w.laboratory)
            line("laboratory", "lab " + vec_text(w.laboratory->lab) + ", zoo " + vec_text(w.laboratory->zoo) + ", " +
                                   count_text((w.laboratory->lab_vertices.size() + w.laboratory->zoo_vertices.size()) / 21) +
                                   " triangles of their own");
        else
            line("laboratory", "none");
        line("monastery",
             w.monastery ? "centre " + vec_text(w.monastery->center) + ", road " + vec_text(w.monastery->road) : "none");
    }
    // Cities, caves and shaft are reported even without a venue.
    if (w.cities.empty()) line("cities", "none");
    for (std::size_t i = 0; i < w.cities.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%zu: centre %s, %s triangles", i, vec_text(w.cities[i].center).c_str(),
                      count_text(w.cities[i].vertices.size() / 21).c_str());
        // Only the first city carries the label; the others leave it blank and so read as one
        // group.
        line(i == 0 ? "cities" : "", buf);
    }
    if (w.caves) {
        std::snprintf(buf, sizeof buf, "%zu tunnels, %zu chambers", w.caves->tunnels.size(), w.caves->chambers.size());
        line("caves", buf);
    }
    // Without an explicit centre or a park there is no axis, and the line is left out.
    if (auto c = shaft_axis(w)) line("realm shaft", vec_text(*c));
    return out;
}

}  // namespace standin
