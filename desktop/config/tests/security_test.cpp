/*
 * Checks the content security policy. The configured base policy holds exactly four directives and
 * no script-src, and the app context carries it unchanged. served_policy appends a script-src of
 * 'self' followed by the given hashes. Each page served from the embedded table gets that policy
 * with all three of the table's script hashes. A small splitter turns a policy into its directives
 * so they can be compared in order.
 */
#include "orvane/config/security.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/config/app_context.hpp"

namespace orvane::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Splits on "; ", so "a; b" gives {"a", "b"}. An empty policy gives one empty string, and a
// trailing "; " gives a final empty entry.
std::vector<std::string> directives(std::string_view policy) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const auto end = policy.find("; ", start);
    // When end is npos, end - start wraps to a huge count, which substr clamps to the rest of the
    // view.
    out.emplace_back(policy.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 2;
  }
}

TEST(ContentSecurityPolicy, ConfiguredPolicyHasNoScriptDirectiveAndNoConnections) {
  EXPECT_THAT(directives(CONTENT_SECURITY_POLICY),
              ElementsAre("default-src 'self'", "style-src 'self' 'unsafe-inline'",
                          "img-src 'self' data:", "connect-src 'none'"));
  const auto ctx = build_app_context(embedded_page_table());
  EXPECT_EQ(ctx.security.content_security_policy, CONTENT_SECURITY_POLICY);
}

TEST(ContentSecurityPolicy, ServedPolicyAddsSelfAndTheHashes) {
  const std::vector<std::string> hashes = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(served_policy("default-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(served_policy("default-src 'self'", {}), "default-src 'self'; script-src 'self'");
}

TEST(ContentSecurityPolicy, BothPagesGetEveryScriptHashOfTheTable) {
  const auto ctx = build_app_context(embedded_page_table());
  const auto& global = ctx.pages.script_hashes("");
  ASSERT_EQ(global.size(), 3u) << "the bridge, the pill script and the settings script";
  // Built from the table's own hashes, so the test follows the table's order instead of fixing
  // hash values.
  std::string expected = std::string(CONTENT_SECURITY_POLICY) + "; script-src 'self'";
  for (const auto& hash : global) expected += " " + hash;
  for (const auto* page : {"/settings.html", "/pill.html"}) {
    const auto policy = ctx.served_policy(page);
    EXPECT_EQ(policy, expected) << page;
    EXPECT_THAT(policy, Not(HasSubstr("unsafe-eval")));
    // Only the last directive, the appended script-src, must lack 'unsafe-inline', because the
    // base style-src carries it.
    EXPECT_THAT(directives(policy).back(), Not(HasSubstr("unsafe-inline")));
  }
}

}  // namespace
}  // namespace orvane::config
