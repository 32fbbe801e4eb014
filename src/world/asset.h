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
#include "json/value.h"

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

// True when "schema_version" is the integer 1 (1.0 is not).
bool supported(const json::JsonValue &asset);

// An authored mesh: seven-number vertex records, a multiple of three, with
// min_records..max_records records, every number finite after narrowing to 32
// bits. A value of the wrong shape fails with the reader's text; a shape that
// breaks the rules with `message`.
Result<std::vector<float>> mesh(const json::JsonValue &vertices, std::size_t min_records, std::size_t max_records,
                                const std::string &message);

}  // namespace vandrels::asset
