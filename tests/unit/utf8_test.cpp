/*
 * Pins how utf8::check describes the first malformed byte run and how utf8::lossy replaces such
 * runs. A run covers the bytes that still formed a valid prefix, so E2 82 41 counts 2 bad bytes
 * and leaves 41 as text for both functions. Text that ends in the middle of a character is
 * reported as incomplete instead.
 */
#include <gtest/gtest.h>

#include "utf8.h"

namespace vandrels {
namespace {

TEST(Utf8, DescribesTheFirstInvalidSequence) {
    struct Case {
        std::string bytes;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"plain", std::nullopt},
        {"Größe \xF0\x9F\x90\x9F", std::nullopt},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong lead
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // overlong 3-byte
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // surrogate
        {"x\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 1"},  // broken third byte
        {"\xF0\x9F\x90\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const Case &c : cases) EXPECT_EQ(utf8::check(c.bytes), c.error) << c.bytes;
}

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
    // The literals are split because a hex escape takes in every hex digit after it: "\xFFb" would
    // be one oversized escape, not FF followed by b.
    EXPECT_EQ(utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8::lossy("x\xE2\x82\x41"), "x\xEF\xBF\xBD" "A");
    EXPECT_EQ(utf8::lossy("end\xE2\x82"), "end\xEF\xBF\xBD");
    EXPECT_EQ(utf8::lossy("Größe"), "Größe");
}

}  // namespace
}  // namespace vandrels
