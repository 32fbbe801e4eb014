/*
 * Reads small JSON files from a temporary folder through asset::read and asset::read_with, then
 * applies supported and mesh to values parsed in memory. A read gives either the parsed document
 * or an error text, and the tests pin the start or the whole of that text because the builders
 * that load assets hand it on to their own callers. The size, schema and mesh tests sit on both
 * sides of a limit, so a moved boundary shows up as a failure.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fake_host.h"
#include "json/reader.h"
#include "world/asset.h"

namespace vandrels {
namespace {

using testing::TempDir;

TEST(Asset, MissingFileNamesThePath) {
    TempDir dir;
    auto r = asset::read(dir.path, "Procedures/Assets/Town/town.json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Procedures/Assets/Town/town.json: ")) << r.error();
    // Some reason must follow the path prefix; its wording is left open.
    EXPECT_GT(r.error().size(), std::string("Procedures/Assets/Town/town.json: ").size());
    // Writing a file below town.json makes that path a directory, so it now exists but still
    // cannot be read as an asset.
    dir.write("Procedures/Assets/Town/town.json/inner", "{}");
    auto directory = asset::read(dir.path, "Procedures/Assets/Town/town.json");
    ASSERT_FALSE(directory);
    EXPECT_TRUE(directory.error().starts_with("Procedures/Assets/Town/town.json: ")) << directory.error();
}

#ifndef _WIN32
// A named pipe with no writer would hold the build in open() forever; a
// device would stream or wait. Both fail at once with the asset's own words.
TEST(Asset, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    // The placeholder makes the Town folder exist, since mkfifo creates no parent folders.
    dir.write("Procedures/Assets/Town/placeholder", "");
    const auto pipe = dir.path / "Procedures/Assets/Town/town.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto r = asset::read(dir.path, "Procedures/Assets/Town/town.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Procedures/Assets/Town/town.json: not a regular file");

    std::filesystem::create_directories(dir.path / "Procedures/Assets/Waterpark");
    std::filesystem::create_symlink("/dev/zero", dir.path / "Procedures/Assets/Waterpark/waterpark.json");
    // The first text given to read_with takes the place of the path as the error's prefix.
    auto park = asset::read_with(dir.path, "Procedures/Assets/Waterpark/waterpark.json",
                                 {"waterpark asset: ", "waterpark asset exceeds budget"});
    ASSERT_FALSE(park);
    EXPECT_EQ(park.error(), "waterpark asset: not a regular file");
}
#endif

// Only budget + 1 bytes are ever read; the boundary itself still parses.
TEST(Asset, SizeBudgetBoundary) {
    TempDir dir;
    // The digit 1 padded with spaces is valid JSON of exactly the permitted size, since white
    // space may follow a value.
    std::string exact(asset::MAX_ASSET_BYTES, ' ');
    exact[0] = '1';
    dir.write("a.json", exact);
    auto ok = asset::read(dir.path, "a.json");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->as_u64(), 1u);
    dir.write("b.json", exact + " ");
    auto big = asset::read(dir.path, "b.json");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "Vandrels asset exceeds budget");
}

TEST(Asset, NonAsciiFolders) {
    TempDir dir;
    dir.write("Größe/пакет.json", R"({"schema_version":1})");
    auto r = asset::read(dir.path, "Größe/пакет.json");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(asset::supported(*r));
}

TEST(Asset, SchemaVersionMustBeTheIntegerOne) {
    struct Case {
        const char *doc;
        bool ok;
    };
    // 1.0 is refused although it equals 1, and a missing member or a top-level array gives false
    // instead of an error.
    for (Case c : {Case{R"({"schema_version":1})", true}, Case{R"({"schema_version":1.0})", false},
                   Case{R"({"schema_version":"1"})", false}, Case{R"({"schema_version":2})", false},
                   Case{R"({"schema_version":-1})", false}, Case{R"({})", false}, Case{"[1]", false}})
        EXPECT_EQ(asset::supported(*json::parse(c.doc)), c.ok) << c.doc;
}

TEST(Asset, MeshBounds) {
    auto records = [](std::size_t n, const char *record = "[0,0,0,1,1,1,0]") {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(record);
        return *json::parse(s + "]");
    };
    EXPECT_TRUE(asset::mesh(records(90000), 3, 90000, "invalid town mesh"));
    // 90003 is still a multiple of three, so the upper limit alone refuses it.
    EXPECT_EQ(asset::mesh(records(90003), 3, 90000, "invalid town mesh").error(), "invalid town mesh");
    EXPECT_EQ(asset::mesh(records(0), 3, 90000, "invalid town mesh").error(), "invalid town mesh");
    // A minimum of 0 lets an empty mesh through, where the minimum of 3 above refuses it.
    EXPECT_TRUE(asset::mesh(records(0), 0, 360000, "invalid waterpark mesh"));
    // Four records lie between the limits but do not make whole triangles.
    EXPECT_EQ(asset::mesh(records(4), 3, 90000, "m").error(), "m");
    // 1e39 is a valid double but exceeds the largest float, about 3.4e38.
    EXPECT_EQ(asset::mesh(records(3, "[0,0,0,1,1,1e39,0]"), 3, 9, "m").error(), "m");
    // A value that is not an array fails with a message other than the caller's.
    EXPECT_NE(asset::mesh(*json::parse("{}"), 3, 9, "m").error(), "m");
    auto good = asset::mesh(records(3, "[0.5,0,0,1,1,1,72]"), 3, 9, "m");
    ASSERT_TRUE(good);
    // Three records of seven numbers give 21 floats; index 6 is the first record's last channel,
    // passed on unchanged.
    EXPECT_EQ(good->size(), 21u);
    EXPECT_EQ((*good)[6], 72.0f);
}

}  // namespace
}  // namespace vandrels
