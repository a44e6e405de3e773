// The program's URL schemes: opening "orvane:…" starts the program with the URL as its only
// argument (a running instance then gets it as a second start).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace orvane::platform {

class UrlScheme {
 public:
  virtual ~UrlScheme() = default;

  // Registers every scheme for the current user.
  virtual std::expected<void, std::string> register_schemes(
      const std::vector<std::string>& schemes) = 0;
};

}  // namespace orvane::platform
