// Release versions: a forgiving parse of the core, a strict one of the rest, and the precedence
// order that decides whether a release is newer than the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// A pre-release part of ASCII digits only whose value fits in 64 bits (007 is 7).
struct PreReleaseNumber {
  std::uint64_t value;
  friend bool operator==(const PreReleaseNumber&, const PreReleaseNumber&) = default;
};

// Every other pre-release part, as it stands: letters, a "-", an empty part, huge digits.
struct PreReleaseText {
  std::string text;
  friend bool operator==(const PreReleaseText&, const PreReleaseText&) = default;
};

using PreReleasePart = std::variant<PreReleaseNumber, PreReleaseText>;

// Build metadata is not kept: it plays no part in the order.
struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // None without a pre-release; otherwise at least one part, in the text's order.
  std::optional<std::vector<PreReleasePart>> pre_release;

  friend bool operator==(const ReleaseVersion&, const ReleaseVersion&) = default;
  // Precedence: the core by number, then no pre-release above any, then part by part (a number
  // below a text, texts byte by byte), then the longer list above.
  friend std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b);
};

// "v1.2.3-rc.1+build" and the like, trimmed of Unicode white space; one to three core numbers.
// None when the text is not a version.
std::optional<ReleaseVersion> parse_version(std::string_view text);

// One part between the dots of a pre-release (possibly empty).
PreReleasePart parse_prerelease_part(std::string_view part);

// Whether both texts are versions and `latest` ranks strictly above `current`.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace orvane
