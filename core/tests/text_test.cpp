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

TEST(Utf8, TrimUnicodeWhitespace) {
  EXPECT_EQ(trim_unicode_whitespace("\t a b \n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\u00a0\u2003x\u3000\u205f"), "x");
  EXPECT_EQ(trim_unicode_whitespace("\u200bx"), "\u200bx");
  EXPECT_EQ(trim_unicode_whitespace(" \u00a0 "), "");
}

}  // namespace
}  // namespace orvane::text
