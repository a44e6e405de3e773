/*
 * Tests that store_token puts a credential into the platform credential store and the app state
 * and announces each change to the settings page. It also checks that forget_refused_token clears
 * a refused token only when it matches the token the client sent. Each test builds a fresh
 * TestApp, whose fakes record the store contents, a call log and the page events emitted.
 */
#include "auth/token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "orvane/api/client.hpp"
#include "support/test_app.hpp"

namespace orvane::auth {
namespace {

using testing::TestApp;

// Starts the test app before each test so that state() and the fakes are ready; state() reaches
// the live app state that the code under test changes.
class Token : public ::testing::Test {
 protected:
  void SetUp() override { test.start(); }
  state::AppState& state() { return test.app.state(); }
  TestApp test;
};

TEST_F(Token, StoreTokenWritesThenReplacesThenTells) {
  // Clearing the log first leaves only the calls made by the two store_token calls below.
  test.fakes.log.clear();
  const platform::Credential token{"tok", "https://orvane.io"};
  store_token(test.app, token);
  EXPECT_EQ(test.fakes.credential_store->secrets.at({"io.orvane.desktop", "api-token"}), token);
  EXPECT_EQ(state().token.get(), token);

  // Passing no token signs out: the store entry is removed rather than overwritten, as the empty
  // store and the "credential remove" call show.
  store_token(test.app, std::nullopt);
  EXPECT_TRUE(test.fakes.credential_store->secrets.empty());
  EXPECT_EQ(state().token.get(), std::nullopt);
  EXPECT_THAT(
      test.fakes.log.matching("credential"),
      ::testing::ElementsAre("credential open io.orvane.desktop api-token", "credential write",
                             "credential open io.orvane.desktop api-token", "credential remove"));
  // Each store_token call emits one account-changed event to the settings window with a null
  // payload, so two calls give exactly two events.
  EXPECT_THAT(test.fakes.page_host->emitted(),
              ::testing::Each(testing::Emitted{"settings", "account://changed", "null"}));
  EXPECT_EQ(test.fakes.page_host->emitted().size(), 2u);
}

TEST_F(Token, AStoreThatFailsIsLoggedAndTheTokenChangesAnyway) {
  // Each pass makes one store operation fail. Only storing a token reaches "write", so that pass
  // stores a new token and the other passes sign out.
  for (const char* operation : {"open", "write", "remove"}) {
    SCOPED_TRACE(operation);
    test.fakes.credential_store->failures.fail(operation);
    state().token.set(platform::Credential{"old", "https://orvane.io"});
    testing::LogCapture capture;
    const bool signing_in = std::string_view(operation) == "write";
    const std::optional<platform::Credential> token =
        signing_in ? std::optional(platform::Credential{"new", "https://orvane.io"}) : std::nullopt;
    store_token(test.app, token);
    EXPECT_THAT(capture.texts("orvane_lib::auth"),
                ::testing::ElementsAre(
                    fmt::format("could not update token in keychain: {} failed", operation)));
    // The in-memory token follows the request even though the store failed.
    EXPECT_EQ(state().token.get(), token);
    // Healing the operation here means the next pass fails only its own operation.
    test.fakes.credential_store->failures.heal(operation);
  }
  // One event per pass: a failing store does not stop the announcement.
  EXPECT_EQ(test.fakes.page_host->emitted().size(), 3u);
}

TEST_F(Token, ARefusalErasesOnlyTheTokenThatWasSent) {
  const platform::Credential held{"tok", "https://orvane.io"};
  struct Case {
    const char* name;
    std::optional<platform::Credential> held;
    std::optional<std::string> sent;
    bool erased;
  };
  // "sent" is the token the refused client carried. The entry is erased when it equals the held
  // token, or when nothing is held and nothing was sent.
  const Case cases[] = {
      {"the token held was refused", held, "tok", true},
      {"the token was kept from another service", held, std::nullopt, false},
      {"a newer sign-in replaced it meanwhile", held, "older", false},
      {"signed out, the entry goes", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().token.set(c.held);
    // The store entry is reset to the held credential on every pass, so the check on erased
    // reflects only what this pass did.
    test.fakes.credential_store->secrets[{"io.orvane.desktop", "api-token"}] = held;
    test.fakes.log.clear();

    forget_refused_token(test.app, api::ApiClient("https://orvane.io", c.sent));

    EXPECT_EQ(test.fakes.credential_store->secrets.empty(), c.erased);
    EXPECT_EQ(state().token.get(), c.erased ? std::nullopt : c.held);
    // An announcement goes out only when something was erased.
    EXPECT_EQ(test.fakes.log.matching("emit settings account://changed").size(),
              c.erased ? 1u : 0u);
  }
}

}  // namespace
}  // namespace orvane::auth
