/*
 * Checks the JSON value model, the parser, the writer and the typed readers, mostly through tables
 * of input and exact expected output. Error cases compare the whole message with its line and
 * column, so a change of wording or of position fails here. Floating-point results are largely
 * compared by their bits, with std::from_chars as the reference for reading and the to_chars form
 * as the reference for writing. Several tests run the pieces in a circle, writing a value, parsing
 * the text and reading it back, so a fault in either half can show. Random inputs come from fixed
 * seeds, which makes each run repeat the same values.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "json/value.h"
#include "json/writer.h"

namespace vandrels::json {
namespace {

using namespace std::string_view_literals;

// A std::vector that grows moves its elements only if their move cannot throw, and otherwise
// copies them. Copies of a JsonValue are deep, so losing noexcept here would make growth clone
// whole subtrees.
static_assert(sizeof(JsonValue) <= 32);
static_assert(std::is_nothrow_move_constructible_v<JsonValue> && std::is_nothrow_move_assignable_v<JsonValue>);

// A failed parse is recorded and a null value returned, so the calling test runs on. EXPECT is
// used because the ASSERT macros return without a value and cannot stand in a function that
// returns one.
JsonValue parsed(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
    return r ? std::move(*r) : JsonValue();
}

// If the text is accepted after all, the result is an empty string, so the caller's comparison
// with the expected message fails as well and shows which case it was.
std::string parse_error(std::string_view text) {
    auto r = parse(text);
    EXPECT_FALSE(r) << "accepted: " << text;
    return r ? std::string() : r.error();
}

std::string f64_text(double v) {
    std::string s;
    append_f64(s, v);
    return s;
}

// --- Data model ------------------------------------------------------------------

TEST(JsonValue, IntegersAreUnsignedUnlessNegative) {
    // The sign of the value picks the kind, not the C++ type it came in: a signed 64-bit 3 is
    // stored as Unsigned, like a plain int 3. This is what lets 3 and 3u compare equal below.
    EXPECT_EQ(JsonValue(3).kind(), Kind::Unsigned);
    EXPECT_EQ(JsonValue(std::int64_t{3}).kind(), Kind::Unsigned);
    EXPECT_EQ(JsonValue(-3).kind(), Kind::Signed);
    EXPECT_EQ(JsonValue(3), JsonValue(3u));
    // The kind takes part in equality, so the integer 2 and the float 2.0 differ although they are
    // the same number.
    EXPECT_NE(JsonValue(2), JsonValue(2.0));
    // The integer accessors give nullopt rather than wrap or truncate: -1 has no unsigned form,
    // 2^64-1 exceeds the signed range, and 2.5 is not cut to 2. 2^63 is a power of two, so as a
    // double it is exact.
    EXPECT_EQ(JsonValue(-1).as_u64(), std::nullopt);
    EXPECT_EQ(JsonValue(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);
    EXPECT_EQ(JsonValue(std::uint64_t{1} << 63).as_f64(), 9223372036854775808.0);
    EXPECT_EQ(JsonValue(2.5).as_i64(), std::nullopt);
}

// JSON has no text for NaN or the infinities. Turning them into null on construction means that a
// stored Float is finite.
TEST(JsonValue, NonFiniteDoublesAreStoredAsNull) {
    EXPECT_TRUE(JsonValue(std::numeric_limits<double>::quiet_NaN()).is_null());
    EXPECT_TRUE(JsonValue(-std::numeric_limits<double>::infinity()).is_null());
    EXPECT_TRUE(JsonValue(std::numeric_limits<float>::infinity()).is_null());
    // A float is widened exactly, so the stored value is the double nearest to nothing but 0.34f
    // itself, which is not the same as the double 0.34.
    EXPECT_EQ(JsonValue(0.34f).raw_f64(), static_cast<double>(0.34f));
}

TEST(JsonValue, LookupsOfAbsentMembersAndElementsYieldNull) {
    JsonValue v = parsed(R"({"a":{"b":[1,2]},"s":"x"})");
    // Lookups chain without checks in between, because each miss yields a null that can be looked
    // into again. The misses tried here are an index one past the end, an absent key, a key asked
    // of a string and an index asked of an object.
    EXPECT_EQ(v["a"]["b"].at(1), JsonValue(2));
    EXPECT_TRUE(v["a"]["b"].at(2).is_null());
    EXPECT_TRUE(v["missing"]["deeper"].is_null());
    EXPECT_TRUE(v["s"]["x"].is_null());
    EXPECT_TRUE(v.at(0).is_null());
    // Addresses are compared: a miss hands out the one shared null and adds no member to the tree.
    EXPECT_EQ(&v["nope"], &JsonValue::null_ref());
}

TEST(JsonValue, CopiesAreDeepAndMovesLeaveNull) {
    JsonValue a = parsed(R"({"k":[1,"two",{"x":null}]})");
    JsonValue b = a;
    // The change is made three levels into the copy. If the two shared the array under "k", the
    // text of `a` would show the 4 too.
    b.as_object()->find("k")->as_array()->push_back(JsonValue(4));
    EXPECT_NE(a, b);
    EXPECT_EQ(to_string(a), R"({"k":[1,"two",{"x":null}]})");

    JsonValue c = std::move(b);
    EXPECT_TRUE(b.is_null());
    EXPECT_EQ(to_string(c), R"({"k":[1,"two",{"x":null},4]})");

    // Assigning a value its own element must not free the element first.
    JsonValue nested = parsed(R"([["inner",[1]]])");
    // The source lives inside the array that this assignment replaces, so its content has to be
    // taken out before the old content is destroyed. The plain self-assignment after it has the
    // same hazard, as clearing the target first would clear the source.
    nested = std::move((*nested.as_array())[0]);
    EXPECT_EQ(to_string(nested), R"(["inner",[1]])");
    nested = nested;
    EXPECT_EQ(to_string(nested), R"(["inner",[1]])");
}

TEST(JsonObject, KeepsKeysInUnsignedByteOrderAndSetReplaces) {
    // The order is by byte value: the empty key, then 'Z' (0x5a), 'a' (0x61) and the two-byte key
    // starting with 0xc3. Compared as signed char, 0xc3 would be negative and sort ahead of 'Z'.
    Object o;
    o.set("\xc3\xa9", JsonValue(1));  // "é"
    o.set("a", JsonValue(2));
    o.set("Z", JsonValue(3));
    o.set("", JsonValue(4));
    // Setting a key that is already there replaces its value, so five calls leave four members.
    o.set("a", JsonValue("again"));
    EXPECT_EQ(o.size(), 4u);
    EXPECT_EQ(to_string(JsonValue(o)), "{\"\":4,\"Z\":3,\"a\":\"again\",\"\xc3\xa9\":1}");
    EXPECT_TRUE(o.erase("Z"));
    EXPECT_FALSE(o.erase("Z"));
    EXPECT_EQ(o.find("Z"), nullptr);
    ASSERT_NE(o.find("a"), nullptr);
    EXPECT_EQ(*o.find("a"), JsonValue("again"));
}

TEST(JsonObject, FromMembersSortsAndKeepsTheLastOfEachKey) {
    // Members are handed over in document order with repeats. Order among equal keys matters while
    // sorting, since the last one given must win: "b" comes as 1, 3 and 6 and keeps 6, "a" comes
    // as 2 and 5 and keeps 5.
    std::vector<Object::Member> m;
    const std::pair<const char *, int> doc_order[] = {{"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"a", 5}, {"b", 6}};
    for (auto [k, v] : doc_order)
        m.emplace_back(k, JsonValue(v));
    EXPECT_EQ(to_string(JsonValue(Object::from_members(std::move(m)))), R"({"a":5,"b":6,"c":4})");
}

// --- Reading -------------------------------------------------------------------

TEST(JsonParse, NumberKinds) {
    // The form of the text decides the kind. A point or an exponent makes a Float even of a whole
    // number, and an integer falls back to Float only outside the 64-bit ranges:
    // 18446744073709551615 is 2^64-1 and stays Unsigned, one more does not. "-0" has no point, so
    // it becomes the unsigned 0 and loses its sign, while "-0.0" keeps it.
    struct Case {
        const char *text;
        Kind kind;
        const char *written;
    };
    // The written text is the shortest that reads back, not the text that was read: 4.9e-324 is
    // the smallest subnormal and comes out as 5e-324.
    const Case cases[] = {
        {"2", Kind::Unsigned, "2"},
        {"2.0", Kind::Float, "2.0"},
        {"2e0", Kind::Float, "2.0"},
        {"-3", Kind::Signed, "-3"},
        {"-0", Kind::Unsigned, "0"},
        {"-0.0", Kind::Float, "-0.0"},
        {"18446744073709551615", Kind::Unsigned, "18446744073709551615"},
        {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
        {"-9223372036854775808", Kind::Signed, "-9223372036854775808"},
        {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
        {"1e21", Kind::Float, "1e21"},
        {"1E+2", Kind::Float, "100.0"},
        {"1e-400", Kind::Float, "0.0"},
        {"-1e-400", Kind::Float, "-0.0"},
        {"4.9e-324", Kind::Float, "5e-324"},
        {"1.7976931348623157e308", Kind::Float, "1.7976931348623157e308"},
    };
    for (const Case &c : cases) {
        JsonValue v = parsed(c.text);
        EXPECT_EQ(v.kind(), c.kind) << c.text;
        EXPECT_EQ(to_string(v), c.written) << c.text;
    }
}

TEST(JsonParse, NumbersBeyondTheDoubleRangeAreRefused) {
    // The position is that of the number's first character, its minus sign included: in "[0,
    // -1.8e308]" the sign stands at column 5.
    EXPECT_EQ(parse_error("1e400"), "number out of range at line 1 column 1");
    EXPECT_EQ(parse_error("[0, -1.8e308]"), "number out of range at line 1 column 5");
    EXPECT_EQ(parse_error("[1e99999999999999999999]"), "number out of range at line 1 column 2");
    // The exponent is 2^31, one more than a 32-bit int holds. If it wrapped to a negative value,
    // the number would pass as a tiny one.
    EXPECT_EQ(parse_error("[0, 1e2147483648]"), "number out of range at line 1 column 5");
    // Leading zeros do not make an exponent large or small: after them it is 1000, which is out of
    // range by its value and not by its count of digits.
    EXPECT_EQ(parse_error("[-0.5E+000000000000000000001000]"), "number out of range at line 1 column 2");
}

// However many digits the exponent has, a number too small for a double is a
// zero of its sign; the rest of the document reads as usual around it.
constexpr std::string_view MESH[] = {"vertices"};

TEST(JsonParse, ExponentsOfAnySize) {
    // The exponents straddle the limits of a 32-bit int and go far beyond. With a zero mantissa
    // even a huge positive exponent gives zero, so the range fault must depend on the digits
    // before it as well as on the exponent.
    struct Case {
        const char *text, *written;
    };
    const Case cases[] = {
        {"1e-2147483647", "0.0"},
        {"1e-2147483648", "0.0"},
        {"-1e-2147483648", "-0.0"},
        {"0e2147483648", "0.0"},
        {"-0e99999999999999999999", "-0.0"},
        {"0.0e-9999999999", "0.0"},
        {"-12.5E-000000000000000000000000099999999999", "-0.0"},
        {"0.000e+99999999999", "0.0"},
        {R"([1e-99999999999,"1e-99999999999",{"k":-2e-99999999999},2.5e1])", R"([0.0,"1e-99999999999",{"k":-0.0},25.0])"},
    };
    for (const Case &c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(to_string(*v), c.written) << c.text;
    }
    // Faults after such a number are found where they are.
    EXPECT_EQ(parse_error("[1e-9999999999, x]"), "expected value at line 1 column 17");
    // The first number is a zero and is accepted in spite of its exponent; the second is not. It
    // starts at column 16: the zero fills columns 2 to 13, then come the comma and a space.
    EXPECT_EQ(parse_error("[0e9999999999, 1e9999999999]"), "number out of range at line 1 column 16");
    // A zero's number ends where the grammar says, not at the next letter or
    // point: the fault is the character after it, packed or not.
    const ParseOptions packed{.pack_records = true, .record_members = std::span<const std::string_view>(MESH)};
    // The zero starts at column 15 and its twenty exponent digits end at column 36, so the point
    // or the letter at 37 is the fault. The packing options must give the same message and column
    // as the plain parse.
    for (const char *text : {R"({"vertices":[[0e99999999999999999999.5,0,0,0,0,0,0]]})",
                             R"({"vertices":[[0e99999999999999999999x,0,0,0,0,0,0]]})"}) {
        EXPECT_EQ(parse_error(text), "expected ',' or ']' at line 1 column 37") << text;
        auto p = parse(text, packed);
        ASSERT_FALSE(p) << text;
        EXPECT_EQ(p.error(), "expected ',' or ']' at line 1 column 37") << text;
    }
}

TEST(JsonParse, DoublesAreCorrectlyRounded) {
    // Cases where a fast conversion lands one unit off, then a random set of
    // 17-digit decimals; every one must equal the correctly rounded reading.
    std::vector<std::string> texts = {
        "0.1",
        "0.30000000000000004",
        "2.2250738585072011e-308",
        "2.2250738585072014e-308",
        "9007199254740993.0",
        "1.00000000000000011102230246251565404236316680908203125",
        "0.1000000000000000055511151231257827021181583404541015625",
        "7.2057594037927933e16",
        "8.98846567431158e307",
        "1.448997445238699e15",
        "-6.9294956446009195e15",
    };
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        // The sum lies between 10^16 and 10^17-1, so there are exactly 17 digits and the first is
        // not zero. With the exponent from -30 to 29, "12345678901234567" can become
        // "1.2345678901234567e5".
        std::uint64_t digits = 10000000000000000ULL + rng() % 90000000000000000ULL;
        int exp = static_cast<int>(rng() % 60) - 30;
        std::string d = std::to_string(digits);
        texts.push_back((i % 2 ? "-" : "") + d.substr(0, 1) + "." + d.substr(1) + "e" + std::to_string(exp));
    }
    // Short numbers, which the reader takes from the parser's own conversion
    // when that is exact: every digit count, point position and exponent
    // near the edge of that, alone and inside a longer text.
    for (int i = 0; i < 6000; ++i) {
        const int count = 1 + static_cast<int>(rng() % 16);
        std::string d;
        for (int k = 0; k < count; ++k) d += static_cast<char>('0' + rng() % 10);
        // JSON refuses a leading zero before further digits, so it is replaced by a digit from 1
        // to 9. A lone "0" is left as it is.
        if (d.size() > 1 && d[0] == '0') d[0] = '1' + static_cast<char>(rng() % 9);
        // Zero means that no digit would stand before the point, which JSON does not allow, so
        // ".0" is appended instead: "1234" gives "12.34" for 2 and "1234.0" for 0. Every text thus
        // has a point, which the check for Kind::Float further down relies on.
        const std::size_t point = rng() % d.size();
        std::string t = (i % 3 ? "" : "-") + (point ? d.substr(0, point) + "." + d.substr(point) : d + ".0");
        if (i % 2) t += "e" + std::to_string(static_cast<int>(rng() % 56) - 28);
        texts.push_back(t);
    }
    // Each number is read here with more text after it and in the next loop as the whole document,
    // where the input ends right behind its last digit. Bits are compared because == would take
    // -0.0 for 0.0.
    for (const std::string &t : texts) {
        double expected = 0;
        std::from_chars(t.data(), t.data() + t.size(), expected);
        auto inside = parse("[" + t + ",0.5,0.25,0.125,0.0625,0.03125,0.015625]");
        ASSERT_TRUE(inside) << t;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(inside->at(0).raw_f64()), std::bit_cast<std::uint64_t>(expected)) << t;
    }
    for (const std::string &t : texts) {
        double expected = 0;
        std::from_chars(t.data(), t.data() + t.size(), expected);
        JsonValue v = parsed(t);
        ASSERT_EQ(v.kind(), Kind::Float) << t;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v.raw_f64()), std::bit_cast<std::uint64_t>(expected)) << t;
    }
}

// The short readers of host answers either refuse a text, leaving it to
// parse, or read exactly what parse and the typed readers read.
TEST(JsonPlain, ReadsAsTheReaderOrRefuses) {
    struct Case {
        std::string_view text;
        bool plain;  // must be taken by the short reader
    };
    // A false entry does not demand a refusal. It only drops the demand that the text be taken,
    // and if it is taken all the same the result still has to agree with parse.
    const Case numbers[] = {
        {"0", true}, {"-0", true}, {"-0.0", true}, {"1.5", true}, {" \t12\r\n", true}, {"1e5", true},
        {"1E+5", true}, {"-2.5e-3", true}, {"0e7", true}, {"0.1", true}, {"4.9e-324", true},
        {"18446744073709551615", true}, {"-9223372036854775809", true}, {"123456789012345678901234567890", true},
        {"0.30000000000000004", true}, {"1e-400", false}, {"", false}, {"-", false}, {"01", false},
        {"-01", false}, {"1.", false}, {"1.e3", false}, {".5", false}, {"-.5", false}, {"+1", false},
        {"inf", false}, {"-inf", false}, {"nan", false}, {"1e", false}, {"1e+", false}, {"0x10", false},
        {"1e400", false}, {"1 2", false}, {"\"1\"", false}, {"null", false}, {"\f1", false}, {"[1]", false}};
    for (const Case &c : numbers) {
        auto got = plain_number(c.text);
        if (c.plain) {
            EXPECT_TRUE(got) << c.text;
        }
        // A refusal is an allowed answer. For a text that was taken, parse must accept it too, so
        // taking "01", "inf" or a number after a form feed would fail at the ASSERT below.
        if (!got) continue;
        auto want = parse(c.text);
        ASSERT_TRUE(want) << c.text;
        // Comparing bits pins the sign of zero: parse makes "-0" an integer, so it must come out
        // as +0.0 here, while "-0.0" must stay negative.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want->as_f64())) << c.text;
    }
    const Case arrays[] = {{"[1,-0,2.5e-3]", true}, {" [ 0.6 ,\t0.8 ,\n0 ] ", true}, {"[1,2]", false},
                           {"[1,2,3,4]", false}, {"[1,2,3,]", false}, {"[1;2;3]", false}, {"[01,2,3]", false},
                           {"[1,2,3]x", false}, {"[1,2,3", false}, {"1,2,3", false}, {"[1,2,[3]]", false}};
    for (const Case &c : arrays) {
        // The sevens mark the destination as untouched. In "[1,2,[3]]" two good numbers come
        // before the fault, so a reader that stored each number as it went would have overwritten
        // the first seven by then.
        double got[3] = {7, 7, 7};
        const bool taken = plain_f64_array(c.text, got);
        if (c.plain) {
            EXPECT_TRUE(taken) << c.text;
        }
        if (!taken) {
            EXPECT_EQ(got[0], 7) << c.text;  // left as it was
            continue;
        }
        auto want = parse(c.text);
        ASSERT_TRUE(want) << c.text;
        double read[3];
        ASSERT_TRUE(read_f64_array(*want, 3, read)) << c.text;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(read[i])) << c.text;
    }
}

TEST(JsonParse, StringEscapes) {
    struct Case {
        const char *text;
        // A string_view carries its length, which the case with an embedded NUL needs: "\0x"sv is
        // two characters, while a const char pointer would end at the first.
        std::string_view value;
    };
    const Case cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\u0000x")", "\0x"sv},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
    };
    for (const Case &c : cases) {
        JsonValue v = parsed(c.text);
        ASSERT_TRUE(v.is_string()) << c.text;
        EXPECT_EQ(*v.as_string(), c.value) << c.text;
    }
    // Keys are read the same way.
    EXPECT_EQ(to_string(parsed(R"({"\u00e9\n":1})")), "{\"\xc3\xa9\\n\":1}");
}

TEST(JsonParse, LaterDuplicateKeyWins) {
    EXPECT_EQ(to_string(parsed(R"({"b":1,"a":2,"b":{"x":3}})")), R"({"a":2,"b":{"x":3}})");
    EXPECT_EQ(to_string(parsed(R"({"a":1,"a":2,"a":3})")), R"({"a":3})");
}

TEST(JsonParse, NestingUpTo128IsAllowed) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nested(128)));
    // The fault is told at the bracket that goes one too deep, before the rest of the text is
    // looked at, so the column equals the depth.
    EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");

    // Objects and arrays count towards one limit, and the number inside does not: 128 objects
    // pass, and one array around them makes 129.
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += R"({"a":)";
    objects += "1" + std::string(128, '}');
    EXPECT_TRUE(parse(objects));
    EXPECT_FALSE(parse("[" + objects + "]"));
}

TEST(JsonParse, ErrorsNameTheFaultAndWhereItIs) {
    struct Case {
        std::string text;
        const char *error;
    };
    const Case cases[] = {
        {"", "unexpected end of input at line 1 column 1"},
        {"  \n ", "unexpected end of input at line 2 column 2"},
        {"[1, 2", "unexpected end of input at line 1 column 6"},
        {"{\n\"a\":1\n", "unexpected end of input at line 3 column 1"},
        {"\"abc", "unexpected end of input at line 1 column 5"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"01", "trailing characters at line 1 column 2"},
        {"{}\n\n  }", "trailing characters at line 3 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,]", "expected value at line 1 column 4"},
        {"[1,\r\n x]", "expected value at line 2 column 2"},
        {"NaN", "expected value at line 1 column 1"},
        {"[Infinity]", "expected value at line 1 column 2"},
        {"/* note */ 1", "expected value at line 1 column 1"},
        {"{\n  \"a\": [1, 2],\n  \"b\": tru\n}", "invalid literal at line 3 column 8"},
        {"[nul]", "invalid literal at line 1 column 2"},
        {"[1 2]", "expected ',' or ']' at line 1 column 4"},
        {"{\"a\" 1}", "expected ':' at line 1 column 6"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"{\"a\":1,}", "expected object key at line 1 column 8"},
        {"{1:2}", "expected object key at line 1 column 2"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at line 1 column 8"},
        {"[-]", "invalid number at line 1 column 3"},
        {"1.e3", "invalid number at line 1 column 3"},
        {"\"a\tb\"", "control character in string at line 1 column 3"},
        {"\"a\\qb\"", "invalid escape in string at line 1 column 4"},
        {"\"\\u12g4\"", "invalid unicode escape in string at line 1 column 6"},
        {"\"\\ud800\"", "lone surrogate in string at line 1 column 8"},
        {"\"\\udc00\"", "lone surrogate in string at line 1 column 8"},
        {"[\"ok\",\n\"\xff\"]", "invalid utf-8 in string at line 2 column 2"},
        {"\"\xc3\x28\"", "invalid utf-8 in string at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid utf-8 in string at line 1 column 2"},  // an encoded surrogate
        {"{\"\xc0\xaf\":1}", "invalid utf-8 in string at line 1 column 3"},     // an overlong '/'
    };
    for (const Case &c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// --- Writing -------------------------------------------------------------------

TEST(JsonWrite, FloatLayout) {
    struct Case {
        double value;
        const char *text;
    };
    // Plain whole values get ".0", since without it they would read back as integers. The exponent
    // form needs no point, because the exponent alone makes the reader choose Float.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {2.0, "2.0"},
        {-2.5, "-2.5"},
        {0.25, "0.25"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {static_cast<double>(0.34f), "0.3400000035762787"},
        // Up to 16 digits before the point stay plain.
        {1e15, "1000000000000000.0"},
        {1e15 + 0.5, "1000000000000000.5"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e21, "1e21"},
        {-1.2345678901234568e20, "-1.2345678901234568e20"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        // Down to four zeros after the point stay plain.
        {0.001234, "0.001234"},
        {1e-4, "0.0001"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {-1.2345e-5, "-0.000012345"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case &c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

TEST(JsonWrite, FloatsReadBackExactly) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bits reach every exponent, subnormals included, which random decimal values would
        // hardly do. Patterns that are NaN or infinite are skipped, as they are written as null
        // and cannot come back.
        double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d)) continue;
        // Also values around the layout's boundaries.
        if (i % 3 == 0) d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 140) - 100);
        // Here `d` may be a 53-bit whole number scaled by 2^-100 to 2^39, so it spans both the
        // plain and the exponent layout.
        std::string text = f64_text(d);
        auto back = parse(text);
        ASSERT_TRUE(back) << text;
        // The kind is checked as well as the bits: a whole value written without a point or an
        // exponent would come back as an integer.
        ASSERT_EQ(back->kind(), Kind::Float) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back->raw_f64()), std::bit_cast<std::uint64_t>(d)) << text;
    }
}

TEST(JsonWrite, StringEscapes) {
    // The second part is built with an explicit length of 8, because its first byte is NUL and a
    // plain C string would end there.
    std::string raw = std::string("q\" b\\ s/ del\x7f \xc3\xa9 ") + std::string("\0\x01\x1f\b\f\n\r\t", 8);
    std::string out;
    append_string(out, raw);
    EXPECT_EQ(out, "\"q\\\" b\\\\ s/ del\x7f \xc3\xa9 \\u0000\\u0001\\u001f\\b\\f\\n\\r\\t\"");
    EXPECT_EQ(*parsed(out).as_string(), raw);
}

TEST(JsonWrite, CompactRoundTrip) {
    // These texts are already in the writer's own form, with sorted keys, no white space and
    // shortest numbers, so they must come back byte for byte. The spaced text below is not, and
    // its keys come out reordered.
    const char *texts[] = {
        R"({"a":[1,-2,3.5,true,false,null],"b":{"":"","c":"\n"},"d":[]})",
        R"([[],{},[[]],"\u001b",0.0,-0.0,1e-7,18446744073709551615])",
        "\"\xe2\x82\xac/\"",
    };
    for (const char *t : texts) EXPECT_EQ(to_string(parsed(t)), t);
    EXPECT_EQ(to_string(parsed(" {\n \"b\" : [ 1 , 2 ] ,\t\"a\" : { } }\r\n")), R"({"a":{},"b":[1,2]})");
}

TEST(JsonWriter, StreamsWithCommasAndNesting) {
    std::string out;
    // The writer appends to `out` and places the commas itself. The calls chain, and a key is
    // followed by exactly one value, which may be a whole nested array or object.
    JsonWriter w(out);
    const float rec[] = {1.0f, 0.34f, -2.0f, 3.0f, 4.0f, 5.0f};
    const double three[] = {1.0, std::numeric_limits<double>::infinity(), 1e21};
    w.begin_object();
    w.key("a").begin_array().u64(1).i64(-2).f64(2.0).f32(0.5f).string("s").null().boolean(true).end_array();
    w.key("b").begin_object().end_object();
    w.key("c").f64_array(three);
    // Six floats at width 3 make two inner arrays. They are widened to double before writing,
    // hence 0.3400000035762787; the short form of the records writer gives 0.34 instead.
    w.key("d").f32_records(rec, 3);
    // Empty input still has to write "[]", as a value left out would break the commas around it.
    // The "f" member that follows checks that the comma state survives the nested ends.
    w.key("e").begin_array().f32_records({}, 3).f32_array({}).value(parsed(R"({"x":[1]})")).end_array();
    w.key("f").i64(5);
    w.end_object();
    EXPECT_EQ(out, R"({"a":[1,-2,2.0,0.5,"s",null,true],"b":{},"c":[1.0,null,1e21],)"
                   R"("d":[[1.0,0.3400000035762787,-2.0],[3.0,4.0,5.0]],"e":[[],[],{"x":[1]}],"f":5})");
    EXPECT_TRUE(parse(out));
}

// --- Typed readers ----------------------------------------------------------------

TEST(JsonTyped, MismatchTexts) {
    double d3[3];
    std::vector<float> f;
    struct Case {
        std::string got;
        const char *want;
    };
    // Gives "ok" for a read that succeeds, so an unexpected success appears in the comparison as a
    // wrong text and error() is asked only of a failure.
    auto err = [](const auto &r) { return r ? std::string("ok") : r.error(); };
    const Case cases[] = {
        {err(read_f64(parsed(R"("x")"))), "invalid type: string, expected a number"},
        {err(read_f64(JsonValue())), "invalid type: null, expected a number"},
        {err(read_f32(parsed("[1]"))), "invalid type: array, expected a number"},
        {err(read_f64_array(parsed("[1,2]"), 3, d3)), "invalid length 2, expected an array of length 3"},
        {err(read_f64_array(parsed("[1,2,3,4]"), 3, d3)), "invalid length 4, expected an array of length 3"},
        {err(read_f64_array(parsed(R"("x")"), 3, d3)), "invalid type: string, expected an array"},
        {err(read_f64_array(parsed(R"({"x":1})"), 3, d3)), "invalid type: object, expected an array"},
        {err(read_f64_array(parsed("2.5"), 3, d3)), "invalid type: floating point, expected an array"},
        {err(read_f64_array(parsed(R"([1,"2",3])"), 3, d3)), "invalid type: string, expected a number"},
        {err(read_f64_array(parsed("[1,true,3]"), 3, d3)), "invalid type: boolean, expected a number"},
        {err(read_f32_records(parsed("7"), 3, f)), "invalid type: integer, expected an array"},
        {err(read_f32_records(parsed("[[1,2,3],[4,5]]"), 3, f)), "invalid length 2, expected an array of length 3"},
        {err(read_f32_records(parsed("[[1,2,3],4]"), 3, f)), "invalid type: integer, expected an array"},
        {err(read_f32_records(parsed("[[1,2,3],[4,[5],6]]"), 3, f)), "invalid type: array, expected a number"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
    // All the record cases share `f`, and some fail only in their second record, after a good
    // first one. An empty vector at the end shows that none of them left partial output behind.
    EXPECT_TRUE(f.empty());
}

TEST(JsonTyped, ReadsNumbersOfEveryKind) {
    EXPECT_EQ(*read_f64(parsed("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(*read_f64(parsed("-3")), -3.0);
    // The text goes to a double and is then narrowed, and must still land on the same float as the
    // literal 0.34f.
    EXPECT_EQ(*read_f32(parsed("0.34")), 0.34f);
    EXPECT_TRUE(std::isinf(*read_f32(parsed("1e39"))));  // finiteness is the caller's check

    double d[3] = {9, 9, 9};
    ASSERT_TRUE(read_f64_array(parsed("[1,-2,0.5]"), 3, d));
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], -2.0);
    EXPECT_EQ(d[2], 0.5);
    // A failed read leaves the destination alone.
    EXPECT_FALSE(read_f64_array(parsed(R"([7,8,"x"])"), 3, d));
    EXPECT_EQ(d[0], 1.0);
}

TEST(JsonTyped, RecordsAppendOnlyOnSuccess) {
    std::vector<float> f = {42.0f};
    ASSERT_TRUE(read_f32_records(parsed("[[1,2,3],[4,5,6.5]]"), 3, f));
    EXPECT_EQ(f, (std::vector<float>{42, 1, 2, 3, 4, 5, 6.5f}));
    // The first record is good and the second too short. The size must stay at 7, so nothing of
    // [7,8,9] may remain after the failure.
    EXPECT_FALSE(read_f32_records(parsed("[[7,8,9],[1,2]]"), 3, f));
    EXPECT_EQ(f.size(), 7u);
    // An empty array has no record of the wrong width, so it succeeds and appends nothing.
    ASSERT_TRUE(read_f32_records(parsed("[]"), 3, f));
    EXPECT_EQ(f.size(), 7u);

    std::vector<double> d;
    ASSERT_TRUE(read_f64_records(parsed("[[0.1,2],[3,-4]]"), 2, d));
    EXPECT_EQ(d, (std::vector<double>{0.1, 2, 3, -4}));
    EXPECT_FALSE(read_f64_records(parsed("[[0.1,2],[3,null]]"), 2, d));
    EXPECT_EQ(d.size(), 4u);
}

}  // namespace
}  // namespace vandrels::json

namespace vandrels::json {
namespace {

// Authored 32-bit values travel in their shortest text and come back as the
// same floats through the double reader and the narrowing of the typed
// reader; odd values (signed zero, subnormals, the extremes) too.
TEST(JsonShortFloats, RecordsComeBackAsTheSameFloats) {
    std::vector<float> values = {0.34f, -0.0f, 0.0f, 1.0f, 1e16f, 1e-40f, -3.4028235e38f, 1.17549435e-38f, 123.456f, -7.0f};
    std::uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform.
        // Each state is taken as the bits of a float, which covers both signs and all exponents;
        // infinities and NaN are dropped, having no number text.
        state = state * 1664525u + 1013904223u;
        std::uint32_t bits = state;
        float f;
        std::memcpy(&f, &bits, 4);
        if (std::isfinite(f)) values.push_back(f);
    }
    while (values.size() % 7) values.push_back(1.5f);
    std::string text;
    // The padding above makes the count a multiple of 7, so the values split into whole records
    // with none left over.
    JsonWriter(text).f32_records_short(values, 7);
    auto doc = parse(text);
    ASSERT_TRUE(doc) << doc.error();
    std::vector<float> back;
    ASSERT_TRUE(read_f32_records(*doc, 7, back));
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Compared as integers, since == on floats would not notice a lost sign of zero.
        std::uint32_t a, b;
        std::memcpy(&a, &values[i], 4);
        std::memcpy(&b, &back[i], 4);
        ASSERT_EQ(a, b) << i << ": " << values[i];
    }
    std::string small;
    JsonWriter(small).f32_records_short(std::vector<float>{0.34f, -0.0f, 2.0f}, 3);
    // The short form drops the point of a whole number, so 2.0f is written as "2". Negative zero
    // has to keep it, because "-0" reads as the unsigned integer 0 and the sign would be gone.
    EXPECT_EQ(small, "[[0.34,-0.0,2]]");
    std::string none;
    JsonWriter(none).f32_records_short(std::vector<float>{}, 7);
    EXPECT_EQ(none, "[]");
}

}  // namespace
}  // namespace vandrels::json

namespace vandrels::json {
namespace {

// Over doubles of every magnitude: the text reads back exactly, is plain
// exactly when 1e-5 ≤ |v| < 1e16, and its exponent has no '+' and no
// leading zero.
TEST(JsonFloatLayout, HoldsForEveryMagnitude) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, 8);
        if (!std::isfinite(v)) continue;
        // Every second value is a whole number below 100000 scaled by 2^-40 to 2^39. Random bits
        // seldom fall in the range written without an exponent, so this gives that layout its
        // share, zero included.
        if (i % 2) v = std::ldexp(static_cast<double>(rng() % 100000), static_cast<int>(rng() % 80) - 40);
        std::string s;
        append_f64(s, v);
        double back = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
        // Reaching the end matters as much as the value, as from_chars stops quietly at the first
        // character that it cannot use.
        ASSERT_TRUE(ec == std::errc() && end == s.data() + s.size()) << s;
        ASSERT_EQ(std::memcmp(&back, &v, 8), 0) << s;
        const auto e = s.find('e');
        const double a = std::fabs(v);
        const bool plain = v == 0 || (a >= 1e-5 && a < 1e16);
        ASSERT_EQ(e == std::string::npos, plain) << s;
        if (e == std::string::npos) {
            ASSERT_NE(s.find('.'), std::string::npos) << s;
        } else {
            ASSERT_NE(s[e + 1], '+') << s;
            // Finds the first exponent digit by stepping over a minus sign: in "1e-6" the 'e' is
            // at 1 and the '-' at 2, so d is 3.
            std::size_t d = e + 1 + (s[e + 1] == '-');
            ASSERT_NE(s[d], '0') << s;
        }
    }
}

// The writer's own shortest digits give the text that the standard
// library's shortest form gives, byte for byte: over the special cases of
// both widths and over random 32-bit values widened (what the per-frame hooks
// write) and random doubles.
TEST(JsonFloatLayout, OwnDigitsMatchTheStandardLibrary) {
    // An ASSERT inside the lambda leaves only the lambda, so the loops go on and can report
    // further values. The bits are printed because two different doubles may look alike in a
    // message.
    auto check = [](double v) {
        std::string s;
        append_f64(s, v);
        ASSERT_EQ(s, f64_text_by_to_chars(v)) << std::bit_cast<std::uint64_t>(v);
    };
    using f32 = std::numeric_limits<float>;
    using f64 = std::numeric_limits<double>;
    std::vector<double> special = {0.0, -0.0, f64::min(), f64::denorm_min(), f64::max(), f64::lowest(),
                                   f32::min(), f32::denorm_min(), f32::max(), f32::lowest(), f64::epsilon(),
                                   std::nextafter(f64::min(), 0.0), 9007199254740992.0, 9007199254740993.0,
                                   // Shortest forms where two candidates tie.
                                   5e-324, 1e23, 8.41e21, 5.0e-310, 2.0e-323, 9.5e-322};
    // The range overshoots on purpose: 10^-325 underflows to 0 and 10^309 is infinite, so the ends
    // are checked too. The neighbours on both sides of each power are where the number of digits
    // or the exponent changes.
    for (int k = -325; k <= 309; ++k) {
        const double p = std::pow(10.0, k);
        special.insert(special.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, f64::infinity())});
        // The same power as a float, with its neighbours, widened again. For most of these
        // exponents it is already 0 or infinite, which the check takes like any other value.
        const float q = static_cast<float>(p);
        special.insert(special.end(), {static_cast<double>(q), static_cast<double>(std::nextafter(q, 0.0f)),
                                       static_cast<double>(std::nextafter(q, f32::infinity()))});
    }
    for (std::uint32_t bits = 1; bits < 256; ++bits) special.push_back(std::bit_cast<float>(bits));  // subnormals
    for (double v : special) {
        check(v);
        check(-v);
    }
    std::mt19937_64 rng(20);
    for (int i = 0; i < 400000; ++i) {
        // One draw feeds three checks: its low 32 bits as a float, all 64 as a double, and a whole
        // number below 10^8 times a power of ten. The top six bits, 0 to 63, less 40 give that
        // power, from -40 to 23.
        const std::uint64_t r = rng();
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(r));
        if (std::isfinite(f)) check(static_cast<double>(f));
        const double d = std::bit_cast<double>(r);
        if (std::isfinite(d)) check(d);
        // Small whole numbers and short decimals, where the layout switches.
        check(static_cast<double>(r % 100000000) * std::pow(10.0, static_cast<int>(r >> 58) - 40));
    }
}

// Skipped members are left out of the tree, at the depth asked for only;
// around them the text reads, and fails, as without skipping.
TEST(JsonParse, SkippedMembersAreLeftOut) {
    constexpr std::array<std::string_view, 2> unused = {"solids", "vertices"};
    // The string "b]" holds a bracket that must not close the skipped array. "vertices" occurs at
    // three depths and once with a plain number as its value, so the two calls below can tell the
    // depths apart.
    const std::string text = R"({"nodes":{"vertices":[1,2]},"sites":[{"center":[1,2,3],"solids":[{"a":"b]"}],)"
                             R"("vertices":[[1,2,3,4,5,6,7]],"w":1e-99999999999},{"vertices":7}],"vertices":[]})";
    auto any = parse(text, ParseOptions{.skip_members = unused});
    ASSERT_TRUE(any) << any.error();
    EXPECT_EQ(to_string(*any), R"({"nodes":{},"sites":[{"center":[1,2,3],"w":0.0},{}]})");
    // Depth counts the objects and arrays around a member: those of the root are at 1, those of
    // "nodes" at 2, and those of the objects in "sites" at 3. Only the last are skipped here, so
    // the other two "vertices" stay.
    auto deep = parse(text, ParseOptions{.skip_members = unused, .skip_depth = 3});
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(to_string(*deep), R"({"nodes":{"vertices":[1,2]},"sites":[{"center":[1,2,3],"w":0.0},{}],"vertices":[]})");
    // Inside a skipped array only strings and brackets are followed.
    auto lax = parse(R"({"vertices":[[1,2],[3 4]]})", ParseOptions{.skip_members = unused});
    // The skipped array contains "[3 4]", which parse refuses elsewhere. Its grammar goes
    // unchecked, so a success with skip_members does not show that the whole text is well formed.
    ASSERT_TRUE(lax) << lax.error();
    EXPECT_EQ(to_string(*lax), "{}");
    for (std::string_view bad : {"{\"vertices\":[1,\n2,\"]\"],\n\"b\":[1 2]}", R"({"vertices":[[1,2],[3,4)",
                                 R"({"vertices":["a]"], x})", R"({"vertices":tru})", R"({"vertices":1e400})",
                                 R"({"vertices":"\x"})", R"({"vertices":[1]]})"}) {
        auto plain = parse(bad), skipping = parse(bad, ParseOptions{.skip_members = unused});
        ASSERT_FALSE(plain) << bad;
        ASSERT_FALSE(skipping) << bad;
        EXPECT_EQ(skipping.error(), plain.error()) << bad;
    }
}

}  // namespace
}  // namespace vandrels::json
