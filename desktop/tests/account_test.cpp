/*
 * Tests the account and dictionary commands against a test service. Replies arrive only after the
 * runtime runs the work, and a signed-out user sends nothing. An expired session signs out only
 * through get_account, other failures keep the token, and bad arguments are refused before any
 * request. Each test signs in with sign_in_as, calls a command through test.call and then inspects
 * requests(), emitted() and the stored token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stand_in_app.hpp"

namespace orvane::commands {
namespace {

using nlohmann::json;
using testing::ACCOUNT_CHANGED;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class Account : public testing::StandInApp {
 protected:
  // Parses a command's answer text as JSON, so tests can read single keys.
  json reply(std::string_view name, json args = json::object()) {
    return json::parse(test.call(name, std::move(args)));
  }
};

TEST_F(Account, ServiceCommandsAnswerOnlyOnceTheRuntimeRanThem) {
  sign_in_as("tok-a");
  for (const char* name : {"get_account", "sign_out", "get_dictionary"}) {
    // start_call hands back the reply slot before the runtime has run anything.
    auto started = test.start_call(name);
    EXPECT_TRUE(started.handled) << name;
    // The slot must still be empty here and filled only after run_ready runs the queued work,
    // which shows these commands do not answer on the main thread.
    EXPECT_FALSE(started.reply->has_value()) << name << " answered on the main thread";
    test.fakes.runtime->run_ready();
    EXPECT_TRUE(started.reply->has_value()) << name;
  }
}

TEST_F(Account, SignedOutTheAccountIsNullAndNothingIsSent) {
  // Signed out, get_account answers null rather than an error, while the other commands answer
  // "not signed in".
  EXPECT_EQ(test.call("get_account"), R"({"ok":null})");
  EXPECT_EQ(test.call("get_dictionary"), R"({"error":"not signed in"})");
  EXPECT_EQ(test.call("set_history_sync", {{"enabled", true}}), R"({"error":"not signed in"})");
  EXPECT_THAT(requests(), IsEmpty());
  EXPECT_THAT(emitted(), IsEmpty());
}

TEST_F(Account, TheAccountIsThePageFormOfTheServicesAnswer) {
  sign_in_as("tok-a");
  const json account = reply("get_account");
  ASSERT_TRUE(account.contains("ok")) << account;
  EXPECT_EQ(account["ok"]["email"].get<std::string>().empty(), false);
  EXPECT_TRUE(account["ok"].contains("historySyncEnabled"));
  // The session token goes out as a bearer header.
  EXPECT_EQ(requests().back().header("Authorization"), "Bearer tok-a");

  const json off = reply("set_history_sync", {{"enabled", false}});
  EXPECT_EQ(off["ok"]["historySyncEnabled"], false);
  // The request body uses the service's snake_case key while the answer uses the page's camelCase
  // one.
  EXPECT_EQ(json::parse(requests().back().body), json({{"history_sync_enabled", false}}));
  EXPECT_EQ(reply("set_history_sync", {{"enabled", true}})["ok"]["historySyncEnabled"], true);
}

TEST_F(Account, AnExpiredSessionSignsOutAndAnswersNull) {
  sign_in_as("tok-a");
  // An empty token list makes the service refuse tok-a, so the next account request sees an
  // expired session.
  ASSERT_TRUE(service->configure({{"tokens", json::array()}}));
  EXPECT_EQ(test.call("get_account"), R"({"ok":null})");
  EXPECT_EQ(state().token.get(), std::nullopt);
  // The sign-out clears the token both in memory and in storage, and tells the page once, with
  // ACCOUNT_CHANGED.
  EXPECT_FALSE(stored_token());
  EXPECT_THAT(emitted(), ElementsAre(ACCOUNT_CHANGED));

  // Once signed out, a second get_account answers null without sending another request.
  const std::size_t sent = requests().size();
  EXPECT_EQ(test.call("get_account"), R"({"ok":null})");
  EXPECT_EQ(requests().size(), sent);
}

TEST_F(Account, OnlyGetAccountSignsOutOnA401) {
  sign_in_as("tok-a");
  ASSERT_TRUE(service->configure({{"tokens", json::array()}}));
  EXPECT_EQ(test.call("get_dictionary"),
            R"({"error":"your session has expired, please sign in again"})");
  // get_dictionary answers the expiry text but keeps the token, so the user stays signed in.
  EXPECT_EQ(state().token.get(), issued("tok-a"));
}

TEST_F(Account, OtherFailuresAreAnsweredAndKeepTheUserSignedIn) {
  sign_in_as("tok-a");
  ASSERT_TRUE(service->configure(
      {{"failures", {{"me", {{"status", 402}}}, {"dictionary", {{"status", 503}}}}}}));
  EXPECT_EQ(test.call("get_account"),
            R"({"error":"you have used up this month's transcription allowance"})");
  EXPECT_EQ(test.call("get_dictionary"),
            R"({"error":"the transcription service is unavailable, try again shortly"})");

  const platform::Credential unreachable_token{"tok-a", "http://127.0.0.1:1"};
  state().token.set(unreachable_token);
  // Pointing both the token and the base at port 1 on the loopback address makes the request fail
  // with a network error before any answer arrives.
  set_base("http://127.0.0.1:1");
  const json unreachable = reply("get_account");
  EXPECT_THAT(unreachable["error"].get<std::string>(), StartsWith("network error: "));
  // The token pointing there is kept as it was.
  EXPECT_EQ(state().token.get(), unreachable_token);
  // None of these failures tells the page that the account changed.
  EXPECT_THAT(emitted(), IsEmpty());
}

TEST_F(Account, DictionaryEditsGoOutAsThePageSentThem) {
  sign_in_as("tok-a");
  const json added = reply("add_dictionary_entry",
                           {{"term", "  Orvane "}, {"replacements", {"or vane", "or vane"}}});
  ASSERT_TRUE(added.contains("ok")) << added;
  EXPECT_EQ(added["ok"]["term"], "  Orvane ");
  EXPECT_EQ(added["ok"]["replacements"], json({"or vane", "or vane"}));
  EXPECT_EQ(json::parse(requests().back().body),
            json({{"term", "  Orvane "}, {"replacements", {"or vane", "or vane"}}}));
  // The id the service assigned drives the update and the delete below.
  const std::uint64_t id = added["ok"]["id"];

  const json updated = reply("update_dictionary_entry",
                             {{"id", id}, {"term", "Orvane"}, {"replacements", json::array()}});
  EXPECT_EQ(updated["ok"], json({{"id", id}, {"term", "Orvane"}, {"replacements", json::array()}}));
  // Updates go as PATCH to the entry's own path.
  EXPECT_EQ(requests().back().method, "PATCH");
  EXPECT_EQ(requests().back().path, fmt::format("/api/v1/dictionary/{}", id));

  const json dictionary = reply("get_dictionary")["ok"];
  // The edited entry comes last in the listed dictionary.
  EXPECT_EQ(dictionary["entries"].back(), updated["ok"]);
  EXPECT_TRUE(dictionary.contains("maxEntries"));

  EXPECT_EQ(test.call("delete_dictionary_entry", {{"id", id}}), R"({"ok":null})");
  // Deleting the same id twice: the second answer passes on the 404 with the service's status and
  // raw body.
  EXPECT_EQ(test.call("delete_dictionary_entry", {{"id", id}}),
            R"({"error":"unexpected response from server (404): )"
            R"({\"message\":\"No dictionary entry with that id.\"}"})");
}

TEST_F(Account, InvalidArgumentsAreRefusedBeforeAnythingIsSent) {
  sign_in_as("tok-a");
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Each case names the command, its arguments and the exact refusal, in the form "command X
  // missing required key Y" or "invalid args `key` for command `X`: ...".
  const std::vector<Case> cases = {
      {"set_history_sync", json::object(), "command set_history_sync missing required key enabled"},
      {"set_history_sync",
       {{"enabled", 1}},
       "invalid args `enabled` for command `set_history_sync`: invalid type: integer `1`, "
       "expected a boolean"},
      {"add_dictionary_entry",
       {{"replacements", json::array()}},
       "command add_dictionary_entry missing required key term"},
      {"add_dictionary_entry",
       {{"term", "x"}, {"replacements", "y"}},
       "invalid args `replacements` for command `add_dictionary_entry`: invalid type: string "
       "\"y\", expected a sequence"},
      {"add_dictionary_entry",
       {{"term", "x"}, {"replacements", {"y", 2}}},
       "invalid args `replacements` for command `add_dictionary_entry`: invalid type: integer "
       "`2`, expected a string"},
      {"update_dictionary_entry",
       {{"id", -1}, {"term", "x"}, {"replacements", json::array()}},
       "invalid args `id` for command `update_dictionary_entry`: invalid value: integer `-1`, "
       "expected u64"},
      {"update_dictionary_entry",
       {{"id", 7}, {"replacements", json::array()}},
       "command update_dictionary_entry missing required key term"},
      {"delete_dictionary_entry",
       {{"id", -1}},
       "invalid args `id` for command `delete_dictionary_entry`: invalid value: integer `-1`, "
       "expected u64"},
      {"delete_dictionary_entry",
       {{"id", 1.5}},
       "invalid args `id` for command `delete_dictionary_entry`: invalid type: floating point "
       "`1.5`, expected u64"},
      {"delete_dictionary_entry", json::object(),
       "command delete_dictionary_entry missing required key id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test.call(c.command, c.args), json({{"error", c.error}}).dump()) << c.args;
  }
  // No case reached the service.
  EXPECT_THAT(requests(), IsEmpty());
}

}  // namespace
}  // namespace orvane::commands
