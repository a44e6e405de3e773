// Signing in end to end: the stand-in service's authorize page, its callback handed over as a
// second start hands it, the code exchange, and the token in the session's Secret Service, where
// a fresh start finds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "integration/session.hpp"
#include "orvane/stand_in/service.hpp"
#include "platform/linux/libsecret_credential_store.hpp"
#include "startup.hpp"
#include "support/browser.hpp"
#include "support/test_app.hpp"

namespace orvane {
namespace {

using testing::keyring_token;
using testing::secret_tool;
using testing::store_without_origin;
using testing::TestApp;

// An application of the test doubles, but with the session's Secret Service for its token.
class KeyringApp : public TestApp {
 public:
  explicit KeyringApp(const std::string& base_url) {
    fakes.platform.credential_store =
        std::make_unique<platform::linux_backend::LibsecretCredentialStore>();
    write_settings(nlohmann::json{{"apiBaseUrl", base_url}}.dump());
    start();
  }
  std::optional<std::string> token() {
    const auto held = app.state().token.get();
    return held ? std::optional(held->secret) : std::nullopt;
  }
};

TEST(SignInFlow, TheCallbackOfASecondStartEndsAsATokenInTheSecretService) {
  ORVANE_REQUIRE_SESSION();
  stand_in::Service service;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.configure({{"tokens", nlohmann::json::array()}}));

  KeyringApp first(service.base_url());
  ASSERT_EQ(first.token(), std::nullopt);
  ASSERT_EQ(first.call("sign_in"), R"({"ok":null})");
  const auto opened = first.fakes.log.matching("open_url ");
  ASSERT_EQ(opened.size(), 1u);
  // The browser follows the authorize page to the program's scheme...
  auto callback = testing::redirect_of(opened[0].substr(9));
  ASSERT_TRUE(callback) << callback.error();
  ASSERT_THAT(*callback, ::testing::StartsWith("orvane://auth/callback?"));

  // ...which starts the program a second time with the URL as its only argument.
  second_start_handler(first.app)({{ORVANE_PROGRAM_PATH, *callback}, "/"});
  first.fakes.event_loop->run_posted();
  first.fakes.runtime->run_ready();

  const auto token = first.token();
  ASSERT_TRUE(token) << "no token after the exchange";
  EXPECT_EQ(keyring_token(), token);
  EXPECT_TRUE(first.fakes.windows->windows.at("settings").visible);

  KeyringApp fresh(service.base_url());
  EXPECT_EQ(fresh.token(), token);
  const auto account = nlohmann::json::parse(fresh.call("get_account"));
  EXPECT_TRUE(account["ok"].is_object()) << account;

  EXPECT_EQ(fresh.call("sign_out"), R"({"ok":null})");
  EXPECT_EQ(keyring_token(), std::nullopt);
  EXPECT_EQ(KeyringApp(service.base_url()).token(), std::nullopt);
}

TEST(SignInFlow, AnOlderEntryIsBoundToTheServiceOfTheFirstStartThatReadsItsSettings) {
  ORVANE_REQUIRE_SESSION();
  stand_in::Service service;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.configure({{"tokens", {"tok-old"}}}));
  // As a version that kept no origin stored it.
  ASSERT_TRUE(store_without_origin("io.orvane.desktop", "tok-old"));
  const std::string origin = api::service_origin(service.base_url()).value();

  TestApp damaged;
  damaged.fakes.platform.credential_store =
      std::make_unique<platform::linux_backend::LibsecretCredentialStore>();
  damaged.write_settings(R"({"apiBaseUrl": ")" + service.base_url() + R"(", "minHoldMs": 1e3})");
  damaged.start();
  EXPECT_EQ(damaged.call("get_account"), R"({"ok":null})");
  EXPECT_EQ(secret_tool({"lookup", "service", "io.orvane.desktop", "account", "api-token", "origin",
                         origin}),
            std::nullopt);

  KeyringApp first(service.base_url());
  EXPECT_EQ(first.token(), "tok-old");
  EXPECT_EQ(secret_tool({"lookup", "service", "io.orvane.desktop", "account", "api-token", "origin",
                         origin}),
            "tok-old");
  EXPECT_TRUE(nlohmann::json::parse(first.call("get_account"))["ok"].is_object());
  EXPECT_EQ(first.call("sign_out"), R"({"ok":null})");
  EXPECT_EQ(keyring_token(), std::nullopt);
}

}  // namespace
}  // namespace orvane
