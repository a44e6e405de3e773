/*
 * Picks a deep-link URL out of a second start's command line: there must be exactly one argument
 * after the program path, and it must parse as a URL whose scheme equals a configured scheme once
 * that scheme is lowercased.
 */
#include "shell/deep_link_args.hpp"

#include "orvane/text.hpp"
#include "orvane/url.hpp"

namespace orvane::shell {

std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto url = Url::parse(args[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : schemes) {
    if (url->scheme() == text::ascii_lowercase(scheme)) return args[1];
  }
  return std::nullopt;
}

}  // namespace orvane::shell
