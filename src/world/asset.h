// Authored assets: JSON files under the package's Assets folder, re-read at
// every build so that edits take effect on the next one.
#pragma once

#include <cstddef>
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "vec3.h"
#include "json/value.h"
#include "world/venue.h"

namespace vandrels::asset {

// A file larger than this is refused. Only one byte more than the budget is
// ever read, so a huge file cannot exhaust memory.
inline constexpr std::size_t MAX_ASSET_BYTES = 50331648;  // 48 MiB

// How an asset reader words its failures.
struct Messages {
    std::string io_prefix;   // followed by the system's error text
    std::string too_large;
};

// The members of the district assets that hold big record arrays (meshes,
// collision triangles). Their readers take them only through `mesh` and the
// typed record readers, which accept them packed.
inline constexpr std::array<std::string_view, 2> RECORD_MEMBERS = {"collision", "vertices"};
// Of those, the authored meshes: only ever taken as 32-bit floats (`mesh`),
// so packed they hold floats, half the room of doubles.
inline constexpr std::array<std::string_view, 1> MESH_MEMBERS = {"vertices"};

// Joins the asset directory and the relative path (forward slashes), reads and
// parses the file. Members named in `records` may come back packed
// (json::ParseOptions::pack_records): a caller names only members it reads
// through the typed readers. With none named the document is a plain tree.
Result<json::JsonValue> read_with(const std::filesystem::path &assets, std::string_view relative, const Messages &messages,
                                  std::span<const std::string_view> records = {});

// The common reader: failures name the relative path ("<path>: <system text>")
// or "Vandrels asset exceeds budget".
Result<json::JsonValue> read(const std::filesystem::path &assets, std::string_view relative,
                             std::span<const std::string_view> records = {});

// The common reader for a caller that needs only part of an asset that has
// been read whole before: members named in `unused` of the objects `depth`
// deep (json::ParseOptions) are passed over, a fraction of the cost of
// reading them.
Result<json::JsonValue> read_without(const std::filesystem::path &assets, std::string_view relative,
                                     std::span<const std::string_view> unused, std::size_t depth);

// True when "schema_version" is the integer 1 (1.0 is not).
bool supported(const json::JsonValue &asset);

// An authored mesh: seven-number vertex records, a multiple of three, with
// min_records..max_records records, every number finite after narrowing to 32
// bits. A value of the wrong shape fails with the reader's text; a shape that
// breaks the rules with `message`.
Result<std::vector<float>> mesh(const json::JsonValue &vertices, std::size_t min_records, std::size_t max_records,
                                const std::string &message);

// What an authored list of collision boxes may hold, and how it fails.
struct SolidRules {
    std::size_t max_count;
    double max_size;             // every size component in (0, max_size]
    const char *list_message;    // not an array, or too many
    const char *solid_message;   // a size component out of range
};

// An authored list of {"center", "size"} boxes: the centre, then the size,
// read with the vector reader, then the size's bounds; each box is appended
// to `out` with yaw 0 at `place(centre)` as it passes, so a failure leaves the
// boxes before it in place, as the other steps of a district do.
template <class Place>
Result<void> solids(const json::JsonValue &list, const SolidRules &rules, Place place, std::vector<Solid> &out) {
    const json::Array *boxes = list.as_array();
    if (boxes == nullptr || boxes->size() > rules.max_count) return fail(rules.list_message);
    for (const json::JsonValue &box : *boxes) {
        auto center = vector(box["center"]);
        if (!center) return fail(center.error());
        auto size = vector(box["size"]);
        if (!size) return fail(size.error());
        for (double v : {size->x, size->y, size->z})
            if (!(v > 0 && v <= rules.max_size)) return fail(rules.solid_message);
        out.push_back(Solid{place(*center), *size, 0});
    }
    return {};
}

}  // namespace vandrels::asset
