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

// Whether `text` is an http or https URL written so plainly that libcurl and the web's URL
// standard (which browsers follow) read the same scheme, host and port from it: the scheme, "//",
// a host name of letters, digits, "-" and "_" between dots (or an IPv4 address in plain decimal, or
// an IPv6 one in brackets), an optional port, then path, query and fragment, all in URL characters
// (RFC 3986's; "%" only before two hex digits). Refused among others, for what the web makes of
// them: a backslash (a "/"), white space and control characters (dropped), a user name, escapes
// or other characters in the host (decoded, mapped or split elsewhere), IPv4 addresses written
// otherwise, a number as the last label, an empty port or one with leading zeros, and "%2e" (a
// dot). libcurl must read the same origin too.
bool is_plain_web_url(std::string_view text);

// Form decoding (application/x-www-form-urlencoded) of one name or value: "+" is a space, then
// %XX escapes are decoded (a "%" without two hex digits stays as it is), then bytes that are not
// UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

}  // namespace orvane
