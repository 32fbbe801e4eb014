// Packed record arrays: a document parsed with pack_records must read, compare
// and write exactly as its plain tree does, whatever the records hold and
// wherever a run of records is broken.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "json/value.h"
#include "json/writer.h"
#include "world/asset.h"

namespace vandrels::json {
namespace {

const ParseOptions PACK{.pack_records = true};

// `count` records of `width` numbers; number k of record r is cell(r, k).
template <class Cell>
std::string records(std::size_t count, std::size_t width, Cell cell) {
    std::string s = "[";
    for (std::size_t r = 0; r < count; ++r) {
        s += r ? ",[" : "[";
        for (std::size_t k = 0; k < width; ++k) {
            if (k) s += ',';
            s += cell(r, k);
        }
        s += ']';
    }
    return s + "]";
}

std::string floats(std::size_t count, std::size_t width) {
    return records(count, width, [](std::size_t r, std::size_t k) { return std::to_string(r) + "." + std::to_string(k + 1); });
}

JsonValue parsed(std::string_view text, const ParseOptions &options) {
    auto r = parse(text, options);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(*r) : JsonValue();
}

constexpr std::array<std::string_view, 1> VERTICES = {"vertices"};
const ParseOptions NAMED{.pack_records = true, .record_members = VERTICES};

// Parses both ways and checks that the packed document is the tree in every
// observable way; returns the packed document. With the default options the
// text is also read as a named member's value, which its reader takes
// ahead of the parser, and must come out the same.
JsonValue both_ways(const std::string &text, const ParseOptions &options = PACK) {
    JsonValue tree = parsed(text, ParseOptions{});
    JsonValue packed = parsed(text, options);
    EXPECT_EQ(to_string(packed), to_string(tree));
    EXPECT_TRUE(packed == tree);
    EXPECT_TRUE(tree == packed);
    if (&options == &PACK) {
        const std::string member = "{\"vertices\":\n" + text + "\n}";
        JsonValue named = parsed(member, NAMED);
        EXPECT_EQ(to_string(named), to_string(parsed(member, ParseOptions{})));
        EXPECT_EQ(named["vertices"].as_records() != nullptr, packed.as_records() != nullptr);
    }
    return packed;
}

TEST(JsonRecords, PacksOnlyLongRunsOfOneWidth) {
    const std::string f7 = floats(100, 7);
    const std::string tail = f7.substr(0, f7.size() - 1);  // without the closing ']'
    struct Case {
        std::string name, text;
        bool packed;
    } cases[] = {
        {"7 wide", f7, true},
        {"9 wide", floats(64, 9), true},
        {"63 records", floats(63, 7), false},
        {"8 wide", floats(100, 8), false},
        {"empty", "[]", false},
        {"widths change", tail + ",[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0]]", false},
        {"short record last", tail + ",[1.0,2.0]]", false},
        {"string in a record", tail + ",[1.0,2.0,3.0,4.0,5.0,6.0,\"x\"]]", false},
        {"null in a record", tail + ",[1.0,2.0,3.0,4.0,5.0,6.0,null]]", false},
        {"scalar element", tail + ",7.5]", false},
        {"object element", tail + ",{\"a\":[1,2,3,4,5,6,7]}]", false},
        {"nested array element", tail + ",[[1,2,3,4,5,6,7],2,3,4,5,6,7]]", false},
        {"scalar first", "[0.5," + f7.substr(1), false},
        {"integer beyond 2^53", tail + ",[9007199254740993,2,3,4,5,6,7]]", false},
        {"integer below -2^53", tail + ",[-9007199254740993,2,3,4,5,6,7]]", false},
        {"integer beyond 2^64", tail + ",[18446744073709551615,2,3,4,5,6,7]]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue v = both_ways(c.text);
        EXPECT_TRUE(v.is_array());
        EXPECT_EQ(v.as_records() != nullptr, c.packed);
        EXPECT_EQ(v.as_array() == nullptr, c.packed);
        if (!c.packed) {
            // A broken run leaves no packed node behind anywhere in it.
            for (const JsonValue &e : *v.as_array()) EXPECT_EQ(e.as_records(), nullptr);
        }
    }
}

TEST(JsonRecords, NumbersKeepTheirKindAndTextThroughPacking) {
    // Integers, negative zero (float and integer), extremes and subnormals.
    constexpr std::array<std::string_view, 14> values = {
        "0",   "1", "-1", "-0", "9007199254740992", "-9007199254740992", "-0.0", "0.0", "1e300",
        "-1.7976931348623157e308", "5e-324", "0.1", "16777217", "123456789012"};
    const std::string text = records(70, 7, [&](std::size_t r, std::size_t k) {
        return std::string(values[(r * 7 + k) % values.size()]);
    });
    JsonValue v = both_ways(text);
    const Records *r = v.as_records();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width(), 7u);
    EXPECT_EQ(r->size(), 70u);
    // Element by element against the tree, kinds included.
    const JsonValue tree = parsed(text, ParseOptions{});
    for (std::size_t i = 0; i < r->numbers().size(); ++i) {
        const JsonValue &t = tree.as_array()->at(i / 7).as_array()->at(i % 7);
        EXPECT_EQ(r->number(i).kind(), t.kind()) << i;
        EXPECT_EQ(to_string(r->number(i)), to_string(t)) << i;
    }
    // An all-float run takes the plain records path of the writer.
    both_ways(records(64, 9, [](std::size_t r, std::size_t k) { return r % 2 ? "-0.0" : std::to_string(k) + ".25"; }));
}

TEST(JsonRecords, OnlyNamedMembersArePackedWhenNamesAreGiven) {
    constexpr std::array<std::string_view, 1> names = {"vertices"};
    const ParseOptions only{.pack_records = true, .record_members = names};
    const std::string f7 = floats(64, 7);
    const std::string text = "{\"controls\":" + f7 + ",\"nested\":{\"vertices\":" + f7 + "},\"list\":[" + f7 +
                             "],\"vertices\":" + f7 + "}";
    JsonValue v = both_ways(text, only);
    EXPECT_NE(v["vertices"].as_records(), nullptr);
    EXPECT_NE(v["nested"]["vertices"].as_records(), nullptr);
    EXPECT_EQ(v["controls"].as_records(), nullptr);
    EXPECT_EQ(v["list"].at(0).as_records(), nullptr);
    // Without names every qualifying array packs, wherever it is.
    JsonValue all = both_ways(text);
    EXPECT_NE(all["controls"].as_records(), nullptr);
    EXPECT_NE(all["list"].as_array()->at(0).as_records(), nullptr);
    // A packed array inside a run of records breaks that run.
    both_ways("[" + f7 + "," + f7 + "]");
}

TEST(JsonRecords, NamedWidthsReplaceTheDefaultOnes) {
    constexpr std::array<std::size_t, 1> six = {6};
    const ParseOptions vertices{.pack_records = true, .record_widths = six};
    const JsonValue packed = both_ways(floats(64, 6), vertices);
    ASSERT_NE(packed.as_records(), nullptr);
    EXPECT_EQ(packed.as_records()->width(), 6u);
    EXPECT_EQ(both_ways(floats(64, 7), vertices).as_records(), nullptr);
    EXPECT_EQ(both_ways(floats(64, 6)).as_records(), nullptr);
    // A short record among them ends the packing where it stands.
    std::string short_last = floats(64, 6);
    short_last.insert(short_last.size() - 1, ",[1,2,3,4,5]");
    const JsonValue broken = both_ways(short_last, vertices);
    EXPECT_EQ(broken.as_records(), nullptr);
}

TEST(JsonRecords, TypedReadersGiveWhatTheTreeGives) {
    const std::string text = records(80, 9, [](std::size_t r, std::size_t k) {
        constexpr std::array<std::string_view, 6> v = {"1", "-3", "0.1", "16777217", "3.4028235677973366e38", "-0.0"};
        return std::string(v[(r + k) % v.size()]);
    });
    const JsonValue tree = parsed(text, ParseOptions{});
    const JsonValue packed = parsed(text, PACK);
    ASSERT_NE(packed.as_records(), nullptr);

    std::vector<float> ft{42.0f}, fp{42.0f};
    ASSERT_TRUE(read_f32_records(tree, 9, ft));
    ASSERT_TRUE(read_f32_records(packed, 9, fp));
    ASSERT_EQ(ft.size(), 1 + 80 * 9u);
    EXPECT_EQ(std::memcmp(ft.data(), fp.data(), ft.size() * sizeof(float)), 0);  // bits, so -0 counts
    std::vector<double> dt, dp;
    ASSERT_TRUE(read_f64_records(tree, 9, dt));
    ASSERT_TRUE(read_f64_records(packed, 9, dp));
    EXPECT_EQ(std::memcmp(dt.data(), dp.data(), dt.size() * sizeof(double)), 0);

    // Failures: the same words, and the output left as it was.
    auto same_failure = [&](auto read) {
        auto a = read(tree), b = read(packed);
        ASSERT_FALSE(a);
        ASSERT_FALSE(b);
        EXPECT_EQ(a.error(), b.error());
    };
    std::vector<float> untouched{1.0f};
    same_failure([&](const JsonValue &v) { return read_f32_records(v, 7, untouched); });
    EXPECT_EQ(untouched, std::vector<float>{1.0f});
    same_failure([&](const JsonValue &v) {
        std::vector<double> out;
        return read_f64_records(v, 7, out);
    });
    double fixed[80];
    same_failure([&](const JsonValue &v) { return read_f64_array(v, 80, fixed); });
    same_failure([&](const JsonValue &v) { return read_f64_array(v, 3, fixed); });
    same_failure([&](const JsonValue &v) { return read_f64(v); });
    EXPECT_EQ(read_f64_records(packed, 7, dp).error(), "invalid length 9, expected an array of length 7");
}

// Narrow records: the 32-bit readers see what they see in the tree, whether
// the run holds or breaks (and its numbers go back into the tree narrowed),
// at half the room.
TEST(JsonRecords, NarrowRecordsReadAsTheTreeInThirtyTwoBits) {
    constexpr std::array<std::string_view, 1> names = {"vertices"};
    const ParseOptions narrow{.pack_records = true, .record_members = names, .f32_members = names};
    const std::string f7 = records(70, 7, [](std::size_t r, std::size_t k) {
        constexpr std::array<std::string_view, 7> v = {"0.1", "-3", "1e39", "16777217.0", "-1e-50", "16777216", "-0.0"};
        return std::string(v[(r + k) % v.size()]);
    });
    const std::string tail = f7.substr(0, f7.size() - 1);
    for (const std::string &mesh : {f7, tail + ",[1,2,3,4,5,6,\"x\"]]", tail + ",[1,2]]", tail + ",7]"}) {
        SCOPED_TRACE(mesh.substr(mesh.size() - 20));
        const JsonValue tree = parsed("{\"vertices\":" + mesh + "}", ParseOptions{});
        const JsonValue packed = parsed("{\"vertices\":" + mesh + "}", narrow);
        std::vector<float> ft, fp;
        auto a = read_f32_records(tree["vertices"], 7, ft);
        auto b = read_f32_records(packed["vertices"], 7, fp);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) {
            EXPECT_EQ(a.error(), b.error());
        }
        ASSERT_EQ(ft.size(), fp.size());
        EXPECT_EQ(std::memcmp(ft.data(), fp.data(), ft.size() * sizeof(float)), 0);
        if (mesh == f7) {
            ASSERT_NE(packed["vertices"].as_records(), nullptr);
            EXPECT_TRUE(packed["vertices"].as_records()->narrow());
            EXPECT_EQ(packed["vertices"].as_records()->floats().size(), 70 * 7u);
            EXPECT_TRUE(packed["vertices"].as_records()->numbers().empty());
        }
    }
}

TEST(JsonRecords, PackedNodesCopyMoveAndCompare) {
    JsonValue v = parsed("{\"a\":" + floats(64, 7) + "}", PACK);
    JsonValue copy = v;
    EXPECT_TRUE(copy == v);
    EXPECT_NE(copy["a"].as_records(), v["a"].as_records());  // deep
    EXPECT_EQ(kind_name(copy["a"]), "array");
    EXPECT_TRUE(copy["a"].at(0).is_null());

    JsonValue moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());
    EXPECT_EQ(copy.as_records(), nullptr);
    EXPECT_TRUE(moved == v);
    // Assigning over a packed node, and a packed node out of its own parent.
    JsonValue inner = parsed(floats(64, 9), PACK);
    moved = inner;
    EXPECT_TRUE(moved == inner);
    moved = std::move(*v.as_object()->find("a"));
    ASSERT_NE(moved.as_records(), nullptr);
    EXPECT_EQ(moved.as_records()->width(), 7u);

    // One number off, or a different width, and they differ.
    JsonValue other = parsed(floats(64, 7), PACK), tree_other = parsed(floats(64, 7), ParseOptions{});
    std::string changed = floats(64, 7);
    changed.replace(changed.rfind("63.7"), 4, "63.8");
    EXPECT_FALSE(other == parsed(changed, PACK));
    EXPECT_FALSE(other == parsed(changed, ParseOptions{}));
    EXPECT_FALSE(parsed(changed, PACK) == tree_other);
    EXPECT_FALSE(other == inner);
    // The integer 1 is not the float 1.0, packed or not.
    const std::string ints = records(64, 7, [](std::size_t, std::size_t) { return std::string("1"); });
    const std::string fls = records(64, 7, [](std::size_t, std::size_t) { return std::string("1.0"); });
    EXPECT_FALSE(parsed(ints, PACK) == parsed(fls, PACK));
    EXPECT_FALSE(parsed(ints, PACK) == parsed(fls, ParseOptions{}));
}

TEST(JsonRecords, ErrorsInsideARunReadAsWithoutPacking) {
    const std::string f7 = floats(70, 7);
    const std::string tail = f7.substr(0, f7.size() - 1);
    for (const std::string &text : {tail, tail + ",[1.0,2.0,", tail + ",[1.0,2.0.5]]", tail + "]]", tail + ",[1e999,1,1,1,1,1,1]]",
                                    tail + ",[01,1,1,1,1,1,1]]", tail + ",[1,1,1,1,1,1,-]]", f7 + ",", f7 + "]"}) {
        auto plain = parse(text), packed = parse(text, PACK);
        ASSERT_FALSE(plain);
        ASSERT_FALSE(packed);
        EXPECT_EQ(packed.error(), plain.error());
        const std::string member = "{\"vertices\":" + text;
        auto plain_member = parse(member), named = parse(member, NAMED);
        ASSERT_FALSE(plain_member);
        ASSERT_FALSE(named);
        EXPECT_EQ(named.error(), plain_member.error());
    }
    // A fault past a run read ahead, whose text spans lines, is told at its
    // line and column in the whole text.
    const std::string lines =
        records(70, 7, [](std::size_t r, std::size_t k) { return std::string(k ? "" : "\n  ") + std::to_string(r) + ".5"; });
    for (std::string_view after : {",\n  \"x\": tru}", "} ]", ",\"y\":[1,2,,3]}", "}\n\n  x", ",\"vertices\":" }) {
        const std::string member = "{\"vertices\":" + lines + std::string(after) + lines + "]";
        auto plain = parse(member), named = parse(member, NAMED);
        ASSERT_FALSE(plain);
        ASSERT_FALSE(named);
        EXPECT_EQ(named.error(), plain.error());
    }
}

// The reader ahead of the parser takes every number form and any white space,
// exactly as the parser does.
TEST(JsonRecords, NumbersReadAheadAsByTheParser) {
    constexpr std::array<std::string_view, 16> values = {
        "1.5e3", "-2E-2", "0.000001", "123456789012345", "1234567890123456", "1.2345678901234567", "-0",
        "1e-99999999999", "-0.5e-400", "4.9e-324", "2.2250738585072011e-308", "1e22", "1e23", "0.3", "-7", "1E+0"};
    const std::string text = records(80, 9, [&](std::size_t r, std::size_t k) {
        return std::string(r % 5 == 0 ? " \n\t" : "") + std::string(values[(r * 9 + k) % values.size()]) + (k % 3 ? "" : "\r\n");
    });
    JsonValue v = both_ways(text);
    EXPECT_NE(v.as_records(), nullptr);
}

// A record whose text repeats the last one's from some number to its end (a
// face's colour over each of its vertices) reads as its own text does:
// whole repeats, tails of any length, repeats broken only by white space,
// zeros that settle, integers, and a repeat that ends the document. The
// repeats start past the records that make a run worth packing, so that a
// fault in taking them shows instead of falling back to the parser.
TEST(JsonRecords, RepeatedTailsReadAsTheirOwnText) {
    for (std::size_t width : {7, 9}) {
        SCOPED_TRACE(width);
        const std::string text = records(160, width, [](std::size_t r, std::size_t k) -> std::string {
            if (r < MIN_PACKED_RECORDS) return std::to_string(r) + "." + std::to_string(k + 1);
            if (r % 9 == 4) return std::to_string((r - 1) * 10 + k);  // the same record twice
            if (r % 9 == 3) return std::to_string(r * 10 + k);
            if (k < r % 5) return std::to_string(r) + "." + std::to_string(k + 1);
            if (r % 7 == 0) return k % 2 ? " 0.125" : "0.125";
            if (r % 11 == 0) return k == 5 ? "-1e-99999999999" : "7";
            return std::to_string(r / 3) + ".69921875";
        });
        both_ways(text);
        both_ways(text.substr(0, text.size() - 1) + ",[" + text.substr(text.rfind('[') + 1, std::string::npos));
    }
}

// The tree with every number of the meshes ("vertices" members) narrowed to
// 32 bits and widened again, as narrow records hold them.
JsonValue meshes_narrowed(const JsonValue &v, bool mesh = false) {
    if (mesh && v.kind() == Kind::Float) return JsonValue(static_cast<float>(v.raw_f64()));
    if (const Array *a = v.as_array()) {
        Array out;
        for (const JsonValue &e : *a) out.push_back(meshes_narrowed(e, mesh));
        return JsonValue(std::move(out));
    }
    if (const Object *o = v.as_object()) {
        Object out;
        for (const auto &[key, value] : *o) out.set(key, meshes_narrowed(value, mesh || key == "vertices"));
        return JsonValue(std::move(out));
    }
    return v;
}

// The packaged assets as the districts read them: identical text when written
// back (the meshes as 32-bit floats), and identical meshes and collision
// triangles.
TEST(JsonRecords, PackagedAssetsReadAlikePackedOrNot) {
    const std::filesystem::path assets = std::filesystem::path(VANDRELS_PACKAGE_DIR) / "Assets";
    for (std::string_view relative :
         {"Procedures/Assets/Waterpark/waterpark.json", "Procedures/Assets/Town/town.json",
          "Procedures/Assets/Town/civic.json", "Procedures/Assets/Town/marsh.json",
          "Procedures/Assets/Town/plan.json", "Procedures/Assets/Laboratory/sites.json"}) {
        SCOPED_TRACE(relative);
        auto tree = asset::read(assets, relative);
        auto packed = asset::read(assets, relative, asset::RECORD_MEMBERS);
        ASSERT_TRUE(tree) << tree.error();
        ASSERT_TRUE(packed) << packed.error();
        EXPECT_EQ(to_string(*packed), to_string(meshes_narrowed(*tree)));
        const JsonValue &vertices = (*packed)["vertices"];
        if (vertices.is_array()) {
            EXPECT_NE(vertices.as_records(), nullptr);
            auto a = asset::mesh((*tree)["vertices"], 0, 1000000, "mesh");
            auto b = asset::mesh(vertices, 0, 1000000, "mesh");
            ASSERT_TRUE(a) << a.error();
            ASSERT_TRUE(b) << b.error();
            EXPECT_EQ(*a, *b);
        }
        std::vector<double> ct, cp;
        EXPECT_EQ(read_f64_records((*tree)["collision"], 9, ct).has_value(),
                  read_f64_records((*packed)["collision"], 9, cp).has_value());
        EXPECT_EQ(ct, cp);
    }
}

}  // namespace
}  // namespace vandrels::json
