// Small UTF-8 helpers shared by the parsers: validation, decoding and Unicode white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {

bool is_valid_utf8(std::string_view bytes);

// Any bytes as valid UTF-8: each maximal ill-formed subsequence becomes one U+FFFD, the
// Unicode standard's recommended practice (what browsers do).
std::string to_valid_utf8_lossy(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 (all of it when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// The Unicode White_Space property (so also U+00A0 and U+3000, but not U+200B).
bool is_unicode_whitespace(char32_t c);

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// ISO 8859-1 text (each byte its own code point) as UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

// UTF-8 as ISO 8859-1: each character above U+00FF (and each ill-formed sequence) becomes "?".
std::string utf8_to_latin1_lossy(std::string_view utf8);

// ASCII A-Z to a-z, every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Whether `text` begins with `prefix` when ASCII letters are compared without their case;
// `prefix` is in small letters.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace orvane::text
