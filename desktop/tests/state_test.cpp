/*
 * Tests the shared app state of a started TestApp. A settings snapshot is a copy, and each API
 * client takes the base URL and token present when it is built. The token is attached only when
 * the base URL's origin equals the origin stored with the credential. The token entry is opened
 * through the platform's credential store, and asking for state before start ends the process.
 */
#include "app/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace orvane::state {
namespace {

using testing::TestApp;

class SharedState : public ::testing::Test {
 protected:
  // Each test starts its own app, so state changes never leak between tests.
  void SetUp() override { test.start(); }
  AppState& state() { return test.app.state(); }
  TestApp test;
};

TEST_F(SharedState, ASnapshotIsACopy) {
  Settings snapshot = settings_snapshot(state());
  state().current_settings.with([](Settings& s) { s.min_hold_ms = 999; });
  // 300 is the min_hold_ms the started app begins with; the snapshot keeps it after the change.
  EXPECT_EQ(snapshot.min_hold_ms, 300u);
  EXPECT_EQ(settings_snapshot(state()).min_hold_ms, 999u);
}

TEST_F(SharedState, EachClientTakesTheSettingsAndTokenOfItsMoment) {
  const auto signed_out = api_client_from_state(state());
  // No token has been set, and the base URL is the default one.
  EXPECT_EQ(signed_out.base_url(), "https://orvane.io");
  EXPECT_FALSE(signed_out.has_token());

  // Trailing slashes are dropped from the base URL, as the client's base_url() below shows.
  state().current_settings.with([](Settings& s) { s.api_base_url = "http://127.0.0.1:8080//"; });
  state().token.set(platform::Credential{"tok", "http://127.0.0.1:8080"});
  const auto signed_in = api_client_from_state(state());
  EXPECT_EQ(signed_in.base_url(), "http://127.0.0.1:8080");
  EXPECT_TRUE(signed_in.has_token());
  EXPECT_FALSE(signed_out.has_token());  // an earlier client keeps what it had
}

// Origins match on scheme, host (case-insensitive) and port, where 443 equals no port for https;
// the path is ignored. A different scheme, port, subdomain or host suffix, an empty base, a base
// with a leading space, or a credential with no origin all withhold the token. carries_token
// checks the exact token value.
TEST_F(SharedState, TheTokenGoesOnlyToTheOriginThatIssuedIt) {
  struct Case {
    std::optional<std::string> origin;
    std::string base;
    bool sent;
  };
  const Case cases[] = {
      {"https://orvane.io", "https://orvane.io", true},
      {"https://orvane.io", "https://ORVANE.io:443//", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/base/", true},
      {"https://orvane.io", "http://orvane.io", false},
      {"https://orvane.io", "https://orvane.io:8443", false},
      {"https://orvane.io", "https://api.orvane.io", false},
      {"https://orvane.io", "https://orvane.io.example.com", false},
      {"https://orvane.io", "", false},
      {"https://orvane.io", " https://orvane.io", false},
      {std::nullopt, "https://orvane.io", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    state().current_settings.with([&](Settings& s) { s.api_base_url = c.base; });
    state().token.set(platform::Credential{"tok", c.origin});
    const auto client = api_client_from_state(state());
    EXPECT_EQ(client.has_token(), c.sent);
    EXPECT_EQ(client.carries_token("tok"), c.sent);
  }
}

TEST_F(SharedState, TheTokenEntryIsTheIdentifiersApiToken) {
  // Clears the log so later checks see only this test's calls.
  test.fakes.log.clear();
  auto entry = open_token_entry(test.app);
  ASSERT_TRUE(entry);
  ASSERT_TRUE((*entry)->write({"t", "https://orvane.io"}));
  EXPECT_EQ(test.fakes.credential_store->secrets.at({"io.orvane.desktop", "api-token"}),
            (platform::Credential{"t", "https://orvane.io"}));

  // With no credential store on the platform, opening the entry is an error, not an empty entry.
  test.fakes.platform.credential_store.reset();
  auto none = open_token_entry(test.app);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no credential store on this system");
}

// The "threadsafe" style re-runs the test binary for the child. try_state reports absence with
// null, while state() ends the process with "state not managed".
TEST(AppHandleDeathTest, AskingForTheStateBeforeSetUpEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::DeathTestTempDir children_folders;
  TestApp test;
  EXPECT_EQ(test.app.try_state(), nullptr);
  EXPECT_DEATH((void)test.app.state(), "state not managed");
}

}  // namespace
}  // namespace orvane::state
