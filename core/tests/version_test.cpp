#include "orvane/version.hpp"

#include <gtest/gtest.h>

namespace orvane {

// Readable failures: "1.2.3-[rc, #1]".
void PrintTo(const ReleaseVersion& v, std::ostream* out) {
  *out << v.major << '.' << v.minor << '.' << v.patch;
  if (!v.pre_release) return;
  *out << "-[";
  for (std::size_t i = 0; i < v.pre_release->size(); ++i) {
    const PreReleasePart& part = (*v.pre_release)[i];
    *out << (i ? ", " : "");
    if (const auto* number = std::get_if<PreReleaseNumber>(&part)) {
      *out << '#' << number->value;
    } else {
      *out << '"' << std::get<PreReleaseText>(part).text << '"';
    }
  }
  *out << ']';
}

namespace {

using Parts = std::vector<PreReleasePart>;

ReleaseVersion version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                       std::optional<Parts> pre_release = std::nullopt) {
  return {major, minor, patch, std::move(pre_release)};
}

PreReleasePart num(std::uint64_t value) {
  return PreReleaseNumber{value};
}
PreReleasePart txt(std::string text) {
  return PreReleaseText{std::move(text)};
}

TEST(ParseVersion, Forms) {
  struct Case {
    std::string_view text;
    std::optional<ReleaseVersion> version;
  };
  const Case cases[] = {
      {" v1.2.3 ", version(1, 2, 3)},
      {"\u00a0\t1.2.3\u3000\n", version(1, 2, 3)},
      {"V2", version(2, 0, 0)},
      {"1.2", version(1, 2, 0)},
      {"01.002.0003", version(1, 2, 3)},
      {"18446744073709551615.0.0", version(UINT64_MAX, 0, 0)},
      {"1.2.3.4", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"v", std::nullopt},
      {"vv1.0", std::nullopt},
      {"1.2.x", std::nullopt},
      {"+1.2", std::nullopt},
      {"1. 2", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1.2.3+build.7", version(1, 2, 3)},
      {"1.2.3+build-7", version(1, 2, 3)},
      {"1.2.3+", version(1, 2, 3)},
      {"1.2.3-", std::nullopt},
      {"1.2.3-+build", std::nullopt},
      {"-1.0", std::nullopt},
      {"1.2.3-rc.1", version(1, 2, 3, Parts{txt("rc"), num(1)})},
      {"1.2.3-rc-1", version(1, 2, 3, Parts{txt("rc-1")})},
      {"1.2.3--5", version(1, 2, 3, Parts{txt("-5")})},
      {"1.2.3-alpha..1", version(1, 2, 3, Parts{txt("alpha"), txt(""), num(1)})},
      {"1.2.3-.", version(1, 2, 3, Parts{txt(""), txt("")})},
      {"1.2.3-007", version(1, 2, 3, Parts{num(7)})},
      {"1.2.3-18446744073709551616", version(1, 2, 3, Parts{txt("18446744073709551616")})},
      {"1.2.3-rc.1+exp.sha-5114f85", version(1, 2, 3, Parts{txt("rc"), num(1)})},
      {"1.0.0 beta", std::nullopt},
      {"1.0\xff", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

TEST(ParsePrereleasePart, NumberOnlyForPlainDigitsThatFit) {
  struct Case {
    std::string_view part;
    PreReleasePart result;
  };
  const Case cases[] = {
      {"0", num(0)},
      {"007", num(7)},
      {"18446744073709551615", num(UINT64_MAX)},
      {"18446744073709551616", txt("18446744073709551616")},
      {"", txt("")},
      {"-", txt("-")},
      {"-5", txt("-5")},
      {"+5", txt("+5")},
      {"5a", txt("5a")},
      {" 5", txt(" 5")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_prerelease_part(c.part), c.result) << c.part;
}

TEST(IsNewerVersion, Precedence) {
  struct Case {
    std::string_view latest, current;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.1", "1.0.0", true},
      {"1.10.0", "1.9.0", true},
      {"v1.1", "1.0.9", true},
      {"2.0.0", "1.99.99", true},
      {"1.0.0", "1.0.0", false},
      {"1.0", "1.0.0", false},
      {"1.0.0+2", "1.0.0+1", false},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0-rc.10", "1.0.0-rc.9", true},
      {"1.0.0-beta", "1.0.0-1", true},
      {"1.0.0-1", "1.0.0-beta", false},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha", "1.0.0-alpha.1", false},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-Beta", "1.0.0-alpha", false},
      {"1.0.0-alpha", "1.0.0-Beta", true},
      {"1.0.0-alphab", "1.0.0-alpha", true},
      {"1.0.0-\u00e9", "1.0.0-z", true},  // bytes compare unsigned: 0xC3 above 'z'
      {"1.0.0-01", "1.0.0-1", false},
      {"1.0.0-1", "1.0.0-01", false},
      {"1.0.0-rc.1", "0.9.0", true},
      {"latest", "1.0.0", false},
      {"2.0.0", "1.0.0 beta", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  }
}

TEST(ReleaseVersionOrder, EqualOnlyWhenTheSameVersion) {
  EXPECT_EQ(parse_version("1.0.0-rc.01+a").value() <=> parse_version("v1.0.0-rc.1+b").value(),
            std::strong_ordering::equal);
  EXPECT_EQ(parse_version("1.0.0-rc.1").value() <=> parse_version("1.0.0-rc.1.0").value(),
            std::strong_ordering::less);
  EXPECT_EQ(parse_version("1.0.0").value() <=> parse_version("1.0.0-0").value(),
            std::strong_ordering::greater);
}

}  // namespace
}  // namespace orvane
