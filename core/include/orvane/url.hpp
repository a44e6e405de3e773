// URLs of any scheme, parsed by libcurl's URL API.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The parts of a parsed URL as libcurl gives them: the scheme in small letters, the host as
// written (escapes decoded), the path with dot segments removed, the query still encoded.
class Url {
 public:
  // Refuses text libcurl does not take as a URL (spaces, control characters, no scheme, a bad
  // host); the error is libcurl's own text.
  static std::expected<Url, std::string> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  const std::string& path() const { return path_; }
  // The text between "?" and any "#"; none without a "?".
  const std::optional<std::string>& query() const { return query_; }
  // The whole URL as libcurl writes it back (scheme in small letters, "/" for an empty path).
  const std::string& text() const { return text_; }
  // "scheme://host" with the host in small letters, and ":port" unless the port is the scheme's
  // own: what two URLs share when they reach the same service. None without a host.
  const std::optional<std::string>& origin() const { return origin_; }

  // The URL with `pair` ("name=value", already encoded) added to its query after a "&", or
  // after a "?" when it had none.
  std::expected<Url, std::string> appending_query(std::string_view pair) const;

 private:
  Url() = default;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> origin_;
};

// Form decoding (application/x-www-form-urlencoded) of one name or value: "+" is a space, then
// %XX escapes are decoded (a "%" without two hex digits stays as it is), then bytes that are not
// UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

}  // namespace orvane
