/*
 * Checks the page event senders against the fake platform. Each send_* call must give exactly one
 * emission with the expected window, event name and JSON payload. A failed emit must leave nothing
 * recorded, and emit_to_settings must report whether its emit went through. The double must refuse
 * bad event names and non-JSON payloads with exact messages.
 */
#include "events/page_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/fake_platform.hpp"

namespace orvane::events {
namespace {

using ::testing::ElementsAre;
using testing::Emitted;
using ::testing::IsEmpty;

class PageEvents : public ::testing::Test {
 protected:
  // Tests emit through this host and read what it recorded through fakes.page_host.
  platform::PageHost& pages() { return *fakes.platform.page_host; }
  testing::FakePlatform fakes;
};

TEST_F(PageEvents, EachGoesToItsWindowWithItsPayload) {
  // Each case pairs one sender with the (window, event, payload) it must produce. Events without
  // data carry "null", and 0.25f is written as "0.25".
  const struct {
    std::function<void(platform::PageHost&)> send;
    Emitted emitted;
  } cases[] = {
      {[](auto& p) { send_pill_state(p, controller::pill_state::HandsFree{}); },
       {"pill", "pill://state", R"({"state":"handsFree"})"}},
      {[](auto& p) { send_pill_level(p, 0.25f); }, {"pill", "pill://level", "0.25"}},
      {[](auto& p) { send_history_changed(p); }, {"settings", "history://changed", "null"}},
      {[](auto& p) { send_account_changed(p); }, {"settings", "account://changed", "null"}},
      {[](auto& p) { send_account_error(p, "no \"code\""); },
       {"settings", "account://error", R"("no \"code\"")"}},
      {[](auto& p) { send_update_changed(p, {.current_version = "1.0.0", .page_url = "u"}); },
       {"settings", "update://changed",
        R"({"currentVersion":"1.0.0","latestVersion":null,"updateAvailable":false,"notes":null,)"
        R"("downloadUrl":null,"pageUrl":"u","canInstall":false})"}},
      {[](auto& p) { send_update_show(p); }, {"settings", "update://show", "null"}},
  };
  // The account error case shows that embedded quotes are escaped into a JSON string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emitted.event);
    // A fresh platform per case means ElementsAre sees only this case's one emission, not those
    // left by earlier cases.
    testing::FakePlatform fresh;
    c.send(*fresh.platform.page_host);
    EXPECT_THAT(fresh.page_host->emitted(), ElementsAre(c.emitted));
  }
}

TEST_F(PageEvents, AFailedEventIsDropped) {
  // Once emit fails, the sender still returns normally and the record stays empty.
  fakes.page_host->failures.fail("emit");
  send_history_changed(pages());
  EXPECT_THAT(fakes.page_host->emitted(), IsEmpty());
}

TEST_F(PageEvents, EmitToSettingsGoesToThatWindowOnlyWithANullPayload) {
  // The result converts to bool: true on a good emit, false once the double fails emit.
  ASSERT_TRUE(emit_to_settings(pages(), "history://changed"));
  EXPECT_THAT(fakes.page_host->emitted(),
              ElementsAre(Emitted{"settings", "history://changed", "null"}));
  fakes.page_host->failures.fail("emit");
  EXPECT_FALSE(emit_to_settings(pages(), "account://changed"));
}

// The double refuses what the web view's host refuses, so no test passes on such a call.
TEST_F(PageEvents, ANameOrPayloadTheHostRefusesIsRefusedHereToo) {
  // error is the exact text the double returns. An empty payload and a payload with a trailing
  // script fragment both fail the JSON check.
  const struct {
    std::string event;
    std::string payload;
    std::string error;
  } cases[] = {
      {"bad name", "null", R"(invalid event name "bad name")"},
      {"", "null", R"(invalid event name "")"},
      {"pill://level", "0.25); alert(1", "the payload of pill://level is not JSON"},
      {"pill://level", "", "the payload of pill://level is not JSON"},
  };
  for (const auto& c : cases) {
    auto sent = pages().emit("pill", c.event, c.payload);
    ASSERT_FALSE(sent) << c.event;
    EXPECT_EQ(sent.error(), c.error);
  }
  // No refused call leaves anything in the record.
  EXPECT_THAT(fakes.page_host->emitted(), IsEmpty());
}

}  // namespace
}  // namespace orvane::events
