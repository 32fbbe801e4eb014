/*
 * Turns a built world and its creatures into one binary glTF file, and asks a running session for
 * the creatures' shapes. Triangles are sorted by material into Primitive objects, which merge
 * equal corners; Writer then packs them as accessors and views over a single buffer and hangs the
 * meshes on nodes. Meshes, materials, nodes and accessors are passed around as integer indices
 * into the model, because its vectors move as they grow. gltf_binary() builds the whole model in
 * memory, and export_gltf() writes the bytes out only when that has succeeded. Failures travel
 * back as text in std::expected.
 */
#include "gltf_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include <tiny_gltf.h>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "raster.h"
#include "world_build.h"

namespace standin {

namespace fs = std::filesystem;
namespace json = vandrels::json;
using tinygltf::Value;

namespace {

constexpr const char *GENERATOR = "orvane-standin export (the Vandrels stand-in engine, tinygltf)";
constexpr const char *UNLIT = "KHR_materials_unlit";

// The module's colours are display colours (the stand-in writes them to its
// pictures as they are); glTF keeps linear ones, so that every viewer that
// encodes for the screen shows the venue in the stand-in's colours.
float linear_of(float c) {
    // The sRGB decoding curve: a short straight piece near black, then a power. A display value of
    // 0.5 becomes about 0.214, while 0 and 1 stay as they are. The clamp comes first, so values
    // outside the range cannot leave it through the power.
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Nine floats with no padding between them, which is what lets equality and the hash work on raw
// bytes. Comparison is therefore bitwise: 0.0 and -0.0 count as different corners and are merely
// stored twice. A field added here must keep the struct free of padding and be included in
// corner_hash().
struct Corner {
    float p[3], n[3], c[3];
    static_assert(sizeof(float) == 4);
    bool operator==(const Corner &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
std::size_t corner_hash(const Corner &k) noexcept {
    std::uint32_t w[9];
    std::memcpy(w, &k, sizeof w);
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    // The shift folds high bits back into the low ones after each multiplication; the table picks
    // its slot from the low bits alone.
    for (std::uint32_t x : w) h = (h ^ x) * 0xff51afd7ed558ccdull, h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

// Flat-shaded triangles of one material: corners that repeat (same place,
// normal and colour) are stored once and indexed. The corners are found
// again through an open-addressed table of their indices, which keeps a
// million of them in a few flat arrays.
struct Primitive {
    std::vector<Corner> corners;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> table;  // 0: empty, else corner index + 1
    // When false, mesh() writes no COLOR_0, and the material's own colour stands alone.
    bool with_colours = true;

    // Taking exactly three corners keeps the index count a multiple of three, which mesh() relies
    // on when it counts triangles.
    void add(const Corner (&t)[3]) {
        for (const Corner &k : t) indices.push_back(find_or_add(k));
    }

    // 0 gives positions, 1 normals, anything else colours. Each list follows the order of
    // `corners`, so one index list serves all three attributes.
    std::vector<float> attribute(int which) const {
        std::vector<float> out;
        out.reserve(corners.size() * 3);
        for (const Corner &c : corners) {
            const float *f = which == 0 ? c.p : which == 1 ? c.n : c.c;
            out.insert(out.end(), f, f + 3);
        }
        return out;
    }

private:
    std::uint32_t find_or_add(const Corner &k) {
        // Growing before the search keeps at least half of the slots empty, so the probe below
        // always reaches a match or a free slot. An empty table grows here too: the first corner
        // makes it 1024 slots, and with 512 corners stored the next call doubles it. The mask must
        // be taken afterwards, from the new size.
        if ((corners.size() + 1) * 2 > table.size()) grow();
        const std::size_t mask = table.size() - 1;
        // Linear probing that wraps at the end. The mask replaces a modulo only because the table
        // size is a power of two.
        for (std::size_t h = corner_hash(k) & mask;; h = (h + 1) & mask) {
            const std::uint32_t at = table[h];
            if (at == 0) {
                corners.push_back(k);
                table[h] = static_cast<std::uint32_t>(corners.size());
                return static_cast<std::uint32_t>(corners.size() - 1);
            }
            if (corners[at - 1] == k) return at - 1;
        }
    }

    void grow() {
        // The old slots can be thrown away because `corners` holds everything needed to rebuild
        // them. The stored corners are already distinct, so reinsertion looks only for a free slot
        // and compares nothing.
        table.assign(std::max<std::size_t>(1024, table.size() * 2), 0);
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            std::size_t h = corner_hash(corners[i]) & mask;
            while (table[h] != 0) h = (h + 1) & mask;
            table[h] = static_cast<std::uint32_t>(i + 1);
        }
    }
};

// The unit normal of a triangle, or false for one without area (which no
// renderer draws, so it is left out).
bool face_normal(const float *a, const float *b, const float *c, float n[3]) {
    Vec3d e1{double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    Vec3d e2{double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    Vec3d x = cross(e1, e2);
    double len = length(x);
    // Written as a negated comparison so that a NaN length fails as well; the second test catches
    // infinity. On false, n is left untouched.
    if (!(len > 1e-12) || !std::isfinite(len)) return false;
    n[0] = static_cast<float>(x.x / len), n[1] = static_cast<float>(x.y / len), n[2] = static_cast<float>(x.z / len);
    return true;
}

std::string hex_colour(const float *c) {
    char buf[8];
    // Rounds to the nearest of 256 steps, so (1, 0.5, 0) gives ff8000. Six digits and the
    // terminator fit the buffer.
    auto byte = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", byte(c[0]), byte(c[1]), byte(c[2]));
    return buf;
}

Value vec_value(Vec3d v) { return Value(Value::Array{Value(v.x), Value(v.y), Value(v.z)}); }

// Owns the model while it is being built and appends to its arrays. It keeps a reference to the
// caller's statistics, which must outlive it.
class Writer {
public:
    explicit Writer(ExportStats &stats) : stats_(stats) {
        // The single buffer and the single scene must exist from the start, since view() and
        // root() address both as number 0.
        model_.buffers.emplace_back();
        model_.scenes.emplace_back();
        model_.defaultScene = 0;
    }

    tinygltf::Model &model() { return model_; }

    // Materials by name, made on first use.
    int material(const std::string &name, const std::function<void(tinygltf::Material &)> &make) {
        // The name alone is the key: for a known name `make` is not run, so two different looks
        // need two different names.
        auto it = materials_.find(name);
        if (it != materials_.end()) return it->second;
        tinygltf::Material m;
        m.name = name;
        m.doubleSided = true;  // the module's faces are drawn from both sides
        m.pbrMetallicRoughness.metallicFactor = 0;
        m.pbrMetallicRoughness.roughnessFactor = 1;
        // Runs after the defaults above so that it can override them, as the pool water does with
        // its roughness.
        make(m);
        model_.materials.push_back(std::move(m));
        return materials_[name] = static_cast<int>(model_.materials.size() - 1);
    }

    // The material of a render code; emissive codes get one per colour, so
    // that the glow keeps the colour the module gave it.
    int code_material(float code, const float *rgb) {
        if (is_emissive_code(code)) {
            const int c = static_cast<int>(code);
            // The colour in the name is rounded to eight bits a channel, so colours that differ by
            // less than a step can share one material. The first one seen then sets the glow for
            // all of them.
            return material("glow_" + std::to_string(c) + "_" + hex_colour(rgb), [&](tinygltf::Material &m) {
                const std::array<float, 3> glow = emissive_colour(code, {rgb[0], rgb[1], rgb[2]});
                // A black base takes the diffuse light of the scene out of the result. Vertex
                // colours multiply the base colour, so they cannot tint the glow either.
                m.pbrMetallicRoughness.baseColorFactor = {0, 0, 0, 1};
                m.emissiveFactor = {linear_of(glow[0]), linear_of(glow[1]), linear_of(glow[2])};
                m.extras = Value(Value::Object{{"render_code", Value(c)}});
            });
        }
        // Every other code that does not glow shares the plain surface material, whatever its
        // number.
        const char *name = code == 71.0f ? "city_surface" : code == 102.0f ? "stair_stone" : "surface";
        return material(name, [&](tinygltf::Material &m) {
            if (code == 71.0f || code == 102.0f) m.extras = Value(Value::Object{{"render_code", Value(int(code))}});
        });
    }

    // Triangles of vertex records (x y z r g b code, or x y z r g b with
    // `material` given) into `prims`, one primitive per material.
    void add_records(std::map<int, Primitive> &prims, std::span<const float> v, std::size_t stride,
                     int material = -1) {
        // Floats per triangle: 21 for records of seven, 18 for records of six. The loop below
        // stops before an incomplete triangle at the end.
        const std::size_t per = 3 * stride;
        // Neighbouring triangles mostly share their material: look it up
        // only when the code or colour changes.
        float last[4] = {NAN, NAN, NAN, NAN};
        // The NaN bytes in `last` differ from those of an ordinary colour and code, so the first
        // triangle kept does a lookup and replaces this -1.
        int last_material = -1;
        for (std::size_t i = 0; i + per <= v.size(); i += per) {
            const float *r[3] = {&v[i], &v[i + stride], &v[i + 2 * stride]};
            Corner t[3];
            // The normal lands in the first corner and is copied to the other two below. Since the
            // normal is part of a corner's identity, faces at an angle keep separate corners and
            // so their hard edge.
            if (!face_normal(r[0], r[1], r[2], t[0].n)) continue;
            for (int k = 0; k < 3; ++k) {
                std::copy_n(r[k], 3, t[k].p);
                std::copy_n(t[0].n, 3, t[k].n);
                for (int j = 0; j < 3; ++j) t[k].c[j] = linear_of(r[k][3 + j]);
            }
            int m = material;
            // The first vertex decides the material for the whole triangle. Records of six floats
            // carry no code, and reading r[0][6] would reach into the next vertex, so callers with
            // that stride must pass a material.
            if (m < 0) {
                const float key[4] = {r[0][3], r[0][4], r[0][5], r[0][6]};
                if (std::memcmp(key, last, sizeof key) != 0) {
                    std::copy_n(key, 4, last);
                    last_material = code_material(key[3], key);
                }
                m = last_material;
            }
            prims[m].add(t);
        }
    }

    // Returns -1 when no triangle was left to draw, because glTF does not allow a mesh without
    // primitives. node() takes that -1 as a node without a mesh, so callers can pass the result
    // straight on.
    int mesh(const std::string &name, std::map<int, Primitive> &prims) {
        tinygltf::Mesh mesh;
        mesh.name = name;
        for (auto &[material, p] : prims) {
            if (p.indices.empty()) continue;
            tinygltf::Primitive out;
            out.mode = TINYGLTF_MODE_TRIANGLES;
            out.material = material;
            out.attributes["POSITION"] = floats(p.attribute(0), 3, true);
            out.attributes["NORMAL"] = floats(p.attribute(1), 3, false);
            if (p.with_colours) out.attributes["COLOR_0"] = floats(p.attribute(2), 3, false);
            out.indices = indices(p.indices, p.corners.size());
            stats_.triangles += p.indices.size() / 3;
            stats_.vertices += p.corners.size();
            mesh.primitives.push_back(std::move(out));
        }
        if (mesh.primitives.empty()) return -1;
        model_.meshes.push_back(std::move(mesh));
        return static_cast<int>(model_.meshes.size() - 1);
    }

    int node(const std::string &name, int mesh = -1, Value extras = {}) {
        tinygltf::Node n;
        n.name = name;
        n.mesh = mesh;
        n.extras = std::move(extras);
        model_.nodes.push_back(std::move(n));
        return static_cast<int>(model_.nodes.size() - 1);
    }
    // The reference is good only until the next node() call, which may move the whole vector; keep
    // the index instead.
    tinygltf::Node &at(int node) { return model_.nodes[static_cast<std::size_t>(node)]; }
    void child(int parent, int node) {
        if (node >= 0) at(parent).children.push_back(node);
    }
    void root(int node) { model_.scenes[0].nodes.push_back(node); }

    // An accessor over floats in a view of their own; `bounds` adds the
    // min and max that positions must carry.
    int floats(const std::vector<float> &v, int width, bool bounds, int target = TINYGLTF_TARGET_ARRAY_BUFFER) {
        tinygltf::Accessor a;
        a.bufferView = view(v.data(), v.size() * sizeof(float), target);
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        // Counts elements, not floats: 12 floats of width 3 make 4.
        a.count = v.size() / static_cast<std::size_t>(width);
        a.type = width == 1 ? TINYGLTF_TYPE_SCALAR : width == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4;
        if (bounds) bound(a, v, width);
        return accessor(std::move(a));
    }

    // An accessor of zeros, which the format lets stand without data.
    int zeros(std::size_t count, bool bounds) {
        // With no buffer view set, a reader takes every element as zero, so nothing is added to
        // the buffer.
        tinygltf::Accessor a;
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = count;
        a.type = TINYGLTF_TYPE_VEC3;
        if (bounds) a.minValues = a.maxValues = {0.0, 0.0, 0.0};
        return accessor(std::move(a));
    }

    int indices(const std::vector<std::uint32_t> &idx, std::size_t vertex_count) {
        tinygltf::Accessor a;
        a.count = idx.size();
        a.type = TINYGLTF_TYPE_SCALAR;
        // Sixteen bits are enough up to 65535 vertices, whose highest index is 65534. One vertex
        // more would need index 65535, which glTF keeps out of 16-bit index lists as the primitive
        // restart value.
        if (vertex_count <= 0xffff) {
            std::vector<std::uint16_t> small(idx.begin(), idx.end());
            a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
            a.bufferView = view(small.data(), small.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        } else {
            a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
            a.bufferView = view(idx.data(), idx.size() * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        }
        return accessor(std::move(a));
    }

    // Finds the smallest and largest value of each component separately, stepping by `width`. The
    // floats widen to double without loss, so the bounds agree exactly with the stored data.
    void bound(tinygltf::Accessor &a, const std::vector<float> &v, int width) {
        a.minValues.assign(static_cast<std::size_t>(width), 0.0);
        a.maxValues.assign(static_cast<std::size_t>(width), 0.0);
        for (int k = 0; k < width; ++k) {
            float lo = INFINITY, hi = -INFINITY;
            for (std::size_t i = static_cast<std::size_t>(k); i < v.size(); i += static_cast<std::size_t>(width))
                lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
            a.minValues[static_cast<std::size_t>(k)] = lo;
            a.maxValues[static_cast<std::size_t>(k)] = hi;
        }
    }

    int accessor(tinygltf::Accessor a) {
        model_.accessors.push_back(std::move(a));
        return static_cast<int>(model_.accessors.size() - 1);
    }

    int view(const void *bytes, std::size_t n, int target) {
        std::vector<unsigned char> &data = model_.buffers[0].data;
        // Accessors need their data aligned to the component size, and 16-bit index lists can end
        // halfway through a word. Three such indices take 6 bytes, so the next view starts at 8.
        // The offset must be read after this padding.
        data.resize((data.size() + 3) & ~std::size_t(3), 0);
        tinygltf::BufferView bv;
        bv.buffer = 0;
        bv.byteOffset = data.size();
        bv.byteLength = n;
        bv.target = target;
        const auto *b = static_cast<const unsigned char *>(bytes);
        // The bytes are copied here, so callers may pass temporaries.
        data.insert(data.end(), b, b + n);
        model_.bufferViews.push_back(bv);
        return static_cast<int>(model_.bufferViews.size() - 1);
    }

    // Each extension is listed once, however many materials ask for it.
    void use_extension(const std::string &name) {
        auto &used = model_.extensionsUsed;
        if (std::find(used.begin(), used.end(), name) == used.end()) used.push_back(name);
    }

private:
    tinygltf::Model model_;
    std::map<std::string, int> materials_;
    ExportStats &stats_;
};

// Which node of the venue a render code's triangles go to: the packet keeps
// no district boundaries, so its triangles are grouped by what they are.
std::string venue_group(float code) {
    // All glowing codes fall into one group, while a code without a case of its own gets a group
    // by number: 5 gives venue_code_5.
    if (code == 0.0f) return "venue_surfaces";
    if (code == 102.0f) return "venue_stairs";
    if (is_emissive_code(code)) return "venue_lights";
    if (code == 71.0f) return "venue_city_surfaces";
    std::ostringstream s;
    s << "venue_code_" << code;
    return s.str();
}

// Adds the venue's parts under `parent`: the grouped surfaces first, then the laboratory site and
// the pools if the world has them.
void add_venue(Writer &w, const World &world, int parent) {
    // Split the records by group first, keeping their order.
    std::map<std::string, std::vector<float>> groups;
    // Remembers the group of each code, so that its name is built once per code and not once per
    // triangle. The pointers stay valid while `groups` grows because std::map does not move its
    // elements.
    std::map<float, std::vector<float> *> by_code;
    const std::vector<float> &v = world.vertices;
    // Three vertices of seven floats make 21, and the code of the first vertex, at i + 6, places
    // the triangle.
    for (std::size_t i = 0; i + 21 <= v.size(); i += 21) {
        std::vector<float> *&slot = by_code[v[i + 6]];
        if (!slot) slot = &groups[venue_group(v[i + 6])];
        std::vector<float> &g = *slot;
        g.insert(g.end(), v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(i + 21));
    }
    for (auto &[name, records] : groups) {
        std::map<int, Primitive> prims;
        w.add_records(prims, records, 7);
        // A group exists only once a triangle has been put in it, so records[6] is there to read.
        // It is the code of the group's first triangle.
        w.child(parent, w.node(name, w.mesh(name, prims),
                               Value(Value::Object{{"render_code", Value(static_cast<double>(records[6]))}})));
    }
    if (const auto &site = world.laboratory) {
        // The vertices go out as they stand, without a node translation; the floor point is only
        // noted in the extras.
        for (auto [name, list, at] : {std::tuple{"laboratory", &site->lab_vertices, site->lab},
                                      std::tuple{"zoo", &site->zoo_vertices, site->zoo}}) {
            std::map<int, Primitive> prims;
            w.add_records(prims, *list, 7);
            w.child(parent, w.node(name, w.mesh(name, prims), Value(Value::Object{{"floor_point", vec_value(at)}})));
        }
    }
    if (world.park && !world.park->pools.empty()) {
        const int water = w.material("pool_water", [](tinygltf::Material &m) {
            m.pbrMetallicRoughness.baseColorFactor = {linear_of(0.24f), linear_of(0.58f), linear_of(0.78f), 0.55};
            m.pbrMetallicRoughness.roughnessFactor = 0.15;
            // Without this the default opaque mode would ignore the 0.55 alpha set above.
            m.alphaMode = "BLEND";
        });
        std::map<int, Primitive> prims;
        Primitive &p = prims[water];
        p.with_colours = false;
        for (const AaBox &pool : world.park->pools) {
            // Only the top face of the box is drawn, as the water's surface.
            const float y = static_cast<float>(pool.max.y);
            const float x0 = static_cast<float>(pool.min.x), x1 = static_cast<float>(pool.max.x);
            const float z0 = static_cast<float>(pool.min.z), z1 = static_cast<float>(pool.max.z);
            auto corner = [&](float x, float z) { return Corner{{x, y, z}, {0, 1, 0}, {1, 1, 1}}; };
            // Both triangles are wound so that their front faces up, matching the +y normal. They
            // share the corners (x0, z0) and (x1, z1), so a pool is stored as four corners and six
            // indices.
            p.add({corner(x0, z0), corner(x1, z1), corner(x1, z0)});
            p.add({corner(x0, z0), corner(x0, z1), corner(x1, z1)});
        }
        w.child(parent, w.node("pool_water", w.mesh("pool_water", prims),
                               Value(Value::Object{{"pools", Value(static_cast<int>(world.park->pools.size()))}})));
    }
}

void add_cities(Writer &w, const World &world) {
    // Returning early keeps an empty parent node out of the scene.
    if (world.cities.empty()) return;
    const int parent = w.node("cities");
    w.root(parent);
    for (std::size_t i = 0; i < world.cities.size(); ++i) {
        const City &c = world.cities[i];
        const std::string name = "city_" + std::to_string(i);
        std::map<int, Primitive> prims;
        w.add_records(prims, c.vertices, 7);
        // The mesh stays relative to the city's centre, where 32-bit floats
        // keep it to the millimetre; the node carries it out to the horizon.
        const int n = w.node(name, w.mesh(name, prims),
                             Value(Value::Object{{"center", vec_value(c.center)}, {"origin", vec_value(c.origin)}}));
        // The subtraction is done in double, and the node's translation is stored in double too,
        // so the large distance never passes through a float.
        const Vec3d shift = c.center - world.origin;
        w.at(n).translation = {shift.x, shift.y, shift.z};
        w.child(parent, n);
    }
}

// Flat normals of a frame's triangles; a triangle without area gets +y.
std::vector<float> frame_normals(const std::vector<float> &v) {
    std::vector<float> n(v.size() / 6 * 3, 0.0f);
    // Each triangle writes its normal three times, once per vertex. The second one starts at t =
    // 18 and fills floats 9 to 17.
    for (std::size_t t = 0; t + 18 <= v.size(); t += 18) {
        float f[3] = {0, 1, 0};
        // A collapsed triangle keeps its place here, unlike in add_records(), because all frames
        // must have matching vertices. One that has collapsed in this frame may have area in the
        // next.
        if (!face_normal(&v[t], &v[t + 6], &v[t + 12], f)) f[0] = 0, f[1] = 1, f[2] = 0;
        for (int k = 0; k < 3; ++k) std::copy_n(f, 3, &n[t / 6 * 3 + 3 * static_cast<std::size_t>(k)]);
    }
    return n;
}

// An animated creature: frame 0 is the mesh, every frame a morph target
// (positions and normals moved from frame 0), and one looping animation
// that passes through the frames in turn, blending neighbours linearly.
int morph_mesh(Writer &w, const Creature &c, int material) {
    // Corners are not merged and no index list is written: a morph target must list the same
    // vertices in the same order as the mesh, and corners that coincide in one frame may part in
    // another.
    const std::size_t count = c.vertices.size() / 6;
    std::vector<float> base_p(count * 3), base_c(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            base_p[3 * i + k] = c.vertices[6 * i + k];
            base_c[3 * i + k] = linear_of(c.vertices[6 * i + 3 + k]);
        }
    const std::vector<float> base_n = frame_normals(c.vertices);
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    prim.material = material;
    prim.attributes["POSITION"] = w.floats(base_p, 3, true);
    prim.attributes["NORMAL"] = w.floats(base_n, 3, false);
    prim.attributes["COLOR_0"] = w.floats(base_c, 3, false);
    // Each frame is read with the count taken from c.vertices, so all frames must have that size;
    // gltf_binary() checks this before it builds anything.
    for (const std::vector<float> &f : c.frames) {
        std::vector<float> dp(count * 3);
        for (std::size_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) dp[3 * i + k] = f[6 * i + k] - base_p[3 * i + k];
        std::vector<float> dn = frame_normals(f);
        // Targets hold differences because a viewer adds weight times target to the base. With
        // weights of 0.5 on two frames the base cancels out, and the result lies halfway between
        // them.
        for (std::size_t i = 0; i < dn.size(); ++i) dn[i] -= base_n[i];
        // A frame with the same positions as the base has the same normals too, so testing the
        // positions is enough, and both targets can do without data.
        const bool still = std::all_of(dp.begin(), dp.end(), [](float x) { return x == 0.0f; });
        std::map<std::string, int> target;
        target["POSITION"] = still ? w.zeros(count, true) : w.floats(dp, 3, true, TINYGLTF_TARGET_ARRAY_BUFFER);
        target["NORMAL"] = still ? w.zeros(count, false) : w.floats(dn, 3, false, TINYGLTF_TARGET_ARRAY_BUFFER);
        prim.targets.push_back(std::move(target));
    }
    tinygltf::Mesh mesh;
    mesh.name = c.name;
    mesh.primitives.push_back(std::move(prim));
    mesh.weights.assign(c.frames.size(), 0.0);
    // At rest the first frame has full weight, the same pose in which the animation starts.
    if (!mesh.weights.empty()) mesh.weights[0] = 1;
    w.model().meshes.push_back(std::move(mesh));
    return static_cast<int>(w.model().meshes.size() - 1);
}

void add_animation(Writer &w, const Creature &c, int node) {
    const std::size_t frames = c.frames.size();
    // One key more than there are frames, and each key holds a weight for every target: 16 frames
    // give 17 keys and 272 weights. There must be at least one frame, since the times divide by
    // their number.
    std::vector<float> times(frames + 1), weights((frames + 1) * frames, 0.0f);
    for (std::size_t k = 0; k <= frames; ++k) {
        times[k] = static_cast<float>(c.loop_seconds * static_cast<double>(k) / static_cast<double>(frames));
        // Key k gives full weight to frame k alone. The last key wraps round to frame 0, so the
        // loop closes without a jump.
        weights[k * frames + k % frames] = 1.0f;
    }
    tinygltf::Animation a;
    a.name = c.name + "_walk";
    tinygltf::AnimationSampler s;
    // Key times must carry their min and max, hence the bounds. Target 0 marks the view as neither
    // vertex nor index data.
    s.input = w.floats(times, 1, true, 0);
    s.output = w.floats(weights, 1, false, 0);
    s.interpolation = "LINEAR";
    a.samplers.push_back(s);
    tinygltf::AnimationChannel ch;
    ch.sampler = 0;
    ch.target_node = node;
    ch.target_path = "weights";
    a.channels.push_back(ch);
    w.model().animations.push_back(std::move(a));
}

void add_creatures(Writer &w, std::span<const Creature> creatures) {
    if (creatures.empty()) return;
    const int parent = w.node("creatures");
    w.root(parent);
    for (const Creature &c : creatures) {
        int material;
        // All lit creatures share one material and all unlit ones another; their colours come from
        // the vertices.
        if (c.lit) {
            material = w.material("creature", [](tinygltf::Material &) {});
        } else {
            material = w.material("creature_unlit", [](tinygltf::Material &m) {
                m.extensions[UNLIT] = Value(Value::Object{});
            });
            // An extension used by a material must also be declared at the top of the file.
            w.use_extension(UNLIT);
        }
        int mesh;
        // A still creature can have its corners merged, so it takes the same path as the venue,
        // with six floats a vertex and its material given.
        if (c.frames.empty()) {
            std::map<int, Primitive> prims;
            w.add_records(prims, c.vertices, 6, material);
            mesh = w.mesh(c.name, prims);
        } else {
            mesh = morph_mesh(w, c, material);
        }
        Value::Object extras{{"source", Value(c.source)}};
        if (!c.frames.empty()) {
            extras["frames"] = Value(static_cast<int>(c.frames.size()));
            extras["loop_seconds"] = Value(c.loop_seconds);
        }
        const int n = w.node(c.name, mesh, Value(std::move(extras)));
        w.at(n).translation = {c.place.x, c.place.y, c.place.z};
        if (c.yaw != 0) {
            // A turn about y as a quaternion in x, y, z, w order, which takes half the angle in
            // radians. A yaw of 225 degrees gives a half angle of 112.5, so y is about 0.924 and w
            // about -0.383.
            const double h = 0.5 * c.yaw * 0.017453292519943295;
            w.at(n).rotation = {0, std::sin(h), 0, std::cos(h)};
        }
        // The animation drives the weights of this node, so the node has to exist first.
        if (!c.frames.empty()) add_animation(w, c, n);
        w.child(parent, n);
    }
}

}  // namespace

std::expected<std::string, std::string> module_version(Session &session) {
    Outcome o = session.call("Vandrels.Describe", "null");
    // A status other than 0 means the call failed, and the answer's text is then used as the
    // message.
    if (o.status != 0) return std::unexpected("Vandrels.Describe: " + o.text);
    auto v = json::parse(o.text);
    if (!v) return std::unexpected("Vandrels.Describe: " + v.error());
    const std::string *version = (*v)["version"].as_string();
    if (!version) return std::unexpected("Vandrels.Describe: no version");
    return *version;
}

std::expected<std::vector<Creature>, std::string> gather_creatures(Session &session, const fs::path &package,
                                                                   const World &world) {
    // The first failure ends the whole collection with an error; a partial list is not returned.
    std::vector<Creature> out;
    auto records = [](const std::string &what, const json::JsonValue &v) -> std::expected<std::vector<float>, std::string> {
        std::vector<float> f;
        if (auto r = json::read_f32_records(v, 6, f); !r) return std::unexpected(what + ": " + r.error());
        // Three vertices of six floats make 18: 36 floats are two triangles, while 24 are four
        // vertices and are refused. An empty list is refused as well.
        if (f.empty() || f.size() % 18 != 0) return std::unexpected(what + ": no whole triangles");
        return f;
    };
    // Puts the hook's name in front of each error, so that the message tells which call went
    // wrong.
    auto call = [&](const std::string &hook, const std::string &input) -> std::expected<json::JsonValue, std::string> {
        Outcome o = session.call(hook, input);
        if (o.status != 0) return std::unexpected(hook + ": " + o.text);
        auto v = json::parse(o.text);
        if (!v) return std::unexpected(hook + " answer: " + v.error());
        return std::move(*v);
    };

    if (world.laboratory) {
        // The researcher's ball, where the laboratory story puts it.
        auto spec = call("Vandrels.NpcSpec", "[0.2,0.85,0.65]");
        if (!spec) return std::unexpected(spec.error());
        auto v = records("Vandrels.NpcSpec answer", (*spec)["vertices"]);
        if (!v) return std::unexpected(v.error());
        out.push_back({"npc", "Vandrels.NpcSpec", std::move(*v), {}, 1, world.laboratory->lab + Vec3d{-3, 0.8, 3}, 0,
                       false});

        const fs::path asset = package / "Assets" / "Procedures" / "Assets" / "Laboratory" / "bramblesnoot.json";
        auto text = read_file(asset);
        if (!text) return std::unexpected(text.error());
        auto doc = json::parse(*text);
        if (!doc) return std::unexpected(asset.string() + ": " + doc.error());
        auto mouse = records(asset.string(), (*doc)["vertices"]);
        if (!mouse) return std::unexpected(mouse.error());
        out.push_back({"bramblesnoot", "Procedures/Assets/Laboratory/bramblesnoot.json", std::move(*mouse), {}, 1,
                       world.laboratory->zoo + Vec3d{2, 0, 2}, 225, true});
    }

    if (world.caves && !world.caves->chambers.empty()) {
        // Only the count of the vertices sent counts; the rig answers its own.
        constexpr std::size_t CRAB_VERTICES = 11316, FRAMES = 16;
        // The same text goes into all the calls below, so it is built once.
        std::string zeros;
        {
            std::vector<float> z(CRAB_VERTICES * 6, 0.0f);
            json::JsonWriter(zeros).f32_records_short(z, 6);
        }
        Creature crab{"silver_spider_crab", "Vandrels.AnimateSilverSpiderCrab", {}, {}, 1, {}, 0, false};
        // The times run from 0 to 0.9375 in steps of a sixteenth. Time 1 is not asked for, because
        // add_animation() ends the loop on frame 0 itself.
        for (std::size_t k = 0; k < FRAMES; ++k) {
            std::string time;
            json::JsonWriter(time).f64(static_cast<double>(k) / FRAMES);
            auto posed = call("Vandrels.AnimateSilverSpiderCrab",
                              R"({"instance":{"crab_pose":{"forward":[0,0,1],"moving":true,"scale":1,"time":)" + time +
                                  R"(,"up":[0,1,0]}},"vertices":)" + zeros + "}");
            if (!posed) return std::unexpected(posed.error());
            auto f = records("Vandrels.AnimateSilverSpiderCrab answer", *posed);
            if (!f) return std::unexpected(f.error());
            crab.frames.push_back(std::move(*f));
        }
        // With the first frame as the mesh, the first morph target is all zeros and takes no
        // space. FRAMES is above zero, so frames[0] exists.
        crab.vertices = crab.frames[0];
        // It hunts deep underground: on the floor of the deepest chamber
        // (cave y is the altitude above the planet's radius).
        const Chamber *deep = &world.caves->chambers[0];
        // Compares floors, not centres: a centre at -100 with a radius of 20 has its floor at
        // -120, below a centre at -110 with a radius of 5. The first chamber wins a tie.
        for (const Chamber &c : world.caves->chambers)
            if (c.center.y - c.radii.y < deep->center.y - deep->radii.y) deep = &c;
        crab.place = Vec3d{deep->center.x, PLANET_RADIUS + deep->center.y - deep->radii.y, deep->center.z} -
                     world.origin;
        out.push_back(std::move(crab));
    }
    return out;
}

std::expected<std::string, std::string> gltf_binary(const World &world, std::span<const Creature> creatures,
                                                    const ExportInfo &info, ExportStats *stats) {
    // This has to come first, since morph_mesh() reads every frame by the vertex count of the mesh
    // without checking it again.
    for (const Creature &c : creatures)
        for (const auto &f : c.frames)
            if (f.size() != c.vertices.size())
                return std::unexpected("creature " + c.name + ": frames of different vertex counts");
    // Gives the writer something to count into when the caller wants no statistics. Figures left
    // in the caller's struct are cleared.
    ExportStats local;
    ExportStats &st = stats ? *stats : local;
    st = {};
    Writer w(st);
    // The model itself stays in place inside the writer, so this reference holds throughout,
    // unlike references to the elements of its arrays.
    tinygltf::Model &m = w.model();
    m.asset.generator = GENERATOR;
    m.asset.extras = Value(Value::Object{
        {"coordinate_frame", Value(std::string("theatre-local metres, y up; world = theatre_origin + local"))},
        {"module", Value(std::string("vandrels"))},
        {"module_version", Value(info.module_version)},
        {"terrain", Value(info.terrain)},
        {"theatre_origin", vec_value(world.origin)},
    });
    const int venue = w.node("venue");
    w.root(venue);
    add_venue(w, world, venue);
    add_cities(w, world);
    add_creatures(w, creatures);
    m.scenes[0].name = "vandrels";

    tinygltf::TinyGLTF gltf;
    std::ostringstream out(std::ios::binary);
    // The last two arguments ask for compact JSON and the binary container. Nodes and materials
    // are counted afterwards, when the model is complete.
    if (!gltf.WriteGltfSceneToStream(&m, out, false, true)) return std::unexpected("the glTF writer failed");
    st.nodes = m.nodes.size();
    st.materials = m.materials.size();
    // Calling str() on the moved stream lets it hand over its buffer instead of copying the whole
    // file.
    std::string bytes = std::move(out).str();
    st.bytes = bytes.size();
    return bytes;
}

std::expected<void, std::string> check_export_target(const fs::path &file) {
    // A bare file name has no parent path, so the current folder is checked in its place.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code ec;
    // The error_code form reports a failed lookup as false instead of throwing, so a folder that
    // cannot be examined counts as absent.
    if (!fs::is_directory(folder, ec))
        return std::unexpected("cannot write " + file.string() + ": no folder " + folder.string());
    if (fs::is_directory(file, ec)) return std::unexpected("cannot write " + file.string() + ": it is a folder");
    return {};
}

std::expected<ExportStats, std::string> export_gltf(const fs::path &file, const World &world,
                                                    std::span<const Creature> creatures, const ExportInfo &info) {
    // Testing the target first means that a wrong path fails before the model is built.
    if (auto ok = check_export_target(file); !ok) return std::unexpected(ok.error());
    ExportStats stats;
    auto bytes = gltf_binary(world, creatures, info, &stats);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = write_file(file, *bytes); !r) return std::unexpected(r.error());
    return stats;
}

}  // namespace standin
