/*
 * Tests the shell's handling of the settings window and of second starts of the program. It uses a
 * TestApp whose fake windows, tray, single-instance lock and event loop record their calls in a
 * log. The fixture claims the single-instance lock with the app's second-start handler and records
 * each batch of deep links the app delivers. It then clears the log, so each test sees only its
 * own calls.
 */
#include "shell/settings_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "startup.hpp"
#include "support/test_app.hpp"

namespace orvane::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TestApp;

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test.start();
    ASSERT_TRUE(test.fakes.single_instance->claim({{"/usr/bin/orvane"}, "/"},
                                                  second_start_handler(test.app)));
    test.app.set_deep_link_handler(
        [this](const std::vector<std::string>& urls) { delivered.push_back(urls); });
    test.fakes.log.clear();
  }
  TestApp test;
  std::vector<std::vector<std::string>> delivered;
};

TEST_F(SettingsWindow, ClosingTheSettingsWindowHidesIt) {
  test.fakes.windows->windows["settings"].visible = true;
  // request_close returning false means the close is refused: the window stays and is only hidden.
  EXPECT_FALSE(test.fakes.windows->request_close("settings"));
  EXPECT_TRUE(test.fakes.windows->exists("settings"));
  EXPECT_FALSE(test.fakes.windows->windows["settings"].visible);
  // … and the tray brings it back.
  test.fakes.tray->choose("main", "settings");
  EXPECT_TRUE(test.fakes.windows->windows["settings"].visible);
}

TEST_F(SettingsWindow, OtherWindowsCloseAsUsual) {
  EXPECT_TRUE(test.fakes.windows->request_close("pill"));
  EXPECT_FALSE(test.fakes.windows->exists("pill"));
}

TEST_F(SettingsWindow, ShowSettingsTriesEveryStep) {
  test.fakes.windows->failures.fail("show");
  test.fakes.windows->failures.fail("unminimize");
  // show and unminimize are made to fail, yet all three steps are logged, so a failed step does
  // not stop the ones after it.
  show_settings_window(*test.app.platform().windows);
  EXPECT_THAT(test.fakes.log.calls(),
              ElementsAre("show settings", "unminimize settings", "focus settings"));
}

// Only a list of exactly the program path and one URL of the orvane scheme is delivered, and the
// scheme matches regardless of case. A bare start, an empty list, an extra argument, another
// scheme, a non-URL or a flag deliver nothing. The settings window is still shown in every case.
TEST_F(SettingsWindow, SecondStartHandsOverOnlyALoneUrlOfOurScheme) {
  const std::string callback = "orvane://auth/callback?state=s1&code=c%20d";
  const struct {
    std::vector<std::string> args;
    bool delivers;
  } cases[] = {
      {{"/usr/bin/orvane", callback}, true},
      {{"/usr/bin/orvane", "ORVANE://auth/callback?code=1"}, true},
      {{"/usr/bin/orvane"}, false},
      {{}, false},
      {{"/usr/bin/orvane", callback, "--extra"}, false},
      {{"/usr/bin/orvane", "https://orvane.io/auth/callback"}, false},
      {{"/usr/bin/orvane", "not a url"}, false},
      {{"/usr/bin/orvane", "--demo"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    delivered.clear();
    test.fakes.log.clear();
    test.fakes.single_instance->second_start({c.args, "/home/someone"});
    // Handed to the main thread, which runs it in its turn.
    EXPECT_THAT(test.fakes.log.calls(), IsEmpty());
    // run_posted runs the work that second_start queued, so delivery and showing happen here and
    // not inside second_start.
    test.fakes.event_loop->run_posted();
    if (c.delivers) {
      EXPECT_THAT(delivered, ElementsAre(std::vector<std::string>{c.args[1]}));
    } else {
      EXPECT_THAT(delivered, IsEmpty());
    }
    EXPECT_THAT(test.fakes.log.calls(),
                ElementsAre("show settings", "unminimize settings", "focus settings"));
  }
}

// A fresh app without the fixture's handler is used, and on_second_instance is called directly.
// With nothing pending the callback is only logged. Once a pending sign-in with state "s" exists,
// a callback carrying that state consumes it.
TEST_F(SettingsWindow, ASecondStartsCallbackReachesThePendingSignIn) {
  TestApp fresh;
  fresh.start();
  testing::LogCapture capture;
  on_second_instance(fresh.app, {{"/usr/bin/orvane", "orvane://auth/callback?code=x"}, "/"});
  EXPECT_THAT(capture.texts("orvane_lib::auth"),
              ElementsAre("ignoring deep link without a pending sign-in"));

  fresh.app.state().pending_sign_in.set(auth::PendingSignIn{"v", "c", "s"});
  on_second_instance(fresh.app,
                     {{"/usr/bin/orvane", "orvane://auth/callback?code=x&state=s"}, "/"});
  EXPECT_FALSE(fresh.app.state().pending_sign_in.get());
}

}  // namespace
}  // namespace orvane::shell
