#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vec3.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vandrels {
namespace {

TEST(Vector, ReadsThreeNumbers) {
    EXPECT_EQ(*vector(*json::parse("[1, 2, 3]")), (Vec3{1, 2, 3}));
    EXPECT_EQ(*vector(*json::parse("[-1, 0.5, 1e3]")), (Vec3{-1, 0.5, 1000}));
}

TEST(Vector, RefusesOtherShapesWithTheReadersWords) {
    struct Case {
        const char *json;
        const char *mentions;
    };
    const Case cases[] = {
        {"[1, 2]", "length"}, {"[1, 2, 3, 4]", "length"}, {R"({"x": 1})", "type"},
        {R"("1,2,3")", "type"}, {R"([1, "2", 3])", "type"}, {"null", "type"},
    };
    for (const Case &c : cases) {
        auto r = vector(*json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_TRUE(r.error().starts_with("audio vector: ")) << r.error();
        EXPECT_NE(r.error().find(c.mentions), std::string::npos) << r.error();
    }
    // A non-finite double never survives into a value: it is stored as null,
    // so it fails as a wrong type rather than as a number.
    json::Array a{json::JsonValue(1.0), json::JsonValue(std::numeric_limits<double>::infinity()), json::JsonValue(3.0)};
    auto r = vector(json::JsonValue(a));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("audio vector: ")) << r.error();
}

TEST(Vector, Operations) {
    // By the reciprocal, not by division: 3·(1/5) is one unit above 0.6.
    EXPECT_EQ(unit({3, 4, 0}), (Vec3{3 * (1 / 5.0), 4 * (1 / 5.0), 0.0}));
    EXPECT_NE(unit({3, 4, 0}).x, 3 / 5.0);
    EXPECT_EQ(unit({1e-11, 0, 0}), (Vec3{0, 0, 0}));
    EXPECT_EQ(unit({1e-10, 0, 0}), (Vec3{0, 0, 0}));
    EXPECT_EQ(unit({std::nan(""), 0, 0}), (Vec3{0, 0, 0}));
    EXPECT_EQ(dot({1, 2, 3}, {4, 5, 6}), 32.0);
    EXPECT_EQ(length({2, 3, 6}), 7.0);
    EXPECT_EQ(sub(add({1, 2, 3}, {1, 1, 1}), {2, 3, 4}), (Vec3{0, 0, 0}));
    EXPECT_EQ(mul({1, 2, 3}, 2), (Vec3{2, 4, 6}));
    EXPECT_EQ(json::to_string(to_json({1, 0.5, std::numeric_limits<double>::infinity()})), "[1.0,0.5,null]");
}

}  // namespace
}  // namespace vandrels
