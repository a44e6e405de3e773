/*
 * Checks how CommandReply answers through its ReplySink, which event names are valid, and which
 * URIs and origins the Linux backend takes for the program's own pages. RecordingSink appends each
 * reply string into a Recorded the test owns, so replies can be read after the CommandReply is
 * gone. A reply answers once: the first ok or error is sent, an unanswered reply sends a fallback
 * error when it is destroyed, and a move hands the duty to the target. ok_json sends raw JSON only
 * when that text parses.
 */
#include "platform/page_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/linux/page_origin.hpp"

namespace orvane::platform {
namespace {

using ::testing::ElementsAre;

// Must outlive every sink built on it, since RecordingSink keeps only a reference.
struct Recorded {
  std::vector<std::string> replies;
};

class RecordingSink final : public ReplySink {
 public:
  explicit RecordingSink(Recorded& recorded) : recorded_(recorded) {}
  void send(std::string reply) override { recorded_.replies.push_back(std::move(reply)); }

 private:
  Recorded& recorded_;
};

CommandReply reply_to(Recorded& recorded) {
  return CommandReply(std::make_unique<RecordingSink>(recorded));
}

TEST(CommandReply, AnswersExactlyOnce) {
  Recorded recorded;
  {
    CommandReply reply = reply_to(recorded);
    reply.ok(nlohmann::ordered_json{{"b", 1}, {"a", "\u00e9"}});
    EXPECT_TRUE(reply.answered());
    // Ignored: the record below holds one reply only.
    reply.error("too late");
  }
  EXPECT_THAT(recorded.replies, ElementsAre("{\"ok\":{\"b\":1,\"a\":\"\u00e9\"}}"));
}

TEST(CommandReply, ADroppedReplyAnswersThatThereWasNoAnswer) {
  Recorded recorded;
  { CommandReply reply = reply_to(recorded); }
  EXPECT_THAT(recorded.replies, ElementsAre(R"({"error":"no answer from the program"})"));
}

TEST(CommandReply, MovingKeepsOneAnswer) {
  Recorded first;
  Recorded second;
  {
    CommandReply a = reply_to(first);
    // The moved-from a sends nothing at scope end, so first gets only the error given through c.
    CommandReply b = std::move(a);
    CommandReply c = reply_to(second);
    c = std::move(b);  // the reply c held is dropped, so it answers
    c.error("bad \"args\"\n");
  }
  EXPECT_THAT(first.replies, ElementsAre(R"({"error":"bad \"args\"\n"})"));
  // Overwriting c destroyed its unanswered reply, which sent the fallback.
  EXPECT_THAT(second.replies, ElementsAre(R"({"error":"no answer from the program"})"));
}

TEST(CommandReply, RawJsonAnswersAreChecked) {
  Recorded recorded;
  // Each temporary answers at once. "1, 2" is not a single JSON value, so it becomes an error.
  reply_to(recorded).ok_json(R"({"shortcut":"ControlRight"})");
  reply_to(recorded).ok_json("null");
  reply_to(recorded).ok_json("1, 2");
  EXPECT_THAT(recorded.replies,
              ElementsAre(R"({"ok":{"shortcut":"ControlRight"}})", R"({"ok":null})",
                          R"({"error":"the program's answer is not JSON"})"));
}

// The accepted names show letters, hyphen and underscore around "://". Empty, space, quote and
// parenthesis, non-ASCII and newline are all refused.
TEST(EventNames, AreAreaSchemeHappening) {
  for (const char* good : {"pill://state", "update://changed", "account-x://a_b"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "pill state", "a\");alert(1);(\"", "\u00e9v\u00e9nement", "a\nb"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

// A page needs scheme orvane-app, host exactly localhost, no port or user part, and a path, even
// just "/".
TEST(PageOrigin, OnlyTheProgramsOwnOriginIsAPage) {
  const std::pair<const char*, bool> cases[] = {
      {"orvane-app://localhost/settings.html", true},
      {"orvane-app://localhost/assets/x.js?v=1#top", true},
      {"orvane-app://localhost/", true},
      {"orvane-app://localhost", false},
      {"orvane-app://localhost.evil.example/settings.html", false},
      {"orvane-app://localhost:8080/settings.html", false},
      {"orvane-app://localhost@evil.example/settings.html", false},
      {"orvane-app://other/settings.html", false},
      {"http://localhost/settings.html", false},
      {"file:///tmp/settings.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, page] : cases) {
    EXPECT_EQ(linux_backend::is_app_page(uri), page) << uri;
  }
  // -1 stands for no port. Any explicit port, even 80, is refused.
  EXPECT_TRUE(linux_backend::is_app_origin("orvane-app", "localhost", -1));
  EXPECT_FALSE(linux_backend::is_app_origin("orvane-app", "localhost", 80));
  EXPECT_FALSE(linux_backend::is_app_origin("orvane-app", "elsewhere", -1));
}

}  // namespace
}  // namespace orvane::platform
