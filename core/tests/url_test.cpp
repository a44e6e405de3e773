#include "orvane/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

using namespace std::string_view_literals;

TEST(Url, Parts) {
  const auto url = Url::parse("OrVaNe://user@Auth:99/a/../callback?q=1?2&r#frag?x");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme(), "orvane");
  EXPECT_EQ(url->host(), "Auth");
  EXPECT_EQ(url->path(), "/callback");
  EXPECT_EQ(url->query(), "q=1?2&r");

  const auto bare = Url::parse("https://example.com");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path(), "/");
  EXPECT_EQ(bare->query(), std::nullopt);
  EXPECT_EQ(bare->text(), "https://example.com/");
}

TEST(Url, AppendingAQueryPair) {
  EXPECT_EQ(Url::parse("http://h/p")->appending_query("a=1")->text(), "http://h/p?a=1");
  EXPECT_EQ(Url::parse("http://h/p?x=2#f")->appending_query("a=1")->text(), "http://h/p?x=2&a=1#f");
}

TEST(Url, OriginIsSchemeHostAndAPortThatIsNotTheDefault) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"https://Orvane.IO", "https://orvane.io"},
      {"HTTPS://user:secret@orvane.io:443/a/b?q#f", "https://orvane.io"},
      {"https://orvane.io:8443//", "https://orvane.io:8443"},
      {"http://orvane.io:443", "http://orvane.io:443"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"orvane://auth/callback", "orvane://auth"},
      {"file:///tmp/x", std::nullopt},
  };
  for (const auto& [text, origin] : cases) {
    const auto url = Url::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->origin(), origin) << text;
  }
}

TEST(Url, RefusesWhatIsNoUrl) {
  for (std::string_view text :
       {"", "no scheme", "x://a b/", "x://h/p?a b", " x://h/", "x://h\t/"}) {
    const auto url = Url::parse(text);
    ASSERT_FALSE(url) << text;
    EXPECT_FALSE(url.error().empty());
  }
}

// Each address refused with how libcurl and the web's URL standard (a browser's `new URL`) read
// its host: where they differ, or where one of them reads no URL at all.
TEST(PlainWebUrl, RefusesWhatTheWebReadsOtherwise) {
  const std::vector<std::pair<std::string_view, std::string_view>> refused = {
      {"https://evil\\@good", "libcurl good (user evil\\), web evil (path /@good)"},
      {"https://good/x\\y", "libcurl path /x\\y, web /x/y"},
      {"https://user:pw@good", "a user name, which the web splits at the last @"},
      {"https://a@b@good", "libcurl none, web good"},
      {"https://%65vil.example", "escapes in the host, decoded by both"},
      {"https://evil%2eexample", "an escaped dot"},
      {"https://good.example/%2e%2e/x", "libcurl path /%2e%2e/x, web /x"},
      {"https://good.example/%2E./x", "the same, in capitals"},
      {"https://good.example/%", "a lone %"},
      {"https://\uff45vil.example", "libcurl a full-width letter, web evil.example"},
      {"https://evil\u3002example", "libcurl the ideographic full stop, web evil.example"},
      {"https://good\u00a0.example", "libcurl good\u00a0.example, web none"},
      {"https://good.example/\u00fc", "non-ASCII, which the web escapes"},
      {"https://good\t.example", "libcurl none, web good.example (tabs are dropped)"},
      {"https://go\nod.example", "libcurl none, web good.example"},
      {"https://good.example\r", "libcurl none, web good.example"},
      {" https://good.example", "libcurl none, web good.example (trimmed)"},
      {"https://good.example/a b", "libcurl none, web /a%20b"},
      {"https:good.example", "libcurl none, web good.example"},
      {"https:/good.example", "no \"//\""},
      {"https:///good.example", "three slashes, which both skip"},
      {"https://", "no host"},
      {"https://0x7f.1", "127.0.0.1 to both, not written as such"},
      {"http://127.1", "127.0.0.1 to both"},
      {"http://2130706433", "127.0.0.1 to both"},
      {"http://0177.0.0.1", "127.0.0.1 to both"},
      {"https://01.2.3.4", "a leading zero"},
      {"https://1.2.3", "1.2.0.3 to both"},
      {"https://256.1.1.1", "libcurl a name, web none"},
      {"https://1.2.3.4.", "libcurl 1.2.3.4., web 1.2.3.4"},
      {"https://good.123", "libcurl a name, web none (a number last)"},
      {"https://good.0x1f", "a hexadecimal number last"},
      {"https://good.example.", "an empty last label"},
      {"https://good..example", "an empty label"},
      {"https://go|od.example", "libcurl go|od.example, web none"},
      {"https://go^od.example", "a character no host has"},
      {"https://go$od.example", "libcurl none, web go$od.example"},
      {"https://[::1%25eth0]", "libcurl [::1], web none"},
      {"https://[0:0::1]", "[::1] to both, not written as such"},
      {"https://[::ffff:1.2.3.4]", "libcurl as written, web [::ffff:102:304]"},
      {"https://good.example:", "an empty port, dropped by both"},
      {"https://good.example:0443", "443 to both"},
      {"https://good.example:0", "port 0"},
      {"https://good.example:65536", "no port"},
      {"ftp://good.example", "not a scheme the service has"},
      {"file:///etc/passwd", "no host"},
      {"javascript:alert(1)", "no host"},
      {"good.example", "no scheme"},
      {"localhost:8080", "libcurl none, web the scheme localhost"},
      {"", "nothing"},
      {"https://good.example\0.evil"sv, "libcurl reads a C string"},
  };
  for (const auto& [text, why] : refused) {
    EXPECT_FALSE(is_plain_web_url(text)) << text << ": " << why;
  }
}

TEST(PlainWebUrl, AcceptsAddressesBothReadAlike) {
  for (std::string_view text :
       {"https://orvane.io", "https://Orvane.IO/", "HTTPS://orvane.io:8443/",
        "http://127.0.0.1:8080", "http://localhost:8080/orvane/", "https://[::1]:8443",
        "https://[fe80::1]", "https://good_name.example", "https://a-b.c-d.example",
        "https://xn--e1afmkfd.example", "https://1x.example", "http://10.0.0.255:65535",
        "https://good.example:443/a/%41?q=1&r#f", "https://good.example/prefix/./path/../api"}) {
    EXPECT_TRUE(is_plain_web_url(text)) << text;
  }
}

}  // namespace
}  // namespace orvane
