/*
 * Reads release version texts such as "v1.2.3-beta.1+build" into ReleaseVersion records and orders
 * them. The core numbers compare first. Then a release ranks above its own pre-releases, and then
 * pre-release pieces compare one by one, numbers below text. parse_version checks the UTF-8 before
 * trimming, since trimming decodes characters. is_newer_version answers false whenever either side
 * does not parse.
 */
#include "orvane/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "orvane/text.hpp"

namespace orvane {

namespace {

// One or more ASCII digits whose value fits in 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view text) {
  // The digit check shuts out signs and spaces. Leading zeros stay accepted, so "007" is 7.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value above 2^64 - 1 makes from_chars report result_out_of_range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every piece between dots, empty ones included; the empty text is one empty piece.
std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // npos as the length takes the rest of the text, so "1..2" gives "1", "" and "2".
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

std::strong_ordering compare_parts(const PreReleasePart& a, const PreReleasePart& b) {
  const auto* a_number = std::get_if<PreReleaseNumber>(&a);
  const auto* b_number = std::get_if<PreReleaseNumber>(&b);
  if (a_number && b_number) return a_number->value <=> b_number->value;
  // A numeric piece ranks below any text piece, so "1" < "alpha".
  if (a_number) return std::strong_ordering::less;
  if (b_number) return std::strong_ordering::greater;
  // string_view compares its chars as unsigned bytes.
  return std::string_view(std::get<PreReleaseText>(a).text) <=>
         std::string_view(std::get<PreReleaseText>(b).text);
}

}  // namespace

std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (const auto core = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      core != 0) {
    return core;
  }
  if (!a.pre_release || !b.pre_release) {
    // Without a pre-release a version ranks above one with the same core: 1.0.0-rc < 1.0.0.
    return a.pre_release.has_value() == b.pre_release.has_value() ? std::strong_ordering::equal
           : a.pre_release                                        ? std::strong_ordering::less
                                                                  : std::strong_ordering::greater;
  }
  // A list that is the start of a longer one ranks lower: alpha < alpha.1.
  return std::lexicographical_compare_three_way(a.pre_release->begin(), a.pre_release->end(),
                                                b.pre_release->begin(), b.pre_release->end(),
                                                compare_parts);
}

PreReleasePart parse_prerelease_part(std::string_view part) {
  if (const auto number = parse_digits(part)) return PreReleaseNumber{*number};
  return PreReleaseText{std::string(part)};
}

std::optional<ReleaseVersion> parse_version(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  text = text::trim_unicode_whitespace(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // The first '+' ends the text even inside a pre-release, so "1.0-a+b" reads as "1.0-a".
  text = text.substr(0, text.find('+'));
  const std::size_t dash = text.find('-');

  const std::vector<std::string_view> core = split_at_dots(text.substr(0, dash));
  // One to three numbers pass. Missing ones keep a default-constructed ReleaseVersion's values. An
  // empty core, as in "-beta", is one empty piece and fails parse_digits.
  if (core.size() > 3) return std::nullopt;
  ReleaseVersion version;
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < core.size(); ++i) {
    const auto number = parse_digits(core[i]);
    if (!number) return std::nullopt;
    *fields[i] = *number;
  }

  if (dash != std::string_view::npos) {
    const std::string_view pre_release = text.substr(dash + 1);
    // "1.0-" is refused. Empty pieces inside, as in "a..b", become empty text parts.
    if (pre_release.empty()) return std::nullopt;
    auto& parts = version.pre_release.emplace();
    for (std::string_view part : split_at_dots(pre_release)) {
      parts.push_back(parse_prerelease_part(part));
    }
  }
  return version;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  const auto latest_version = parse_version(latest);
  const auto current_version = parse_version(current);
  return latest_version && current_version && *latest_version > *current_version;
}

}  // namespace orvane
