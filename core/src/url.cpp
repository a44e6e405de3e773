#include "orvane/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

#include "orvane/text.hpp"

namespace orvane {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// One part, or none when the URL lacks it (or libcurl cannot give it).
std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlFree> text(raw);
  return std::string(text.get());
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_of(std::string_view text, bool (*pred)(char)) {
  return std::all_of(text.begin(), text.end(), pred);
}

// RFC 3986's characters, "%" only as the start of an escape; and no escaped dot, which the web
// reads as a dot in dot segments and libcurl does not.
bool has_url_characters_only(std::string_view text) {
  static constexpr std::string_view OTHERS = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) {
        return false;
      }
      if (text[i + 1] == '2' && (text[i + 2] == 'e' || text[i + 2] == 'E')) return false;
    } else if (!is_ascii_alnum(c) && OTHERS.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// "0" or a decimal number without leading zeros, at most `max`.
bool is_plain_number(std::string_view text, unsigned long max) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  if (!all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoul(std::string(text)) <= max;
}

bool is_plain_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    if ((dot == std::string_view::npos) != (part == 3)) return false;
    if (!is_plain_number(host.substr(0, dot), 255)) return false;
    host.remove_prefix(part == 3 ? host.size() : dot + 1);
  }
  return true;
}

// Labels that the web's host reading leaves as they are but for their case. A last label that
// starts with a digit makes the web read the whole host as an IPv4 address, in any of its forms.
bool is_plain_host_name(std::string_view host) {
  std::string_view last;
  for (std::size_t start = 0; start <= host.size();) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    last = host.substr(start, dot - start);
    if (last.empty() ||
        !all_of(last, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; })) {
      return false;
    }
    start = dot + 1;
  }
  return !(last[0] >= '0' && last[0] <= '9');
}

// An IPv6 address in brackets, of hex digits and colons only: no zone, no IPv4 tail.
bool is_plain_ipv6(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  return inside.find(':') != std::string_view::npos &&
         all_of(inside, [](char c) { return is_hex_digit(c) || c == ':'; });
}

}  // namespace

bool is_plain_web_url(std::string_view text) {
  if (!has_url_characters_only(text)) return false;
  std::string_view scheme;
  for (std::string_view candidate : {"http", "https"}) {
    if (text::starts_with_ignoring_case(text, std::string(candidate) + "://")) scheme = candidate;
  }
  if (scheme.empty()) return false;
  const std::string_view rest = text.substr(scheme.size() + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::optional<std::string_view> port;
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!is_plain_ipv4(host) && !is_plain_host_name(host) && !is_plain_ipv6(host)) return false;
  if (port && (!is_plain_number(*port, 65535) || *port == "0")) return false;

  const auto url = Url::parse(text);
  if (!url || !url->origin()) return false;
  std::string origin = fmt::format("{}://{}", scheme, text::ascii_lowercase(host));
  const bool default_port = port == (scheme == "http" ? "80" : "443");
  if (port && !default_port) origin += fmt::format(":{}", *port);
  return *url->origin() == origin;
}

std::expected<Url, std::string> Url::parse(std::string_view text) {
  // libcurl reads a C string: a NUL inside would silently cut the URL short.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  const std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  const std::string input(text);
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  Url url;
  url.text_ = url_part(handle.get(), CURLUPART_URL).value_or("");
  url.scheme_ = url_part(handle.get(), CURLUPART_SCHEME).value_or("");
  url.host_ = url_part(handle.get(), CURLUPART_HOST).value_or("");
  url.path_ = url_part(handle.get(), CURLUPART_PATH).value_or("");
  url.query_ = url_part(handle.get(), CURLUPART_QUERY);
  if (!url.host_.empty()) {
    std::string origin = url.scheme_ + "://" + text::ascii_lowercase(url.host_);
    // Written out only when it is not the scheme's default, so "https://h:443" is "https://h".
    if (auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
      origin += ":" + *port;
    }
    url.origin_ = std::move(origin);
  }
  return url;
}

std::expected<Url, std::string> Url::appending_query(std::string_view pair) const {
  if (pair.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  const std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  const std::string query(pair);
  CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OK) {
    code = curl_url_set(handle.get(), CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY);
  }
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  const auto joined = url_part(handle.get(), CURLUPART_URL);
  if (!joined) return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  return parse(*joined);
}

std::string form_decode(std::string_view text) {
  // curl_easy_unescape takes an int length.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("form_decode");
  // "+" is a space only in form data, so it goes before the escapes are decoded.
  std::string plus_as_space(text);
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  int length = 0;
  const std::unique_ptr<char, CurlFree> decoded(curl_easy_unescape(
      nullptr, plus_as_space.data(), static_cast<int>(plus_as_space.size()), &length));
  if (!decoded) throw std::bad_alloc();
  return text::to_valid_utf8_lossy(
      std::string_view(decoded.get(), static_cast<std::size_t>(length)));
}

}  // namespace orvane
