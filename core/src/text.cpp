/*
 * Checks, repairs and converts UTF-8 byte strings, and trims and compares text. well_formed_prefix
 * is the shared step. From a position it measures how many bytes fit one well-formed sequence.
 * Validation, lossy repair, character counting and Latin-1 conversion all advance by what it
 * reports, so a malformed run is one unit in each of them. decode_utf8 builds a code point from
 * the lead byte and the length only, so its callers either validate first or take whatever the
 * continuation bits give.
 */
#include "orvane/text.hpp"

#include <algorithm>
#include <cstdint>

namespace orvane::text {

namespace {

// Length of the sequence starting with `lead`, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin longer spellings of ASCII code
  // points.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 upward all land here.
  return 0;
}

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The range the second byte of a sequence must fall in, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
bool valid_second_byte(unsigned char lead, unsigned char second) {
  // Only these four lead bytes narrow their second byte. Every other valid lead accepts any
  // continuation byte there.
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

struct Prefix {
  std::size_t length;  // of the sequence the lead byte starts; 0 when it starts none
  std::size_t taken;   // bytes from the lead on that fit that sequence
  // A lead of 0xE2 followed by one fitting byte at the end of the text gives length 3, taken 2,
  // and is not complete.
  bool complete() const { return length != 0 && taken == length; }
};

Prefix well_formed_prefix(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  Prefix prefix{sequence_length(lead), 1};
  if (prefix.length == 0) return {0, 0};
  while (prefix.taken < prefix.length && pos + prefix.taken < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[pos + prefix.taken]);
    // The first misfit ends the prefix uncounted, so callers read it again as a possible lead.
    if (!(prefix.taken == 1 ? valid_second_byte(lead, b) : is_continuation(b))) break;
    ++prefix.taken;
  }
  return prefix;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Prefix prefix = well_formed_prefix(bytes, i);
    if (!prefix.complete()) return false;
    i += prefix.length;
  }
  return true;
}

std::string to_valid_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Prefix prefix = well_formed_prefix(bytes, i);
    if (prefix.complete()) {
      out.append(bytes.substr(i, prefix.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // E0 80 gives one replacement for E0, because 80 is below its second-byte range. Then 80,
    // which cannot lead, gives another.
    i += std::max<std::size_t>(prefix.taken, 1);
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    // Steps exactly as to_valid_utf8_lossy does, so a cut never splits a sequence. With three
    // two-byte characters and count 2, the view is the first 4 bytes.
    end += std::max<std::size_t>(well_formed_prefix(text, end).taken, 1);
  }
  return text.substr(0, end);
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = sequence_length(lead);
  // Only the lead and the remaining length are checked here, not the continuation bytes.
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return U'\uFFFD';
  }
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = len == 1 ? lead : lead & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  pos += len;
  return c;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char byte : latin1) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      out += byte;
    } else {
      // 0xE9 becomes 0xC3 (0xC0 | 3), then 0xA9 (0x80 | 0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_to_latin1_lossy(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Most text is ASCII, which stays as it is: a clipboard's text may be many megabytes.
    const std::size_t ascii_end =
        std::find_if(utf8.begin() + static_cast<std::ptrdiff_t>(i), utf8.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
        utf8.begin();
    out.append(utf8, i, ascii_end - i);
    i = ascii_end;
    // An all-ASCII tail ends the loop here, before well_formed_prefix would read past the end.
    if (i == utf8.size()) break;
    const Prefix prefix = well_formed_prefix(utf8, i);
    if (!prefix.complete()) {
      out += '?';
      i += std::max<std::size_t>(prefix.taken, 1);
      continue;
    }
    // The prefix is complete, so pos advances by exactly its length. Code points above 0xFF have
    // no Latin-1 byte.
    const char32_t c = decode_utf8(utf8, i);
    out += c <= 0xFF ? static_cast<char>(c) : '?';
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_whitespace(decode_utf8(text, next))) break;
    start = next;
  }
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    // end trails the last non-whitespace character, so all-whitespace text gives an empty view.
    if (!is_unicode_whitespace(decode_utf8(text, pos))) end = pos;
  }
  return text.substr(start, end - start);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Only the text's slice is lowercased, so a prefix holding capitals never matches.
  return text.size() >= prefix.size() && ascii_lowercase(text.substr(0, prefix.size())) == prefix;
}

}  // namespace orvane::text
