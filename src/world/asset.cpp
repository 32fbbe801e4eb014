/*
 * Reads JSON assets from disk under a byte limit and checks the vertex arrays taken from them. The
 * public readers differ only in parse options and failure wording, and all end in read_parsed. A
 * caller then hands one member of the parsed tree to mesh, which flattens it into floats.
 */
#include "world/asset.h"

#include <cmath>

#include "host.h"
#include "json/reader.h"
#include "json/typed.h"
#include "platform.h"

namespace vandrels::asset {

namespace {

Result<json::JsonValue> read_parsed(const std::filesystem::path &assets, std::string_view relative,
                                    const Messages &messages, const json::ParseOptions &options) {
    std::filesystem::path full = assets / path_from_utf8(relative);
    // The extra byte tells a file of exactly the budget, which passes, from a longer one, which
    // comes back with more than MAX_ASSET_BYTES and is refused.
    auto bytes = platform::read_file(full, MAX_ASSET_BYTES + 1);
    if (!bytes) return fail(messages.io_prefix + bytes.error());
    if (bytes->size() > MAX_ASSET_BYTES) return fail(messages.too_large);
    // A parse failure keeps the parser's own words; io_prefix goes only before read errors.
    return json::parse_owned(std::move(*bytes), options);
}

Messages common_messages(std::string_view relative) {
    return Messages{std::string(relative) + ": ", "Vandrels asset exceeds budget"};
}

}  // namespace

Result<json::JsonValue> read_with(const std::filesystem::path &assets, std::string_view relative, const Messages &messages,
                                  std::span<const std::string_view> records) {
    json::ParseOptions options;
    if (!records.empty())
        options = json::ParseOptions{.pack_records = true, .record_members = records, .f32_members = MESH_MEMBERS};
    return read_parsed(assets, relative, messages, options);
}

Result<json::JsonValue> read(const std::filesystem::path &assets, std::string_view relative,
                             std::span<const std::string_view> records) {
    return read_with(assets, relative, common_messages(relative), records);
}

Result<json::JsonValue> read_without(const std::filesystem::path &assets, std::string_view relative,
                                     std::span<const std::string_view> unused, std::size_t depth) {
    return read_parsed(assets, relative, common_messages(relative),
                       json::ParseOptions{.skip_members = unused, .skip_depth = depth});
}

bool supported(const json::JsonValue &asset) {
    const json::JsonValue &v = asset["schema_version"];
    return v.is_integer() && v.as_u64() == 1u;
}

Result<std::vector<float>> mesh(const json::JsonValue &vertices, std::size_t min_records, std::size_t max_records,
                                const std::string &message) {
    std::vector<float> out;
    if (auto ok = json::read_f32_records(vertices, 7, out); !ok) return fail(ok.error());
    // Seven floats make a record and three records a triangle: 21 floats are 3 records and pass,
    // 28 are 4 and fail.
    std::size_t records = out.size() / 7;
    if (records % 3 != 0 || records < min_records || records > max_records) return fail(message);
    // Tested after narrowing, because a number such as 1e39 is finite as a double but too large
    // for a 32-bit float.
    for (float f : out)
        if (!std::isfinite(f)) return fail(message);
    return out;
}

}  // namespace vandrels::asset
