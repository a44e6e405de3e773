// Any command line of a second start through the deep-link look-up: a URL is delivered only for
// a line of exactly one argument after the program path, unchanged, and only when it parses as a
// URL of a configured scheme, whatever the case of its scheme.
// Input: the configured schemes separated by ",", then the arguments, each after a line feed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "orvane/text.hpp"
#include "orvane/url.hpp"
#include "shell/deep_link_args.hpp"

using orvane::fuzz::check;

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

bool configured(const std::vector<std::string>& schemes, std::string_view scheme) {
  for (const std::string& s : schemes) {
    if (orvane::text::ascii_lowercase(s) == scheme) return true;
  }
  return false;
}

// The argument with the letters of its scheme (what comes before the first ":") swapped in case.
std::string scheme_case_swapped(std::string arg) {
  for (char& c : arg) {
    if (c == ':') break;
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return arg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::vector<std::string> schemes = split(input.substr(0, line_end), ',');
  const std::vector<std::string> args = split(input.substr(line_end + 1), '\n');

  const auto link = orvane::shell::deep_link_in_args(args, schemes);
  bool expected = false;
  if (args.size() == 2) {
    const auto url = orvane::Url::parse(args[1]);
    expected = url && configured(schemes, url->scheme());
  }
  check(link.has_value() == expected);
  if (!link) return 0;
  check(*link == args[1]);
  const auto swapped =
      orvane::shell::deep_link_in_args({args[0], scheme_case_swapped(args[1])}, schemes);
  check(swapped && *swapped == scheme_case_swapped(args[1]));
  return 0;
}
