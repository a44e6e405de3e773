// Any text through the URL parser: it answers without throwing, a URL of the program's schemes
// that it accepts reads back unchanged from the text it writes, and a query pair appended to one
// lands at the end of the query with every other part kept; an address that libcurl and the web
// read alike stays so with a page's path after it.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvane/text.hpp"
#include "orvane/url.hpp"

using orvane::Url;
using orvane::fuzz::check;

namespace {

// libcurl writes an empty query ("http://h/p?") back without its "?".
std::string query_of(const Url& url) {
  return url.query().value_or("");
}

bool same_parts(const Url& a, const Url& b) {
  return a.text() == b.text() && a.scheme() == b.scheme() && a.host() == b.host() &&
         a.path() == b.path() && query_of(a) == query_of(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = Url::parse(text);
  if (!url) {
    check(!url.error().empty());
    return 0;
  }
  check(text.find('\0') == std::string_view::npos);
  check(!url->scheme().empty() && url->scheme() == orvane::text::ascii_lowercase(url->scheme()));
  // The rest holds for the schemes the program sends to or hears from; libcurl writes some URLs
  // of other schemes (file URLs, unknown ones with a single "/") back in a form that it refuses.
  if (url->scheme() != "http" && url->scheme() != "https" && url->scheme() != "orvane") return 0;
  const auto again = Url::parse(url->text());
  check(again && same_parts(*again, *url));

  // Below an address that both readings take alike, where the service's pages open, they still do.
  if (orvane::is_plain_web_url(text)) {
    std::string page(text);
    while (page.ends_with('/')) page.pop_back();
    page += "/settings/transcription";
    check(orvane::is_plain_web_url(page) && Url::parse(page)->origin() == url->origin());
  }

  const auto appended = url->appending_query("k=v");
  check(appended && appended->scheme() == url->scheme() && appended->host() == url->host() &&
        appended->path() == url->path());
  // After a "&" separator, or none when the query is empty.
  const std::string query = query_of(*url);
  const bool separated = query.empty() || query.ends_with('&');
  check(appended->query() == query + (separated ? "" : "&") + "k=v");
  if (url->query()) check(orvane::text::is_valid_utf8(orvane::form_decode(*url->query())));
  return 0;
}
