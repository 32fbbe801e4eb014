#include "terrain.h"

#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vandrels {

double height(const Vec3 &d) {
    // Tens of thousands of these make a world: the request is written and
    // the answer read without building JSON values.
    // Each thread keeps its two texts, sparing two allocations a query. A
    // probe that the engine answers by running another hook on this thread
    // may probe in turn while the engine still holds the outer request: the
    // nested one writes texts of its own.
    struct Texts {
        std::string request, answer;
        bool busy = false;
    };
    thread_local Texts texts;
    Texts nested;
    Texts &mine = texts.busy ? nested : texts;
    mine.busy = true;
    struct Release {
        Texts &texts;
        ~Release() { texts.busy = false; }
    } release{mine};
    std::string &request = mine.request, &answer = mine.answer;
    request.clear();
    json::JsonWriter w(request);
    const double xyz[3] = {d.x, d.y, d.z};
    w.f64_array(xyz);
    if (auto done = host_call_text("Orvane.TerrainHeight", request, answer); !done)
        panic("terrain height query failed: " + done.error());
    if (auto h = json::plain_number(answer)) return *h;
    auto parsed = json::parse(answer);
    if (!parsed) panic("terrain height query failed: " + parsed.error());
    auto h = parsed->as_f64();
    if (!h) panic("terrain height is not a number");
    return *h;
}

Vec3 direction(const Vec3 &p) {
    double len = length(p);
    if (len > 1e-10) return {p.x / len, p.y / len, p.z / len};
    return {0, 0, 0};
}

double ground(const Vec3 &origin, double x, double z) {
    Vec3 d = direction(Vec3{origin.x + x, origin.y, origin.z + z});
    return (height(d) + PLANET_RADIUS) * d.y - origin.y;
}

}  // namespace vandrels
