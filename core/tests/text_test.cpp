#include "orvane/text.hpp"

#include <gtest/gtest.h>

namespace orvane::text {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xf0\x9f\x8e\x89",
       true},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      {"\xe2\x82", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// One U+FFFD per maximal ill-formed subsequence (Unicode 15, table 3-8's practice).
TEST(Utf8, LossyConversion) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"", ""},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xf0\x9f\x8e\x89",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xf0\x9f\x8e\x89"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"a\x80z", "a\uFFFDz"},
      {"\xc3", "\uFFFD"},
      {"\xe2\x82z", "\uFFFDz"},                          // a cut-short sequence is one
      {"\xf0\x9f\x8e", "\uFFFD"},                        // however long its prefix
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong: no valid prefix
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xff\xfe", "\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    const std::string text = to_valid_utf8_lossy(c.bytes);
    EXPECT_EQ(text, c.text) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

TEST(Utf8, FirstCharsNeverCutsASequence) {
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\u65e5\u672c\u8a9e", 2), "\u65e5\u672c");
  EXPECT_EQ(first_chars("\U0001f389x", 1), "\U0001f389");
  EXPECT_EQ(first_chars("abc", 0), "");
}

TEST(Utf8, TrimUnicodeWhitespace) {
  EXPECT_EQ(trim_unicode_whitespace("\t a b \n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\u00a0\u2003x\u3000\u205f"), "x");
  EXPECT_EQ(trim_unicode_whitespace("\u200bx"), "\u200bx");
  EXPECT_EQ(trim_unicode_whitespace(" \u00a0 "), "");
}

TEST(Latin1, RoundTripsItsOwnRangeAndMarksTheRest) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9 \xff\x01"), "caf\u00e9 \u00ff\x01");
  EXPECT_EQ(utf8_to_latin1_lossy("caf\u00e9 \u00ff"), "caf\xe9 \xff");
  EXPECT_EQ(utf8_to_latin1_lossy("\u65e5\U0001f389 \u20ac"), "?? ?");
  EXPECT_EQ(utf8_to_latin1_lossy("a\xe2\x82z\xff"), "a?z?");
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  EXPECT_EQ(utf8_to_latin1_lossy(latin1_to_utf8(every_byte)), every_byte);
}

}  // namespace
}  // namespace orvane::text
