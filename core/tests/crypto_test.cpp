/*
 * Checks the crypto helpers against fixed answers. SHA-256 is tested on two known inputs. Base64
 * is tested in its padded and URL-safe forms on short cases and on one input of several megabytes.
 */
#include "orvane/crypto.hpp"

#include <gtest/gtest.h>

namespace orvane::crypto {
namespace {

// Views the characters of `text` as unsigned bytes without copying, so the view is only valid
// while `text` is.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Lowercase hex, high nibble first, two digits per byte: 0xab becomes "ab" and 0x05 becomes "05".
std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 4648 section 10, plus the two characters where the alphabets differ.
TEST(Base64, StandardAndUrlSafe) {
  struct Case {
    std::string_view bytes, padded, url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string_view("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64(bytes_of(c.bytes)), c.padded) << c.bytes;
    EXPECT_EQ(base64url(bytes_of(c.bytes)), c.url) << c.bytes;
  }
}

// 1,500,000 copies of "foo" fill whole 3-byte groups, each encoding to "Zm9v". The single trailing
// "f" leaves one byte over, which gives "Zg==" with two padding characters. Any break or restart
// inside the long encoding would show as a mismatch.
TEST(Base64, LargeInputIsOneContinuousEncoding) {
  std::string input;
  for (int i = 0; i < 1'500'000; ++i) input += "foo";
  input += "f";
  std::string expected;
  for (int i = 0; i < 1'500'000; ++i) expected += "Zm9v";
  expected += "Zg==";
  EXPECT_EQ(base64(bytes_of(input)), expected);
}

}  // namespace
}  // namespace orvane::crypto
