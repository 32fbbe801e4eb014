// The asset reader over arbitrary file contents and sizes: the bytes become
// the file, which is read as every district reads it (plain and with packed
// record members), then its envelope, its mesh and a solid list are checked as
// the builders do. Checks: only the reader's, the budget's or the JSON
// reader's failures come back; the packed and the plain reading agree; a mesh
// that passes holds whole finite records within its bounds.
//
// Input: the file. (The 48 MiB budget's boundary is a unit test: padding
// inputs to it here made every such run cost a tenth of a second.)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "finding.h"
#include "json/typed.h"
#include "json/writer.h"
#include "world/asset.h"

namespace {

namespace asset = vandrels::asset;
namespace json = vandrels::json;

using fuzz::finding;

const std::filesystem::path &folder() {
    static const auto dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("vandrels-fuzz-asset-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d / "Procedures/Assets/Town");
        return d;
    }();
    return dir;
}

constexpr const char *RELATIVE = "Procedures/Assets/Town/town.json";

// The packed reading holds meshes as 32-bit floats, since nothing reads them
// otherwise; a mesh number beyond the float range is then no longer the
// double the tree holds, but every mesh reader takes both to the same float.
// So meshes are compared as their readers see them, everything else exactly.
bool same_as_read(const json::JsonValue &a, const json::JsonValue &b, bool mesh) {
    if (a == b) return true;
    if (mesh) {
        std::vector<float> fa, fb;
        auto ra = json::read_f32_records(a, 7, fa), rb = json::read_f32_records(b, 7, fb);
        if (ra.has_value() != rb.has_value()) return false;
        if (!ra) return ra.error() == rb.error();
        return fa.size() == fb.size() && std::memcmp(fa.data(), fb.data(), fa.size() * sizeof(float)) == 0;
    }
    if (const auto *oa = a.as_object(), *ob = b.as_object(); oa && ob) {
        if (oa->size() != ob->size()) return false;
        for (auto ia = oa->begin(), ib = ob->begin(); ia != oa->end(); ++ia, ++ib) {
            if (ia->first != ib->first) return false;
            const bool is_mesh = std::find(asset::MESH_MEMBERS.begin(), asset::MESH_MEMBERS.end(), ia->first) !=
                                 asset::MESH_MEMBERS.end();
            if (!same_as_read(ia->second, ib->second, is_mesh)) return false;
        }
        return true;
    }
    const auto *xa = a.as_array(), *xb = b.as_array();
    if (!xa || !xb || xa->size() != xb->size()) return false;
    for (std::size_t i = 0; i < xa->size(); ++i)
        if (!same_as_read((*xa)[i], (*xb)[i], false)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    {
        std::ofstream f(folder() / RELATIVE, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    auto plain = asset::read(folder(), RELATIVE);
    auto packed = asset::read(folder(), RELATIVE, asset::RECORD_MEMBERS);
    if (plain.has_value() != packed.has_value()) finding("packed and plain reading disagree on failing", bytes);
    if (!plain) {
        if (plain.error() != packed.error()) finding("packed and plain reading fail differently", plain.error());
        if (bytes.size() > asset::MAX_ASSET_BYTES) {
            if (plain.error() != "Vandrels asset exceeds budget") finding("an oversized file not refused", plain.error());
        } else if (plain.error().find(" at line ") == std::string::npos) {
            finding("a failure that is neither the budget nor the JSON reader's", plain.error());
        }
        return 0;
    }
    if (bytes.size() > asset::MAX_ASSET_BYTES) finding("an oversized file accepted", "");
    if (!same_as_read(*plain, *packed, false)) finding("packed and plain reading give different documents", bytes);

    (void)asset::supported(*packed);
    for (const auto *doc : {&*plain, &*packed}) {
        auto mesh = asset::mesh((*doc)["vertices"], 3, 90000, "invalid town mesh");
        if (mesh) {
            const std::size_t records = mesh->size() / 7;
            if (mesh->size() % 21 != 0 || records < 3 || records > 90000) finding("a mesh outside its bounds passed", bytes);
            for (float f : *mesh)
                if (!std::isfinite(f)) finding("a mesh with a non-finite number passed", bytes);
        }
        std::vector<vandrels::Solid> solids;
        const asset::SolidRules rules{64, 500, "town solids", "town solid"};
        (void)asset::solids((*doc)["solids"], rules, [](const vandrels::Vec3 &c) { return c; }, solids);
        for (const auto &s : solids)
            if (!(s.size.x > 0 && s.size.x <= 500 && s.size.y > 0 && s.size.y <= 500 && s.size.z > 0 && s.size.z <= 500))
                finding("a solid outside its bounds passed", bytes);
    }
    return 0;
}
