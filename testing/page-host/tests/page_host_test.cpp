/*
 * Tests PageHost over real HTTP with httplib clients. One host serves the whole suite, and it
 * forwards commands to a handler that each test may replace. The tests cover the access rules,
 * page serving with its policy, command calls, event delivery, streams ending on stop and scripted
 * answers.
 */
#include "orvane/page_host/page_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "orvane/page_host/scripted_answers.hpp"
#include "support.hpp"

namespace orvane::page_host {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// This is a static because the host keeps a reference to the context, so it must outlive every
// host the tests start.
const config::AppContext& context() {
  static const auto built = config::build_app_context(config::embedded_page_table());
  return built;
}

// One host for the suite, answering from a handler the test case sets.
class PageHostTest : public ::testing::Test {
 protected:
  // value() throws if start fails. The host is released into a raw pointer that TearDownTestSuite
  // deletes.
  static void SetUpTestSuite() {
    host_ =
        PageHost::start(context(), [](std::string_view window, std::string_view command,
                                      const json& args) { return handler_(window, command, args); })
            .value()
            .release();
  }
  static void TearDownTestSuite() { delete host_; }
  // By default every command rejects with its own name.
  void SetUp() override {
    handler_ = [](std::string_view, std::string_view command,
                  const json&) -> std::expected<json, std::string> {
      return std::unexpected(std::string(command));
    };
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", host_->port());
    // Every request carries the token. The client's default Host header must match expected_host,
    // or every request would get a 421.
    c.set_default_headers({{std::string(TOKEN_HEADER), host_->token()}});
    return c;
  }

  httplib::Result invoke(const json& call) const {
    return client().Post("/_host/invoke", call.dump(), "application/json");
  }

  static inline PageHost* host_ = nullptr;
  static inline CommandHandler handler_;
};

TEST_F(PageHostTest, RefusesRequestsWithoutTheTokenOrForAnotherHost) {
  const auto address = fmt::format("127.0.0.1:{}", host_->port());
  struct Case {
    const char* what;
    std::optional<std::string> token;
    std::string host_header;
    int status;
  };
  // The wrong token has the right length, so it exercises the byte comparison; the prefix and the
  // longer token exercise the length check.
  const std::vector<Case> cases = {
      {"token and own address", host_->token(), address, 200},
      {"no token", std::nullopt, address, 401},
      {"a wrong token", std::string(host_->token().size(), '0'), address, 401},
      {"a prefix of the token", host_->token().substr(0, 10), address, 401},
      {"the token with more after it", host_->token() + "0", address, 401},
      {"a name instead of the address", host_->token(), fmt::format("localhost:{}", host_->port()),
       421},
      {"another site's name", host_->token(), "pages.example", 421},
      {"the address without the port", host_->token(), "127.0.0.1", 421},
  };
  for (const auto& c : cases) {
    // This client has no default token header, so each case controls both headers itself.
    httplib::Client plain("127.0.0.1", host_->port());
    httplib::Headers headers{{"Host", c.host_header}};
    if (c.token) headers.emplace(std::string(TOKEN_HEADER), *c.token);
    // A page and a /_host/ path are both checked, since the check runs before routing to either.
    for (const char* path : {"/pill.html", "/_host/calls"}) {
      const auto res = plain.Get(path, headers);
      ASSERT_TRUE(res) << c.what;
      EXPECT_EQ(res->status, c.status) << c.what << " for " << path;
    }
  }
}

TEST_F(PageHostTest, ServesThePageTableWithThePolicyOnPages) {
  // As the program serves it, except that the calls may go to the host itself.
  const std::string policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self'";
  // "/pill" must also be served as HTML, as the page table resolves it.
  for (const char* path : {"/pill.html", "/pill", "/settings.html"}) {
    const auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              config::served_policy(policy, context().pages.script_hashes("/pill.html")))
        << path;
  }
  // Every file of the table must come back byte for byte.
  for (const auto& file : context().pages.files()) {
    const auto res = client().Get(std::string(file.key));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, context().pages.get_file(file.key)->content) << file.key;
  }
  // Neither "/" nor an unknown /_host/ path is served.
  for (const char* path : {"/", "/nothing.js", "/_host/nothing"}) {
    const auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(PageHostTest, HandsCommandCallsToTheHandlerWithTheWindowOfThePage) {
  std::vector<std::string> seen;
  // Records each call that reaches the handler. Malformed calls and the refused page never do, so
  // exactly four entries are expected.
  handler_ = [&](std::string_view window, std::string_view command,
                 const json& args) -> std::expected<json, std::string> {
    seen.push_back(fmt::format("{} {} {}", window, command, args.dump()));
    if (command == "fails") return std::unexpected("it went wrong");
    if (command == "throws") throw std::runtime_error("boom");
    return json{{"echo", args}};
  };
  struct Case {
    json call;
    int status;
    json answer;
  };
  const std::vector<Case> cases = {
      {{{"page", "/settings.html"}, {"cmd", "get"}, {"args", {{"a", 1}}}},
       200,
       {{"ok", {{"echo", {{"a", 1}}}}}}},
      {{{"page", "/pill.html"}, {"cmd", "get"}}, 200, {{"ok", {{"echo", json::object()}}}}},
      {{{"page", "/pill.html"}, {"cmd", "fails"}, {"args", json::object()}},
       200,
       {{"error", "it went wrong"}}},
      {{{"page", "/pill.html"}, {"cmd", "throws"}},
       200,
       {{"error", "the command handler failed: boom"}}},
      {{{"page", "/elsewhere.html"}, {"cmd", "get"}},
       200,
       {{"error", "command refused: page is not the application's"}}},
      {{{"page", "/pill.html"}, {"cmd", "get"}, {"args", json::array()}}, 400, nullptr},
      {{{"cmd", "get"}}, 400, nullptr},
      {json::array(), 400, nullptr},
  };
  for (const auto& c : cases) {
    const auto res = invoke(c.call);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.call.dump();
    if (c.status == 200) {
      EXPECT_EQ(json::parse(res->body), c.answer) << c.call.dump();
    }
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(R"(settings get {"a":1})", "pill get {}",
                                           "pill fails {}", "pill throws {}"));
  const auto calls = host_->calls();
  // The host is shared by the suite and its calls accumulate, so only a lower bound and the last
  // entry are checked.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.back().window, "pill");
  EXPECT_EQ(calls.back().command, "throws");
}

// Reads one page's event stream on a thread of its own.
class EventReader {
 public:
  // The reader's callback returns !done_. After the destructor sets done_, the client stops at the
  // next chunk, and the stream's one-second keepalive comment ensures that one arrives.
  EventReader(int port, const std::string& token, const std::string& page) {
    thread_ = std::thread([this, port, token, page] {
      httplib::Client c("127.0.0.1", port);
      c.Get("/_host/events?page=" + page, {{std::string(TOKEN_HEADER), token}},
            [this](const char* data, std::size_t length) {
              std::lock_guard lock(mutex_);
              text_.append(data, length);
              changed_.notify_all();
              return !done_;
            });
    });
  }
  ~EventReader() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    // The join can take up to about a second, until the next chunk reaches the callback or the
    // stream ends.
    thread_.join();
  }
  // Waits for `part` to arrive; the text so far either way.
  std::string wait_for(std::string_view part) {
    std::unique_lock lock(mutex_);
    // The wait gives up after 10 seconds and returns whatever has arrived, so a failing check
    // shows the actual text.
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return text_.find(part) != std::string::npos; });
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(PageHostTest, SendsEventsToTheStreamsOfTheWindowOnly) {
  EventReader pill(host_->port(), host_->token(), "/pill.html");
  // The 10-second wait covers the reader's stream not yet being registered when emit runs.
  EXPECT_EQ(host_->emit("pill", "pill://state", {{"state", "recording"}}, std::chrono::seconds(10)),
            1u);
  // No settings stream is open and the wait is zero, so nothing is delivered.
  EXPECT_EQ(host_->emit("settings", "history://changed", nullptr), 0u);

  // Sends the same kind of event through the HTTP route, as a test run in a browser would.
  const auto control = client().Post(
      "/_host/emit", json{{"window", "pill"}, {"event", "pill://level"}, {"payload", 0.5}}.dump(),
      "application/json");
  ASSERT_TRUE(control);
  EXPECT_EQ(json::parse(control->body), (json{{"delivered", 1}}));

  const auto text = pill.wait_for("pill://level");
  EXPECT_THAT(text, HasSubstr(R"(data: {"event":"pill://state","payload":{"state":"recording"}})"
                              "\n\n"));
  EXPECT_THAT(text, HasSubstr(R"(data: {"event":"pill://level","payload":0.5})"));
  // The event for another window must not reach the pill's stream.
  EXPECT_EQ(text.find("history://changed"), std::string::npos);
}

TEST_F(PageHostTest, EventStreamsNeedThePageOfAWindow) {
  const auto res = client().Get("/_host/events?page=/other.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST(PageHost, StoppingEndsOpenEventStreams) {
  // This test uses a host of its own with an empty handler, since it makes no command calls.
  auto host = PageHost::start(context(), {}).value();
  auto reader = std::make_unique<EventReader>(host->port(), host->token(), "/pill.html");
  ASSERT_EQ(host->emit("pill", "e", 1, std::chrono::seconds(10)), 1u);
  reader->wait_for("\"e\"");
  // Destroying the host must end the open stream's provider, or stopping would wait on its worker.
  host.reset();  // would hang here while a stream kept its worker
  reader.reset();
}

// Each step rewrites the file, and the same handler must answer from the new content.
TEST(ScriptedAnswers, AnswersFromTheFileAsItIsAtEachCall) {
  orvane::testing::TempDir dir;
  const auto file = dir / "answers.json";
  const auto handler = scripted_answers(file);
  const auto write = [&](std::string_view text) { std::ofstream(file) << text; };

  // The file does not exist yet.
  EXPECT_THAT(handler("pill", "x", {}).error(), HasSubstr("cannot read the answers"));
  write(R"({"app_version": {"ok": "0.1.1"}, "get_settings": {"error": "disk full"},
            "odd": {"ok": 1, "error": "x"}, "nothing": {"ok": null}})");
  EXPECT_EQ(handler("settings", "app_version", {}).value(), "0.1.1");
  EXPECT_EQ(handler("settings", "nothing", {}).value(), nullptr);
  EXPECT_EQ(handler("settings", "get_settings", {}).error(), "disk full");
  EXPECT_EQ(handler("settings", "sign_in", {}).error(), "command sign_in not found");
  // "odd" has two keys, so it is neither form.
  EXPECT_THAT(handler("settings", "odd", {}).error(), HasSubstr("neither"));
  write(R"({"app_version": {"ok": "9.9.9"}})");
  EXPECT_EQ(handler("settings", "app_version", {}).value(), "9.9.9");
  // Valid JSON that is not an object is refused as well.
  write("[1]");
  EXPECT_THAT(handler("settings", "app_version", {}).error(), HasSubstr("not a JSON object"));
}

}  // namespace
}  // namespace orvane::page_host
