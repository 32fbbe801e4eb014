#include "terrain.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vandrels {

namespace {

// The answer when it is one plain JSON number, read as the JSON reader reads
// it (an integer's "-0" is the unsigned 0); anything else is left to the
// reader, for its verdict and its words.
std::optional<double> plain_number(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    const char *p = text.data(), *end = p + text.size();
    auto digits = [&] {
        const char *start = p;
        while (p != end && *p >= '0' && *p <= '9') ++p;
        return p - start;
    };
    if (p != end && *p == '-') ++p;
    const char *first = p;
    const auto whole = digits();
    if (whole == 0 || (whole > 1 && *first == '0')) return std::nullopt;
    bool integer = true;
    if (p != end && *p == '.') {
        ++p;
        integer = false;
        if (digits() == 0) return std::nullopt;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        integer = false;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (digits() == 0) return std::nullopt;
    }
    if (p != end) return std::nullopt;
    double d = 0;
    auto r = std::from_chars(text.data(), end, d);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return integer && d == 0 ? 0.0 : d;
}

}  // namespace

double height(const Vec3 &d) {
    // Tens of thousands of these make a world: the request is written and
    // the answer read without building JSON values.
    std::string request;
    request.reserve(80);
    json::JsonWriter w(request);
    const double xyz[3] = {d.x, d.y, d.z};
    w.f64_array(xyz);
    auto answer = host_call_text("Orvane.TerrainHeight", request);
    if (!answer) panic("terrain height query failed: " + answer.error());
    if (auto h = plain_number(*answer)) return *h;
    auto parsed = json::parse(*answer);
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
