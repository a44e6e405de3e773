#include "orvane/url.hpp"

#include <curl/curl.h>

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

}  // namespace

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
