#include "auth/sign_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "auth/token.hpp"
#include "orvane/signin.hpp"
#include "orvane/url.hpp"
#include "support/browser.hpp"
#include "support/stand_in_app.hpp"

namespace orvane::auth {
namespace {

using nlohmann::json;
using testing::ACCOUNT_CHANGED;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::Emitted;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::Not;

class SignIn : public testing::StandInApp {
 protected:
  // The URL the last sign_in gave the browser.
  std::string opened_url() const {
    const auto opened = test.fakes.log.matching("open_url ");
    // substr(9) drops the nine-character "open_url " prefix. With no opened URL the result is
    // empty.
    return opened.empty() ? "" : opened.back().substr(9);
  }
  std::size_t exchanges() const {
    return std::ranges::count(requests(), std::string("/api/v1/auth/desktop/token"),
                              &stand_in::ReceivedRequest::path);
  }
};

std::string callback(std::string_view state, std::string_view code) {
  return fmt::format("orvane://auth/callback?state={}&code={}", state, code);
}

TEST_F(SignIn, OpensTheAuthorizePageWithTheChallengeOfANewPendingSignIn) {
  // The doubled trailing slash of the base is reduced to one when the authorize URL is built, as
  // the expected URL shows.
  set_base("http://127.0.0.1:9/base//");
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");

  const auto pending = state().pending_sign_in.get();
  ASSERT_TRUE(pending);
  // The verifier has 43 characters and the state 22. The challenge must equal pkce_challenge of
  // the verifier, which ties the opened URL to the verifier kept locally.
  EXPECT_EQ(pending->code_verifier.size(), 43u);
  EXPECT_EQ(pending->state.size(), 22u);
  EXPECT_EQ(pending->code_challenge, pkce_challenge(pending->code_verifier));
  EXPECT_EQ(opened_url(), fmt::format("http://127.0.0.1:9/base/desktop/authorize?code_challenge={}"
                                      "&code_challenge_method=S256&state={}",
                                      pending->code_challenge, pending->state));
  // Nothing else: the settings window stays as it is.
  EXPECT_THAT(test.fakes.log.calls(), ElementsAre("open_url " + opened_url()));

  // A second sign_in replaces the pending one with a fresh state.
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
  EXPECT_NE(state().pending_sign_in.get()->state, pending->state);
}

TEST_F(SignIn, ABaseThatMakesNoUrlIsAnsweredAndLeavesNothingPending) {
  set_base("not a url");
  const json reply = json::parse(test.call("sign_in"));
  ASSERT_TRUE(reply.contains("error")) << reply;
  // The reported error is exactly what Url::parse gives for the base joined with the authorize
  // path.
  EXPECT_EQ(reply["error"], Url::parse("not a url/desktop/authorize").error());
  EXPECT_FALSE(state().pending_sign_in.get());
  EXPECT_THAT(test.fakes.log.matching("open_url"), IsEmpty());
}

TEST_F(SignIn, ABrowserThatCannotOpenIsAnsweredAndTheSignInStaysPending) {
  test.fakes.url_opener->failures.fail("open_url");
  // A browser failure is reported, but the pending sign-in is kept, so a later callback can still
  // complete it.
  EXPECT_EQ(test.call("sign_in"), R"({"error":"open_url failed"})");
  EXPECT_TRUE(state().pending_sign_in.get());
}

TEST_F(SignIn, OnlyTheLatestSignInsCallbackIsAccepted) {
  LogCapture logs;
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
  const auto first = *state().pending_sign_in.get();
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
  const auto second = *state().pending_sign_in.get();

  // The first sign-in's state no longer matches, so its callback is rejected and the second stays
  // pending. Only the second's callback consumes it.
  test.app.deliver_deep_links({callback(first.state, "c1")});
  EXPECT_EQ(state().pending_sign_in.get(), second);
  test.app.deliver_deep_links({callback(second.state, "c2")});
  EXPECT_FALSE(state().pending_sign_in.get());
  EXPECT_THAT(
      logs.texts("orvane_lib::auth"),
      ElementsAre("rejected deep link: sign-in callback does not match the pending request"));
}

TEST_F(SignIn, ARepeatedCallbackFindsNothingPending) {
  LogCapture logs;
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
  const std::string url = callback(state().pending_sign_in.get()->state, "code");
  // The first copy consumes the pending sign-in and starts one exchange. The second copy and the
  // later delivery find nothing pending.
  test.app.deliver_deep_links({url, url});
  test.app.deliver_deep_links({url});
  EXPECT_THAT(logs.texts("orvane_lib::auth"),
              ElementsAre("ignoring deep link without a pending sign-in",
                          "ignoring deep link without a pending sign-in"));
  // One exchange started, for the first.
  test.fakes.runtime->run_ready();
  EXPECT_EQ(exchanges(), 1u);
}

TEST_F(SignIn, CallbacksThatDoNotCompleteTheSignInKeepItPending) {
  LogCapture logs;
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
  const auto pending = state().pending_sign_in.get();
  // An empty code, a path with a trailing slash, another scheme and a missing state each fail a
  // check, and none consumes the pending sign-in or starts an exchange. The missing state is
  // reported as a mismatch, not as missing.
  test.app.deliver_deep_links(
      {callback(pending->state, ""), "orvane://auth/callback/?state=" + pending->state + "&code=c",
       "https://orvane.io/auth/callback?state=" + pending->state + "&code=c",
       "orvane://auth/callback?code=c"});
  EXPECT_EQ(state().pending_sign_in.get(), pending);
  EXPECT_THAT(
      logs.texts("orvane_lib::auth"),
      ElementsAre("rejected deep link: sign-in callback is missing the code",
                  "rejected deep link: not a sign-in callback URL",
                  "rejected deep link: not a sign-in callback URL",
                  "rejected deep link: sign-in callback does not match the pending request"));
  test.fakes.runtime->run_ready();
  EXPECT_EQ(exchanges(), 0u);
}

TEST_F(SignIn, TheAuthorizePagesCallbackIsExchangedForAStoredToken) {
  LogCapture logs;
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
  auto location = testing::redirect_of(opened_url());
  ASSERT_TRUE(location) << location.error();
  test.fakes.log.clear();

  // redirect_of yields the callback URL the authorize page redirects to. Delivery clears the
  // pending sign-in at once; the credential write, the event and the window calls follow only from
  // run_ready.
  test.app.deliver_deep_links({*location});
  EXPECT_FALSE(state().pending_sign_in.get());
  EXPECT_THAT(test.fakes.log.calls(), IsEmpty()) << "the exchange waits for the runtime";
  test.fakes.runtime->run_ready();

  const auto token = state().token.get();
  ASSERT_TRUE(token);
  EXPECT_EQ(stored_token(), token);
  EXPECT_EQ(token->origin, api::service_origin(service->base_url()));
  EXPECT_THAT(emitted(), ElementsAre(ACCOUNT_CHANGED));
  EXPECT_THAT(test.fakes.log.calls(),
              ElementsAre("credential open io.orvane.desktop api-token", "credential write",
                          "emit settings account://changed null", "show settings",
                          "unminimize settings", "focus settings"));
  const auto sent = requests();
  const auto& exchange = sent.back();
  ASSERT_EQ(exchange.path, "/api/v1/auth/desktop/token");
  const json body = json::parse(exchange.body);
  // The exchange request carries a device name built from the host and has no Authorization
  // header.
  EXPECT_EQ(body["device_name"], "Orvane on test-host");
  EXPECT_FALSE(exchange.header("Authorization"));

  // The new token works, and appears in no log line.
  EXPECT_TRUE(json::parse(test.call("get_account"))["ok"].is_object());
  // The secret is checked against every captured log line and every emitted payload.
  for (const auto& line : logs.lines()) EXPECT_THAT(line.text, Not(HasSubstr(token->secret)));
  for (const auto& event : emitted()) EXPECT_THAT(event.payload, Not(HasSubstr(token->secret)));
}

TEST_F(SignIn, AFailedExchangeSendsItsErrorAndShowsTheSettings) {
  struct Case {
    std::string name;
    std::function<void(SignIn&)> arrange;
    std::string message;
  };
  // A 422 body's message is passed through as it stands, while other statuses give a generic
  // message with the status and body. Either way the old token stays, and the settings window is
  // shown with the error.
  const std::vector<Case> cases = {
      {"refused code",
       [](SignIn&) {
         ASSERT_TRUE(service->configure(
             {{"failures",
               {{"auth/desktop/token",
                 {{"status", 422}, {"body", R"({"message":"Code used."})"}}}}}}));
       },
       "Code used."},
      {"server error",
       [](SignIn&) {
         ASSERT_TRUE(service->configure(
             {{"failures", {{"auth/desktop/token", {{"status", 500}, {"body", "boom"}}}}}}));
       },
       "unexpected response from server (500): boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().token.set(issued("old-token"));
    ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
    c.arrange(*this);
    test.fakes.log.clear();
    test.app.deliver_deep_links({callback(state().pending_sign_in.get()->state, "any")});
    test.fakes.runtime->run_ready();
    EXPECT_EQ(state().token.get(), issued("old-token"));
    EXPECT_THAT(test.fakes.log.calls(),
                ElementsAre("emit settings account://error " + json(c.message).dump(),
                            "show settings", "unminimize settings", "focus settings"));
  }
}

TEST_F(SignIn, AnUnreachableServiceIsANetworkErrorOfTheExchange) {
  set_base("http://127.0.0.1:1");
  ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
  test.app.deliver_deep_links({callback(state().pending_sign_in.get()->state, "code")});
  test.fakes.runtime->run_ready();
  const auto sent = emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "account://error");
  EXPECT_THAT(json::parse(sent[0].payload).get<std::string>(),
              ::testing::StartsWith("network error: "));
}

TEST_F(SignIn, TheCodeGoesOnlyToTheServiceTheSignInStartedWith) {
  stand_in::Service other;
  ASSERT_TRUE(other.start());
  const std::string same_port = std::to_string(service->port());
  struct Case {
    std::string name;
    std::string base_at_callback;  // apiBaseUrl when the callback arrives
    bool exchanged;
  };
  // The origin is fixed when sign_in runs and compared with apiBaseUrl when the callback arrives.
  // The same origin written with extra slashes still exchanges. Another service, or the same port
  // under the name localhost, is refused with an error and no request. The other service receives
  // nothing in any case.
  const std::vector<Case> cases = {
      {"unchanged", service->base_url(), true},
      {"the same origin written another way", service->base_url() + "//", true},
      {"another service", other.base_url(), false},
      {"the same server under another name", "http://localhost:" + same_port, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_base(service->base_url());
    state().token.set(std::nullopt);
    ASSERT_EQ(test.call("sign_in"), R"({"ok":null})");
    auto location = testing::redirect_of(opened_url());
    ASSERT_TRUE(location) << location.error();
    set_base(c.base_at_callback);
    const std::size_t exchanges_before = exchanges();
    test.fakes.log.clear();

    test.app.deliver_deep_links({*location});
    test.fakes.runtime->run_ready();
    EXPECT_FALSE(state().pending_sign_in.get());
    std::vector<std::string> reached_elsewhere;
    for (const auto& request : other.requests()) reached_elsewhere.push_back(request.path);
    EXPECT_THAT(reached_elsewhere, IsEmpty());
    const auto token = state().token.get();
    if (c.exchanged) {
      EXPECT_EQ(exchanges(), exchanges_before + 1);
      ASSERT_TRUE(token);
      EXPECT_EQ(token->origin, api::service_origin(service->base_url()));
      EXPECT_THAT(emitted(), Contains(ACCOUNT_CHANGED));
    } else {
      EXPECT_EQ(exchanges(), exchanges_before);
      EXPECT_EQ(token, std::nullopt);
      const std::string refused =
          json("the service's address changed while signing in, please sign in again").dump();
      EXPECT_THAT(test.fakes.log.calls(),
                  ElementsAre("emit settings account://error " + refused, "show settings",
                              "unminimize settings", "focus settings"));
    }
  }
}

TEST(SignInDeviceName, ComesFromTheEnvironmentThenTheSystem) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> host;
    std::string name;
  };
  // COMPUTERNAME is tried before HOSTNAME, then the system host name, and values are trimmed of
  // whitespace, Unicode spaces included. A variable that is set but blank ends the search with
  // "Orvane (linux)". A value that is not valid UTF-8 is skipped as if unset.
  const std::vector<Case> cases = {
      {{{"COMPUTERNAME", "DESK-7"}, {"HOSTNAME", "other"}}, "sys", "Orvane on DESK-7"},
      {{{"HOSTNAME", "  box one \t"}}, "sys", "Orvane on box one"},
      {{{"HOSTNAME", "\u3000\u00a0k\u00fcche\u2003"}}, "sys", "Orvane on k\u00fcche"},
      {{}, "sys-host", "Orvane on sys-host"},
      {{}, std::nullopt, "Orvane (linux)"},
      {{}, " ", "Orvane (linux)"},
      // Set but blank: the second form, without asking further.
      {{{"COMPUTERNAME", " "}, {"HOSTNAME", "h"}}, "sys", "Orvane (linux)"},
      // Set but not Unicode counts as not set.
      {{{"COMPUTERNAME", "\xff\xfe"}, {"HOSTNAME", "h"}}, "sys", "Orvane on h"},
      {{{"HOSTNAME", "\xc3"}}, "sys", "Orvane on sys"},
  };
  for (const Case& c : cases) {
    testing::FakeEnvironment environment;
    environment.variables = c.variables;
    environment.host = c.host;
    EXPECT_EQ(sign_in_device_name(environment), c.name);
  }
}

TEST_F(SignIn, SignOutTellsTheServiceAndForgetsTheToken) {
  ASSERT_TRUE(service->configure({{"tokens", {"tok-out"}}}));
  store_token(test.app, issued("tok-out"));
  test.fakes.page_host->failures.fail("emit");  // a page that cannot be told changes nothing

  EXPECT_EQ(test.call("sign_out"), R"({"ok":null})");
  EXPECT_EQ(state().token.get(), std::nullopt);
  EXPECT_FALSE(stored_token());
  const auto logout = requests().back();
  EXPECT_EQ(logout.path, "/api/v1/auth/logout");
  EXPECT_EQ(logout.header("Authorization"), "Bearer tok-out");
  EXPECT_EQ(logout.status, 204);
}

TEST_F(SignIn, SignOutWithoutATokenSendsNothingAndStillTellsThePage) {
  LogCapture logs;
  EXPECT_EQ(test.call("sign_out"), R"({"ok":null})");
  // Without a token no request is made. The failure is only logged, and the page is still told the
  // account changed.
  EXPECT_THAT(requests(), IsEmpty());
  EXPECT_THAT(logs.texts("orvane_lib::commands"),
              ElementsAre("server-side logout failed: not signed in"));
  EXPECT_THAT(emitted(), ElementsAre(ACCOUNT_CHANGED));
}

TEST_F(SignIn, SignOutFromAnUnreachableServiceStillSignsOutHere) {
  LogCapture logs;
  store_token(test.app, platform::Credential{"tok-away", "http://127.0.0.1:1"});
  set_base("http://127.0.0.1:1");
  // The logout fails with a network error that is logged once, yet both the local token and the
  // stored credential are removed.
  EXPECT_EQ(test.call("sign_out"), R"({"ok":null})");
  EXPECT_EQ(state().token.get(), std::nullopt);
  EXPECT_FALSE(stored_token());
  const auto warnings = logs.texts("orvane_lib::commands");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("server-side logout failed: network error: "));
}

}  // namespace
}  // namespace orvane::auth
