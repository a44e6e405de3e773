// The sign-in token goes only to the service that issued it, and only that service's refusal of
// it signs the user out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/state.hpp"
#include "controller/pipeline.hpp"
#include "orvane/stand_in/loopback_server.hpp"
#include "support/refusing_proxy.hpp"
#include "support/stand_in_app.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TestApp;

const std::pair<std::string, std::string> TOKEN_KEY{"io.orvane.desktop", "api-token"};
const std::string SIGN_IN_PILL =
    R"(emit pill pill://state {"state":"error","message":"Sign in to start dictating"})";

// Each test makes the applications it starts; the suite's own stays unused.
class TokenOrigin : public testing::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    ASSERT_TRUE(service->configure({{"tokens", {"tok-a"}}}));
  }

  static std::string settings_with_base(std::string_view base) {
    return json{{"apiBaseUrl", base}}.dump();
  }
  static void dictate(TestApp& app) {
    app.fakes.log.clear();
    controller::run_dictation(app.app, testing::recording_of(testing::speech(16000)),
                              app.app.pill_generation().load());
  }
  static std::string save_base(TestApp& app, std::string_view base) {
    Settings settings = state::settings_snapshot(app.app.state());
    settings.api_base_url = base;
    return app.call("save_settings", {{"settings", json::parse(settings_page_json(settings))}});
  }
  static long account_changes(const TestApp& app) {
    return std::ranges::count(app.fakes.page_host->emitted(), testing::ACCOUNT_CHANGED);
  }
  // Every call that carries the token, as the page and a dictation make them, answered as for a
  // user who is signed out; nothing is erased.
  static void expect_signed_out_for_this_service(TestApp& app) {
    EXPECT_EQ(app.call("get_account"), R"({"ok":null})");
    EXPECT_EQ(app.call("get_dictionary"), R"({"error":"not signed in"})");
    EXPECT_EQ(app.call("set_history_sync", {{"enabled", true}}), R"({"error":"not signed in"})");
    dictate(app);
    EXPECT_THAT(app.fakes.log.calls(), Contains(SIGN_IN_PILL));
    EXPECT_THAT(app.fakes.log.calls(), Not(Contains("credential remove")));
  }
};

TEST_F(TokenOrigin, ADamagedSettingsFileSendsTheTokenNowhereAndKeepsIt) {
  const std::string base = service->base_url();
  for (const std::string& damaged :
       {R"({"apiBaseUrl": ")" + base + R"(", "shortcut": "HyperLeft"})",
        R"({"apiBaseUrl": ")" + base + R"(", "minHoldMs": 18446744073709551616})"}) {
    SCOPED_TRACE(damaged);
    TestApp app;
    app.write_settings(damaged);
    app.fakes.credential_store->secrets[TOKEN_KEY] = issued("tok-a");
    testing::RefusingProxy proxy;
    app.start();
    ASSERT_EQ(state::settings_snapshot(app.app.state()).api_base_url, DEFAULT_API_BASE_URL);

    expect_signed_out_for_this_service(app);
    EXPECT_THAT(proxy.request_lines(), IsEmpty()) << "the default service was reached";
    EXPECT_EQ(app.fakes.credential_store->secrets.at(TOKEN_KEY), issued("tok-a"));
    EXPECT_EQ(app.app.state().token.get(), issued("tok-a"));

    // Saving the service's address again signs the user in there at once.
    ASSERT_EQ(account_changes(app), 0);
    ASSERT_THAT(save_base(app, base), ::testing::StartsWith(R"({"ok":)"));
    EXPECT_EQ(account_changes(app), 1);
    EXPECT_TRUE(json::parse(app.call("get_account"))["ok"].is_object());
    EXPECT_EQ(requests().back().header("Authorization"), "Bearer tok-a");
  }
}

TEST_F(TokenOrigin, AnotherServiceGetsNoTokenAndTheIssuingOneGetsItBack) {
  TestApp app;
  app.write_settings(settings_with_base(service->base_url()));
  app.fakes.credential_store->secrets[TOKEN_KEY] = issued("tok-a");
  app.start();

  // The same stand-in by another name is another origin, as another port or scheme would be.
  const std::string elsewhere = "http://localhost:" + std::to_string(service->port());
  save_base(app, elsewhere);
  EXPECT_EQ(account_changes(app), 1);
  expect_signed_out_for_this_service(app);
  EXPECT_THAT(requests(), IsEmpty());
  EXPECT_EQ(app.fakes.credential_store->secrets.at(TOKEN_KEY), issued("tok-a"));

  // Written another way, the same origin: no change of account.
  save_base(app, service->base_url() + "/");
  save_base(app, service->base_url());
  EXPECT_EQ(account_changes(app), 2);
  EXPECT_TRUE(json::parse(app.call("get_account"))["ok"].is_object());
  dictate(app);
  EXPECT_THAT(app.fakes.log.calls(),
              Contains("clipboard set_text Hello from the stand-in service."));
  for (const auto& request : requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-a") << request.path;
  }
}

TEST_F(TokenOrigin, AnOldEntryIsBoundByTheFirstStartThatReadsTheSettings) {
  const std::string base = service->base_url();
  struct Case {
    std::string name;
    std::optional<std::string> settings;  // none: no file
    std::optional<std::string> bound_to;  // none: left without an origin
  };
  const std::vector<Case> cases = {
      {"a valid file", settings_with_base(base), api::service_origin(base)},
      {"no file: the defaults", std::nullopt, "https://orvane.io"},
      {"a refused shortcut", R"({"apiBaseUrl": ")" + base + R"(", "shortcut": "HyperLeft"})",
       std::nullopt},
      {"no JSON", "{\"apiBaseUrl\": ", std::nullopt},
      {"a base that is no URL", settings_with_base(""), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    if (c.settings) app.write_settings(*c.settings);
    const platform::Credential old{"tok-a", std::nullopt};
    app.fakes.credential_store->secrets[TOKEN_KEY] = old;
    testing::RefusingProxy proxy;
    app.start();

    const platform::Credential expected{"tok-a", c.bound_to};
    EXPECT_EQ(app.fakes.credential_store->secrets.at(TOKEN_KEY), expected);
    EXPECT_EQ(app.app.state().token.get(), expected);
    EXPECT_EQ(app.fakes.log.matching("credential write").size(), c.bound_to ? 1u : 0u);
    if (!c.bound_to) {
      EXPECT_EQ(app.call("get_account"), R"({"ok":null})");
      EXPECT_THAT(proxy.request_lines(), IsEmpty());
    } else if (c.bound_to == api::service_origin(base)) {
      EXPECT_TRUE(json::parse(app.call("get_account"))["ok"].is_object());
    } else {
      // Bound to the default service, the token now goes there (not tried here).
      EXPECT_TRUE(state::api_client_from_state(app.app.state()).has_token());
    }
  }
}

TEST_F(TokenOrigin, ARefusalFromAnotherOriginErasesNothing) {
  // A service that sends every call on to another origin, which refuses it: the token never
  // went there (the HTTP client keeps it on its origin), so its refusal is no expired session.
  stand_in::LoopbackServer forwarding;
  const std::string elsewhere = "http://localhost:" + std::to_string(service->port());
  const auto forward = [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(elsewhere + req.path, 307);
  };
  forwarding.routes().Get(".*", forward);
  forwarding.routes().Post(".*", forward);
  ASSERT_TRUE(forwarding.start());
  const std::string base = forwarding.base_url();
  const platform::Credential token{"tok-a", api::service_origin(base)};

  TestApp app;
  app.write_settings(settings_with_base(base));
  app.fakes.credential_store->secrets[TOKEN_KEY] = token;
  app.start();

  EXPECT_EQ(app.call("get_account"), R"({"error":"unexpected response from server (401): "})");
  dictate(app);
  EXPECT_THAT(app.fakes.log.calls(), Not(Contains(SIGN_IN_PILL)));
  EXPECT_THAT(app.fakes.log.calls(), Not(Contains("credential remove")));
  EXPECT_EQ(app.app.state().token.get(), token);
  EXPECT_EQ(app.fakes.credential_store->secrets.at(TOKEN_KEY), token);
  const auto refused = requests();
  ASSERT_EQ(refused.size(), 2u);
  for (const auto& request : refused) {
    EXPECT_EQ(request.status, 401);
    EXPECT_FALSE(request.header("Authorization")) << request.path;
  }
}

}  // namespace
}  // namespace orvane
