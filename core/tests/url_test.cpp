#include "orvane/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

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

}  // namespace
}  // namespace orvane
