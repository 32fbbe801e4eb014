/*
 * Asks the hook for the incense stand's geometry at each requested time, renders it over the world
 * and tiles the frames into one labelled sheet. Stand, lighter and camera are placed once from the
 * monastery's centre, so only the clock and the stick's state differ between frames. The hook is
 * given world positions, while the renderer gets the eye relative to the world's origin. The first
 * failed call or unreadable answer gives up the whole sheet.
 */
#include "incense_sheet.h"

#include <cmath>

#include "json/typed.h"
#include "json/writer.h"
#include "play.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

constexpr double BURN_TIME = 1800;

// The state of a stick lit at time 0 at time t.
JsonValue state_at(double t) {
    json::Object s;
    // The bound itself still counts as lit: of the default times, 1800 gives {"lit":0} and 1803
    // gives {"spent":true}.
    if (t > BURN_TIME) s.set("spent", JsonValue(true));
    else s.set("lit", JsonValue(0.0));
    return JsonValue(std::move(s));
}

}  // namespace

std::expected<Image, std::string> incense_sheet(Session &session, const World &world, const IncenseSheet &spec) {
    if (!world.monastery) return std::unexpected("no monastery in this world");
    const Vec3d c = world.monastery->center;
    // The stand as the monastery places it (world positions), and a camera
    // half a metre off, a little above the tip, to see the smoke rise.
    const Vec3d base = world.origin + Vec3d{c.x - 10, c.y + 0.94, c.z - 8};
    const Vec3d lighter = world.origin + Vec3d{(c.x - 10) + 0.24, c.y + 0.94, c.z - 8};
    const Vec3d eye = base + Vec3d{0.42, 0.3, 0.62};
    const auto [yaw, pitch] = angles_of((base + Vec3d{0, 0.28, 0}) - eye);
    // The same formula as Player::forward, so the view's vector and its angles agree: yaw 0 with
    // pitch 0 looks along -z, and a positive pitch looks up.
    const Vec3d forward{std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};

    std::vector<Image> cells;
    RenderOptions ro;
    ro.width = spec.width;
    ro.height = spec.height;
    for (double t : spec.times) {
        json::Object view;
        view.set("aspect", JsonValue(static_cast<double>(spec.width) / spec.height));
        view.set("far", JsonValue(1000.0));
        view.set("forward", vector_value(forward));
        view.set("near", JsonValue(0.05));
        view.set("pitch", JsonValue(pitch));
        view.set("position", vector_value(eye));
        view.set("yaw", JsonValue(yaw));
        json::Object in;
        in.set("base", vector_value(base));
        in.set("lighter", vector_value(lighter));
        in.set("now", JsonValue(t));
        in.set("state", state_at(t));
        in.set("view", JsonValue(std::move(view)));
        auto answer = call_hook(session, "Vandrels.IncenseGeometry", json::to_string(JsonValue(std::move(in))));
        if (!answer) return std::unexpected(answer.error());
        Extras extras;
        if (auto ok = json::read_f32_records(*answer, 24, extras.clip_triangles); !ok)
            return std::unexpected("Vandrels.IncenseGeometry: " + ok.error());
        cells.push_back(render(world, Camera::from_view(eye - world.origin, yaw, pitch), ro, extras));
    }
    return sheet_image(cells, spec.times, spec.columns, spec.width, spec.height);
}

}  // namespace standin
