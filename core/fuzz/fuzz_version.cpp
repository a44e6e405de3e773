// Any two texts as release versions: a version written out again parses to itself, the order is
// antisymmetric and agrees with equality, and "newer" is exactly "both parse and rank above".
// Input: the first text, a line feed, the second.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "orvane/version.hpp"

namespace {

using namespace orvane;
using fuzz::check;

// The version's text, with build metadata that must play no part.
std::string written(const ReleaseVersion& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (version.pre_release) {
    for (std::size_t i = 0; i < version.pre_release->size(); ++i) {
      text += i == 0 ? '-' : '.';
      const PreReleasePart& part = (*version.pre_release)[i];
      if (const auto* number = std::get_if<PreReleaseNumber>(&part)) {
        text += std::to_string(number->value);
      } else {
        text += std::get<PreReleaseText>(part).text;
      }
    }
  }
  // Also keeps white space at the end of the last part from being trimmed.
  return text + "+build";
}

std::strong_ordering reversed(std::strong_ordering order) {
  return 0 <=> order;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view first = input.substr(0, line_end);
  const std::string_view second =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const auto a = parse_version(first);
  const auto b = parse_version(second);
  for (const auto* version : {&a, &b}) {
    if (!*version) continue;
    check(!(*version)->pre_release || !(*version)->pre_release->empty());
    check(parse_version(written(**version)) == **version);
  }
  check(is_newer_version(first, second) == (a && b && *a > *b));
  if (a && b) {
    check((*a <=> *b) == reversed(*b <=> *a));
    check(((*a <=> *b) == 0) == (*a == *b));
  }
  return 0;
}
