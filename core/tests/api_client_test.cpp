#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "orvane/api/client.hpp"
#include "orvane/files.hpp"
#include "orvane/product_version.hpp"
#include "orvane/stand_in/loopback_server.hpp"
#include "orvane/stand_in/service.hpp"
#include "support.hpp"

namespace orvane::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Held as a std::string, so cases can put it in std::optional<std::string> and join it to other
// text.
const std::string TOKEN(stand_in::DEFAULT_TOKEN);

// A 16 kHz mono 16-bit WAV of silence.
std::vector<std::uint8_t> wav_of(std::uint32_t frames) {
  // The header is 44 bytes, followed by two bytes per frame. wav_of(8000) carries 16000 data
  // bytes, half a second at 16 kHz, matching the 500 ms the tests pass along with it.
  std::vector<std::uint8_t> out;
  const auto put = [&](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  // Writes the low byte first, as WAV fields are little-endian.
  const auto le = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const std::uint32_t data = frames * 2;
  put("RIFF");
  // 36 covers "WAVE", the 8-byte head and 16-byte body of the fmt chunk, and the 8-byte head of
  // the data chunk.
  le(36 + data, 4);
  put("WAVEfmt ");
  le(16, 4);
  // Format 1, then channel count 1.
  le(1, 2);
  le(1, 2);
  le(16000, 4);
  // Byte rate 32000 is 16000 samples times 2 bytes. Block align is 2, and the sample size is 16
  // bits.
  le(32000, 4);
  le(2, 2);
  le(16, 2);
  put("data");
  le(data, 4);
  // Zero samples, so the audio is silence.
  out.resize(out.size() + data, 0);
  return out;
}

std::string read_text(const std::filesystem::path& path) {
  auto bytes = files::read_file(path);
  // A failed read yields a text that no expected content equals, so a missing file shows up as a
  // mismatch instead of a throw.
  return bytes ? *bytes : "(missing)";
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next line runs.
  std::ofstream(path, std::ios::binary) << text;
}

// The message of a failed call, or "ok".
template <class T>
std::string outcome(const std::expected<T, ApiError>& result) {
  return result ? "ok" : result.error().message();
}

// A loopback port that either refuses connections or takes them into its backlog and never
// answers; `connection_pending` tells whether any client connected.
class LocalPort {
 public:
  // The zeroed sin_port binds to a free port picked by the kernel, which getsockname then reads
  // back. Without listen the port refuses connections. With it the kernel completes connections
  // into the backlog, and this class never takes them unless asked.
  explicit LocalPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (listening && ::listen(fd_, 16) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("could not set up a local port");
    }
    port_ = ntohs(address.sin_port);
  }
  LocalPort(const LocalPort&) = delete;
  LocalPort& operator=(const LocalPort&) = delete;
  ~LocalPort() { ::close(fd_); }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool connection_pending() const {
    pollfd p{fd_, POLLIN, 0};
    // A zero time-out makes this a check, not a wait. A listening socket is readable when a
    // finished connection waits in its backlog.
    return ::poll(&p, 1, 0) > 0;
  }
  // The next connection, or -1 when none comes within `wait`.
  int accept_connection(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    // A time-out (0) and an error (-1) both give -1.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Lets a server handler wait until the test lets it go.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and an open that came before the wait.
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A small body that passes as an account record. Tests pad it, cut it or wrap it to build bodies
// that must fail.
const std::string ACCOUNT_JSON = R"({"id":5,"name":"N","email":"e","history_sync_enabled":false,)"
                                 R"("usage":{"plan":"free","seconds_used":1,"resets_at":"r"}})";

// ---------------------------------------------------------------------------------------------

TEST(ApiAddresses, OneSlashOnEachSideOfTheApiPrefix) {
  // Runs of slashes on either side of the /api/v1 prefix shrink to one.
  EXPECT_EQ(ApiClient("http://h///", std::nullopt).api_url("/me"), "http://h/api/v1/me");
  EXPECT_EQ(ApiClient("http://h/base/", std::nullopt).api_url("//dictionary/42"),
            "http://h/base/api/v1/dictionary/42");
  // A base of only slashes becomes empty. Surrounding spaces are kept as written.
  EXPECT_EQ(ApiClient("///", std::nullopt).base_url(), "");
  EXPECT_EQ(ApiClient(" http://h ", std::nullopt).base_url(), " http://h ");
  EXPECT_EQ(web_page_url("https://orvane.io//", BILLING_PAGE), "https://orvane.io/billing");
  EXPECT_EQ(web_page_url("http://127.0.0.1:9", AUTHORIZE_PAGE),
            "http://127.0.0.1:9/desktop/authorize");
}

TEST(ApiErrors, RequestsThatCannotBeBuiltAreNeverSent) {
  // Listens, so a request that did get sent would show up as a pending connection at the end.
  LocalPort port(true);
  struct Case {
    std::string base;
    std::optional<std::string> token;
    std::string message;
  };
  // A base that is no http URL fails, and so does a token holding a line break or a NUL. None of
  // these may turn into a request, let alone a header.
  const Case cases[] = {
      {"not a url", TOKEN, "network error: builder error"},
      {"", TOKEN, "network error: builder error"},
      {"file:///tmp", TOKEN, "network error: builder error for url (file:///tmp/api/v1/me)"},
      {"ftp://example.com", TOKEN,
       "network error: builder error for url (ftp://example.com/api/v1/me)"},
      {port.base_url(), "t\r\nX-Injected: 1", "network error: builder error"},
      {port.base_url(), std::string("t\0u", 3), "network error: builder error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(ApiClient(c.base, c.token).fetch_account()), c.message) << c.base;
  }
  EXPECT_EQ(outcome(ApiClient(port.base_url(), TOKEN).download_to_file("/relative", "x")),
            "network error: builder error");
  // No call reached the port: each failure happened before connecting.
  EXPECT_FALSE(port.connection_pending());
}

TEST(ApiErrors, TokenBearingCallsWithoutTokenOpenNoConnection) {
  LocalPort port(true);
  const ApiClient client(port.base_url(), std::nullopt);
  const std::vector<std::function<std::string()>> calls = {
      [&] { return outcome(client.logout()); },
      [&] { return outcome(client.fetch_account()); },
      [&] { return outcome(client.update_history_sync(true)); },
      [&] { return outcome(client.fetch_dictionary()); },
      [&] { return outcome(client.create_dictionary_entry("t", {})); },
      [&] { return outcome(client.edit_dictionary_entry(1, "t", {})); },
      [&] { return outcome(client.remove_dictionary_entry(1)); },
      [&] { return outcome(client.transcribe(wav_of(8000), 500, {}, true)); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), "not signed in");
  // Compares the error value itself, not only its message.
  EXPECT_EQ(client.fetch_account().error(), ApiError::not_signed_in());
  EXPECT_FALSE(port.connection_pending());
}

TEST(ApiErrors, ConnectionRefusedNamesTheAddress) {
  LocalPort closed(false);
  // The closed port refuses the connection. The message names the full address, one slash at the
  // join, and for latest_release it includes the platform query.
  EXPECT_EQ(outcome(ApiClient(closed.base_url() + "/", TOKEN).fetch_account()),
            "network error: error sending request for url (" + closed.base_url() + "/api/v1/me)");
  EXPECT_EQ(outcome(ApiClient(closed.base_url(), std::nullopt).latest_release()),
            "network error: error sending request for url (" + closed.base_url() +
                "/api/v1/desktop/latest?platform=" + std::string(RELEASE_PLATFORM) + ")");
}

// ---------------------------------------------------------------------------------------------
// Against the stand-in service, started once for the suite.

class StandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A raw pointer, because the service must outlive every test of the suite. TearDownTestSuite
    // deletes it.
    service_ = new stand_in::Service();
    auto port = service_->start();
    ASSERT_TRUE(port) << port.error();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // The next test starts with no configured failures and no installer.
  void TearDown() override { ASSERT_TRUE(configure(R"({"failures":null,"installer":null})")); }

  static stand_in::Service& service() { return *service_; }
  static std::expected<void, std::string> configure(std::string_view json) {
    return service_->configure(nlohmann::json::parse(json));
  }
  static ApiClient client(std::optional<std::string> token = TOKEN) {
    return ApiClient(service_->base_url(), std::move(token));
  }
  // Copies the newest recorded request. Callers must have made one first.
  static stand_in::ReceivedRequest last_request() { return service_->requests().back(); }

 private:
  inline static stand_in::Service* service_ = nullptr;
};

TEST_F(StandIn, EachOperationSendsItsMethodAddressHeadersAndBody) {
  testing::TempDir dir;
  // The second token lets the logout case revoke a token that no other case and no later test
  // uses.
  ASSERT_TRUE(service().configure(nlohmann::json{
      {"tokens", {TOKEN, "logout-token"}},
      {"installer", {{"file", (dir / "setup.bin").string()}, {"name", "setup.bin"}}}}));
  write_text(dir / "setup.bin", "installer");
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string method;
    std::string target;  // path and query
    bool token;
    std::string accept;
    std::string content_type;  // the start of it; empty: none sent
    std::string body;
  };
  const ApiClient c = client();
  const std::string json = "application/json";
  // The dictionary body shows the expected form: keys in sorted order, duplicate replacements
  // kept, quotes escaped, and the accented letter left as UTF-8.
  const Case cases[] = {
      {"exchange_code", [&] { (void)c.exchange_code("c1", "v1", "Orvane on box"); }, "POST",
       "/api/v1/auth/desktop/token", false, json, json,
       R"({"code":"c1","code_verifier":"v1","device_name":"Orvane on box"})"},
      {"fetch_account", [&] { (void)c.fetch_account(); }, "GET", "/api/v1/me", true, json, "", ""},
      {"update_history_sync", [&] { (void)c.update_history_sync(false); }, "PATCH", "/api/v1/me",
       true, json, json, R"({"history_sync_enabled":false})"},
      {"fetch_dictionary", [&] { (void)c.fetch_dictionary(); }, "GET", "/api/v1/dictionary", true,
       json, "", ""},
      {"create_dictionary_entry",
       [&] {
         (void)c.create_dictionary_entry(" caf\u00e9 \"x\" ", {"a", "a"});
       },
       "POST", "/api/v1/dictionary", true, json, json,
       "{\"replacements\":[\"a\",\"a\"],\"term\":\" caf\u00e9 \\\"x\\\" \"}"},
      {"edit_dictionary_entry", [&] { (void)c.edit_dictionary_entry(42, "t", {}); }, "PATCH",
       "/api/v1/dictionary/42", true, json, json, R"({"replacements":[],"term":"t"})"},
      {"remove_dictionary_entry", [&] { (void)c.remove_dictionary_entry(42); }, "DELETE",
       "/api/v1/dictionary/42", true, json, "", ""},
      {"transcribe", [&] { (void)c.transcribe(wav_of(8000), 500, {}, true); }, "POST",
       "/api/v1/transcriptions", true, json, "multipart/form-data; boundary=", ""},
      {"latest_release", [&] { (void)c.latest_release(); }, "GET",
       "/api/v1/desktop/latest?platform=" + std::string(RELEASE_PLATFORM), false, json, "", ""},
      {"download_to_file",
       [&] { (void)c.download_to_file(service().base_url() + "/downloads/setup.bin", dir / "x"); },
       "GET", "/downloads/setup.bin", false, "*/*", "", ""},
      {"logout", [&] { (void)client("logout-token").logout(); }, "POST", "/api/v1/auth/logout",
       true, json, "", ""},
  };
  for (const Case& k : cases) {
    const std::size_t before = service().requests().size();
    k.call();
    const auto requests = service().requests();
    // Exactly one new request per call, so extra or repeated requests fail the case.
    ASSERT_EQ(requests.size(), before + 1) << k.name;
    const stand_in::ReceivedRequest& r = requests.back();
    EXPECT_EQ(r.method, k.method) << k.name;
    EXPECT_EQ(r.path + (r.query.empty() ? "" : "?" + r.query), k.target) << k.name;
    EXPECT_EQ(r.header("User-Agent"), fmt::format("orvane-desktop/{}", product::VERSION)) << k.name;
    // Exactly one Accept header, so a default header may not sit beside the client's own.
    EXPECT_EQ(r.header_count("Accept"), 1u) << k.name;
    EXPECT_EQ(r.header("Accept"), k.accept) << k.name;
    const std::string token = k.name == "logout" ? "logout-token" : TOKEN;
    EXPECT_EQ(r.header("Authorization"), k.token ? std::optional("Bearer " + token) : std::nullopt)
        << k.name;
    if (k.content_type.empty()) {
      EXPECT_EQ(r.header("Content-Type"), std::nullopt) << k.name;
    } else {
      EXPECT_THAT(r.header("Content-Type").value_or(""), StartsWith(k.content_type)) << k.name;
    }
    // The transcribe upload is over 16 KB, so these also cover a large multipart body.
    EXPECT_EQ(r.header("Accept-Encoding"), std::nullopt) << k.name;
    EXPECT_EQ(r.header("Expect"), std::nullopt) << k.name;
    // The multipart body is left out here. TranscribeSendsAFormOfThreeOrFourParts checks its
    // parts.
    if (!k.body.empty()) {
      EXPECT_EQ(r.body, k.body) << k.name;
    }
  }
}

TEST_F(StandIn, AnswersAreReadIntoRecords) {
  auto account = client().update_history_sync(true);
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->id, 1u);
  EXPECT_TRUE(account->history_sync_enabled);
  EXPECT_EQ(account->usage.seconds_allowed, 1800u);
  ASSERT_TRUE(account->transcription);
  EXPECT_EQ(account->transcription->provider, "stand-in");
  // Fetching gives the same record the update returned, so the change persisted.
  EXPECT_EQ(*client().fetch_account(), *account);

  auto created = client().create_dictionary_entry("Orvane", {"or vane"});
  ASSERT_TRUE(created) << created.error().message();
  auto edited = client().edit_dictionary_entry(created->id, "Orvane", {"or vane", "orvain"});
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_EQ(edited->replacements, (std::vector<std::string>{"or vane", "orvain"}));
  auto dictionary = client().fetch_dictionary();
  ASSERT_TRUE(dictionary) << dictionary.error().message();
  EXPECT_NE(std::find(dictionary->entries.begin(), dictionary->entries.end(), *edited),
            dictionary->entries.end());
  EXPECT_EQ(dictionary->max_entries, 100u);
  EXPECT_TRUE(client().remove_dictionary_entry(created->id));
  // The entry is already gone, so the second removal gets a 404. Its body starts the message.
  EXPECT_THAT(outcome(client().remove_dictionary_entry(created->id)),
              StartsWith("unexpected response from server (404): {\"message\":"));

  auto transcript = client().transcribe(wav_of(24000), 1500, {"de"}, true);
  ASSERT_TRUE(transcript) << transcript.error().message();
  EXPECT_EQ(transcript->text, "Hello from the stand-in service.");
  EXPECT_EQ(transcript->language, "de");
  // 1500 ms of duration comes back as 1.5 seconds.
  EXPECT_EQ(transcript->audio_seconds, 1.5);

  auto release = client(std::nullopt).latest_release();
  ASSERT_TRUE(release) << release.error().message();
  EXPECT_EQ(release->platform, RELEASE_PLATFORM);
  // No installer is configured (TearDown clears it), so the release has no download address.
  EXPECT_EQ(release->download_url, std::nullopt);
}

TEST_F(StandIn, SignInCodeIsExchangedForAWorkingToken) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // Acts as the browser: it asks the authorize page for a redirect to the app's callback and cuts
  // the code out of it. Each call yields a fresh code.
  const auto authorize = [&] {
    httplib::Client browser("127.0.0.1", service().port());
    auto page = browser.Get(
        "/desktop/authorize?code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
        "&code_challenge_method=S256&state=st-1");
    EXPECT_TRUE(page && page->status == 302);
    const std::string location = page ? page->get_header_value("Location") : "";
    EXPECT_THAT(location, StartsWith("orvane://auth/callback?code="));
    EXPECT_THAT(location, ::testing::EndsWith("&state=st-1"));
    // 5 is the length of "code=". The code runs to the first '&', which the EndsWith check shows
    // is the state's.
    const auto start = location.find("code=") + 5;
    return location.substr(start, location.find('&') - start);
  };
  // A wrong verifier is refused. That code is not used again.
  EXPECT_EQ(outcome(client().exchange_code(authorize(), "not-the-verifier", "d")),
            "The sign-in code is invalid or has expired.");

  const std::string code = authorize();
  auto token = client(std::nullopt).exchange_code(code, verifier, "Orvane on box");
  ASSERT_TRUE(token) << token.error().message();
  // A code is good for one exchange only.
  EXPECT_EQ(outcome(client(std::nullopt).exchange_code(code, verifier, "again")),
            "The sign-in code is invalid or has expired.");

  EXPECT_TRUE(client(token->token).fetch_account());
  EXPECT_TRUE(client(token->token).logout());
  // After logout the same token is refused as an expired session.
  EXPECT_EQ(outcome(client(token->token).fetch_account()),
            "your session has expired, please sign in again");
}

TEST_F(StandIn, TranscribeSendsAFormOfThreeOrFourParts) {
  struct Case {
    std::vector<std::string> languages;
    bool save_history;
    std::vector<std::string> parts;
  };
  const std::vector<std::string> three = {"audio", "duration_ms", "save_history"};
  // The language part appears only when exactly one language is given. With two, no language part
  // is sent at all.
  const Case cases[] = {
      {{}, true, three},
      {{"fr"}, false, {"audio", "duration_ms", "save_history", "language"}},
      {{"fr", "de"}, true, three},
  };
  const auto wav = wav_of(16000);
  std::set<std::string> boundaries;
  for (const Case& c : cases) {
    ASSERT_TRUE(client().transcribe(wav, 1000, c.languages, c.save_history));
    const stand_in::ReceivedRequest r = last_request();
    boundaries.insert(r.header("Content-Type").value_or(""));
    std::vector<std::string> names;
    for (const auto& part : r.parts) names.push_back(part.name);
    EXPECT_EQ(names, c.parts);
    ASSERT_EQ(r.parts.size(), c.parts.size());
    EXPECT_EQ(r.parts[0].filename, "recording.wav");
    EXPECT_EQ(r.parts[0].content_type, "audio/wav");
    EXPECT_EQ(r.parts[0].content, std::string(wav.begin(), wav.end()));
    EXPECT_EQ(r.parts[1].content, "1000");
    // The flag goes as "1" or "0".
    EXPECT_EQ(r.parts[2].content, c.save_history ? "1" : "0");
    if (c.parts.size() == 4) {
      EXPECT_EQ(r.parts[3].content, "fr");
    }
    for (std::size_t i = 1; i < r.parts.size(); ++i) {
      EXPECT_EQ(r.parts[i].content_type, "") << r.parts[i].name;
      EXPECT_EQ(r.parts[i].filename, "") << r.parts[i].name;
    }
    const stand_in::Upload upload = service().uploads().back();
    EXPECT_TRUE(upload.wav.valid);
    // The service read the upload as valid audio: 16000 frames at 16 kHz is 1000 ms.
    EXPECT_EQ(upload.wav.duration_ms, 1000u);
  }
  // Content-Type carries the boundary, so three different values mean a new boundary for each
  // request.
  EXPECT_EQ(boundaries.size(), 3u) << "each request gets its own boundary";
}

TEST_F(StandIn, DownloadStreamsToThePartFileAndMovesIt) {
  testing::TempDir dir;
  std::string payload;
  // 200000 bytes cycling through a to z.
  for (int i = 0; i < 200000; ++i) payload += static_cast<char>('a' + i % 26);
  write_text(dir / "installer.bin", payload);
  ASSERT_TRUE(service().configure(nlohmann::json{
      {"installer", {{"file", (dir / "installer.bin").string()}, {"name", "i.bin"}}}}));
  const std::string url = service().base_url() + "/downloads/i.bin";

  struct Case {
    std::string name;
    std::string destination;
    std::string part;
  };
  // The part file is the destination with its extension swapped for .part. A name already ending
  // in .part gets a second .part, so the part file never is the destination.
  const Case cases[] = {
      {"new file", "Orvane_1.2.0_x64-setup.exe", "Orvane_1.2.0_x64-setup.part"},
      {"replaces an older one", "old.exe", "old.part"},
      {"no extension", "setup", "setup.part"},
      {"already named part", "setup.part", "setup.part.part"},
  };
  write_text(dir / "old.exe", "older installer");
  for (const Case& c : cases) {
    EXPECT_TRUE(client(std::nullopt).download_to_file(url, dir / c.destination)) << c.name;
    // EXPECT_TRUE on ==, so a failure does not print 200 KB of text.
    EXPECT_TRUE(read_text(dir / c.destination) == payload) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / c.part)) << c.name;
  }

  // A link planted where the part file goes is replaced, never written through.
  write_text(dir / "victim", "keep");
  // The part path is a symlink to another file. The download must replace the link instead of
  // writing through it.
  std::filesystem::create_symlink(dir / "victim", dir / "linked.part");
  EXPECT_TRUE(client().download_to_file(url, dir / "linked.exe"));
  EXPECT_EQ(read_text(dir / "victim"), "keep");
  EXPECT_TRUE(read_text(dir / "linked.exe") == payload);
}

TEST_F(StandIn, FailedDownloadLeavesNoFileAndTheDestinationAlone) {
  testing::TempDir dir;
  write_text(dir / "installer.bin", std::string(300000, 'x'));
  // cut_at makes the service stop after 150000 of the 300000 bytes.
  ASSERT_TRUE(service().configure(nlohmann::json{
      {"installer",
       {{"file", (dir / "installer.bin").string()}, {"name", "i.bin"}, {"cut_at", 150000}}}}));
  const std::string url = service().base_url() + "/downloads/i.bin";

  // Broken half-way: no part file, no new destination, an old destination unchanged.
  EXPECT_EQ(outcome(client().download_to_file(url, dir / "new.exe")),
            "network error: error decoding response body");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.exe"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.part"));
  write_text(dir / "old.exe", "older installer");
  // The earlier failure left no file behind, so this download runs against an existing
  // destination.
  EXPECT_FALSE(client().download_to_file(url, dir / "old.exe"));
  EXPECT_EQ(read_text(dir / "old.exe"), "older installer");
  EXPECT_FALSE(std::filesystem::exists(dir / "old.part"));

  // A failing status touches no file at all, not even a part file left from before.
  write_text(dir / "stale.part", "stale");
  EXPECT_THAT(outcome(client().download_to_file(service().base_url() + "/downloads/nope",
                                                dir / "stale.exe")),
              StartsWith("unexpected response from server (404): "));
  EXPECT_EQ(read_text(dir / "stale.part"), "stale");

  // The part file cannot be made.
  ASSERT_TRUE(service().configure(nlohmann::json{
      {"installer", {{"file", (dir / "installer.bin").string()}, {"name", "i.bin"}}}}));
  // The destination's folder does not exist, so the part file cannot be created, and the OS error
  // (2) shows.
  EXPECT_EQ(outcome(client().download_to_file(url, dir / "missing-folder" / "x.exe")),
            "could not save the download: No such file or directory (os error 2)");
}

TEST_F(StandIn, ConfiguredFailuresMapToTheirErrors) {
  // The 401's body carries a message, and it is not used.
  ASSERT_TRUE(configure(R"({"failures":{"transcriptions":{"status":402},
      "me":{"status":401,"body":"{\"message\":\"ignored\"}"}}})"));
  EXPECT_EQ(outcome(client().transcribe(wav_of(8000), 500, {}, true)),
            "you have used up this month's transcription allowance");
  // A 401 is an expired sign-in whatever its body says.
  EXPECT_EQ(client().fetch_account().error(), ApiError::sign_in_expired());
  // The upload still reached the service, and was counted.
  EXPECT_EQ(service().uploads().back().status, 402);
}

TEST_F(StandIn, TraceOfTheExchangeNeverShowsTheToken) {
  const std::string secret = "secret-token-4711";
  ASSERT_TRUE(service().configure(nlohmann::json{{"tokens", {TOKEN, secret}}}));
  const auto logger = log::get("orvane_lib");
  const auto level = logger->level();
  testing::LogCapture capture;
  logger->set_level(spdlog::level::trace);
  const auto account = client(secret).fetch_account();
  // The rejected token starts with the secret, so logging it would also fail the check below.
  const auto rejected = ApiClient(service().base_url(), secret + "x").fetch_account();
  // The old level is restored before the checks, so it comes back even when they fail.
  logger->set_level(level);
  EXPECT_TRUE(account);
  EXPECT_EQ(outcome(rejected), "your session has expired, please sign in again");
  bool redacted = false;
  for (const auto& line : capture.lines()) {
    EXPECT_THAT(line.text, ::testing::Not(HasSubstr(secret)));
    // The trace has to show the header line with its value replaced.
    redacted = redacted || line.text == "> Authorization: [redacted]";
  }
  EXPECT_TRUE(redacted) << "the trace shows the request's headers";
}

TEST_F(StandIn, ClientsOnManyThreadsShareNothing) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // 8 threads make 5 rounds each, two calls a round: 80 requests, each from a client built on the
  // spot.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (!client().fetch_account() || !client(std::nullopt).latest_release()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------------------------
// Raw HTTP behaviours the stand-in does not have.

// Answers every GET with what the test set last.
class Scripted {
 public:
  Scripted() {
    // The lock matters because server threads run the handler while the test thread may call
    // answer.
    const auto handler = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, type_);
    };
    // The same answer serves GET, POST, PATCH and DELETE, so any operation of the client can be
    // pointed at it.
    server_.routes()
        .Get(".*", handler)
        .Post(".*", handler)
        .Patch(".*", handler)
        .Delete(".*", handler);
    if (!server_.start()) throw std::runtime_error("scripted server did not start");
  }
  void answer(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    type_ = std::move(type);
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  stand_in::LoopbackServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string type_;
};

TEST(ApiStatus, FailingStatusesMapToTheirErrors) {
  Scripted server;
  const std::string long_text(1000, 'q');
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "\u00e9";
  // Each é is two bytes, so its first 300 characters are 600 bytes.
  const std::string first_300 = accents.substr(0, 600);
  std::string emoji;  // four bytes each: the most that 300 characters can take
  for (int i = 0; i < 1000; ++i) emoji += "\U0001F600";
  const std::string long_plain(100000, 'p');
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // 401 and 402 give fixed messages whatever the body. 422 and 429 use a string message or else
  // the whole body. 502 gives the unavailable text, and 503 does too unless its message is a
  // string, even an empty one. A message is found even after 100000 bytes of padding. Other
  // statuses give the first 300 characters, with unreadable bytes replaced.
  const Case cases[] = {
      {401, R"({"message":"Token revoked"})", "your session has expired, please sign in again"},
      {402, "<html>pay</html>", "you have used up this month's transcription allowance"},
      {422, R"({"message":"The term field is required.","errors":{}})",
       "The term field is required."},
      {422, long_text, long_text},
      {429, R"({"message":5})", R"({"message":5})"},
      {429, R"(["message"])", R"(["message"])"},
      {502, "<html><body>Bad gateway</body></html>",
       "the transcription service is unavailable, try again shortly"},
      {503, R"({"message":"Down for maintenance"})", "Down for maintenance"},
      {503, R"({"message":""})", ""},
      {503, R"({"message":null})", "the transcription service is unavailable, try again shortly"},
      {422, long_plain, long_plain},
      {503, R"({"pad":")" + long_plain + R"(","message":"late message"})", "late message"},
      {404, accents, "unexpected response from server (404): " + first_300},
      {404, emoji, "unexpected response from server (404): " + emoji.substr(0, 1200)},
      {404, "bad \xff\xfe body \xe2\x82",
       "unexpected response from server (404): bad \ufffd\ufffd body \ufffd"},
      {500, "", "unexpected response from server (500): "},
      {301, "moved nowhere", "unexpected response from server (301): moved nowhere"},
      {418, R"({"message":"teapot"})",
       R"(unexpected response from server (418): {"message":"teapot"})"},
  };
  const ApiClient client(server.base_url(), TOKEN);
  for (const Case& c : cases) {
    // Sent as text/plain even for JSON, so the message is read whatever the content type says.
    server.answer(c.status, c.body, "text/plain");
    EXPECT_EQ(outcome(client.fetch_account()), c.message)
        << c.status << " " << c.body.substr(0, 40);
  }
  server.answer(404, "gone");
  EXPECT_EQ(client.fetch_account().error(), ApiError::unexpected_response(404, "gone"));
  server.answer(200, "");
  // A 200 with an empty body counts as a logout, and a 204 as a removal.
  EXPECT_TRUE(client.logout()) << "a 200 without a body is a logout";
  server.answer(204, "");
  EXPECT_TRUE(client.remove_dictionary_entry(3));
}

TEST(ApiStatus, SuccessWhoseBodyIsNotTheRecord) {
  Scripted server;
  const ApiClient client(server.base_url(), TOKEN);
  const std::string nested = std::string(129, '[') + std::string(129, ']');
  // Empty, not JSON, missing fields, trailing text, truncated, a byte-order mark first, 129 nested
  // arrays inside a field, and the record wrapped in an array: each must fail to decode.
  for (const std::string& body :
       {std::string(""), std::string("not json"), std::string(R"({"id":5})"),
        ACCOUNT_JSON + " trailing", ACCOUNT_JSON.substr(0, 40),
        std::string("\xef\xbb\xbf") + ACCOUNT_JSON, R"({"x":)" + nested + "}",
        std::string(R"([)") + ACCOUNT_JSON + "]"}) {
    server.answer(200, body);
    EXPECT_EQ(outcome(client.fetch_account()), "network error: error decoding response body")
        << body.substr(0, 40);
  }
  // Whitespace around the record is allowed.
  server.answer(200, " \n" + ACCOUNT_JSON + "\n ");
  EXPECT_EQ(outcome(client.fetch_account()), "ok");
}

// Writes `answer` byte for byte to the first connection once its request is in: heads that no
// ordinary server writes.
class RawAnswer {
 public:
  // port_ is declared before thread_, so it exists before serve runs on the new thread.
  explicit RawAnswer(std::string answer)
      : port_(true), thread_([this, answer = std::move(answer)] { serve(answer); }) {}
  RawAnswer(const RawAnswer&) = delete;
  RawAnswer& operator=(const RawAnswer&) = delete;
  // serve gives up after 10 s without a connection, so this join does not hang when no request
  // comes.
  ~RawAnswer() { thread_.join(); }
  std::string base_url() const { return port_.base_url(); }

 private:
  void serve(const std::string& answer) {
    const int fd = port_.accept_connection(std::chrono::seconds(10));
    if (fd < 0) return;
    std::string request;
    char chunk[4096];
    // Reads up to the blank line that ends the head. The answer goes out even when the client
    // hangs up first.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  LocalPort port_;
  std::thread thread_;
};

TEST(ApiStatus, TheStatusIsTheCodeCurlReadsFromTheStatusLine) {
  struct Case {
    std::string status_line;
    std::string body;
    std::string outcome;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", ACCOUNT_JSON, "ok"},
      {"HTTP/1.1  200 OK", ACCOUNT_JSON, "ok"},  // curl allows spaces before the code
      {"HTTP/1.1 200", ACCOUNT_JSON, "ok"},
      {"HTTP/1.1   404 Not Found", "gone", "unexpected response from server (404): gone"},
      {"HTTP/1.0  503 Unavailable", R"({"message":"down"})", "down"},
  };
  for (const Case& c : cases) {
    // Content-Length and Connection: close make the end of the body unambiguous.
    RawAnswer server(c.status_line + "\r\nContent-Length: " + std::to_string(c.body.size()) +
                     "\r\nConnection: close\r\n\r\n" + c.body);
    EXPECT_EQ(outcome(ApiClient(server.base_url(), TOKEN).fetch_account()), c.outcome)
        << c.status_line;
  }
}

TEST(ApiRedirects, TenAreFollowedAndTheEleventhFails) {
  stand_in::LoopbackServer server;
  server.routes().Get(
      R"(/hop/(\d+)/api/v1/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        // Each hop redirects to the next lower number, 302 on odd counts and 307 on even ones,
        // until 0 answers. The answer echoes the Authorization header it got.
        const int left = std::stoi(req.matches[1].str());
        if (left > 0) {
          // Every request here comes from latest_release, which always carries the platform query.
          const auto query = req.target.substr(req.target.find('?'));
          res.set_redirect(
              "/hop/" + std::to_string(left - 1) + "/api/v1/" + req.matches[2].str() + query,
              left % 2 ? 302 : 307);
          return;
        }
        res.set_content(R"({"platform":"linux","page_url":"p","auth":")" +
                            req.get_header_value("Authorization") + "\"}",
                        "application/json");
      });
  LocalPort elsewhere(true);
  server.routes().Get("/ftp/api/v1/desktop/latest",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_redirect("ftp" + elsewhere.base_url().substr(4) + "/", 302);
                      });
  ASSERT_TRUE(server.start());
  const std::string base = server.base_url();
  EXPECT_EQ(outcome(ApiClient(base + "/hop/10", std::nullopt).latest_release()), "ok");
  // Only http and https are followed.
  EXPECT_THAT(outcome(ApiClient(base + "/ftp", std::nullopt).latest_release()),
              StartsWith("network error: error following redirect for url ("));
  EXPECT_FALSE(elsewhere.connection_pending());
  // From /hop/11 the eleventh redirect is the one /hop/1 sends, so the error names that address.
  EXPECT_EQ(outcome(ApiClient(base + "/hop/11", std::nullopt).latest_release()),
            "network error: error following redirect for url (" + base +
                "/hop/1/api/v1/desktop/latest?platform=" + std::string(RELEASE_PLATFORM) + ")");
}

TEST(ApiRedirects, TheTokenStaysOnItsHostAndPort) {
  std::mutex mutex;
  std::vector<std::string> seen;  // the Authorization header each final answer saw
  const auto answer = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // "-" marks a request that came without the header.
    seen.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "-");
    res.set_content(ACCOUNT_JSON, "application/json");
  };
  stand_in::LoopbackServer other;
  other.routes().Get("/api/v1/me", answer);
  ASSERT_TRUE(other.start());
  stand_in::LoopbackServer first;
  first.routes().Get("/away/api/v1/me", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.base_url() + "/api/v1/me", 302);
  });
  first.routes().Get("/here/api/v1/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final/api/v1/me", 302);
  });
  first.routes().Get("/final/api/v1/me", answer);
  ASSERT_TRUE(first.start());

  EXPECT_EQ(outcome(ApiClient(first.base_url() + "/here", TOKEN).fetch_account()), "ok");
  EXPECT_EQ(outcome(ApiClient(first.base_url() + "/away", TOKEN).fetch_account()), "ok");
  std::lock_guard lock(mutex);
  // The same-origin redirect keeps the token. The hop to another port drops it.
  EXPECT_EQ(seen, (std::vector<std::string>{"Bearer " + TOKEN, "-"}));
}

TEST(ApiRedirects, A401FromAnotherOriginSaysNothingAboutTheToken) {
  const auto refuse = [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("who are you?", "text/plain");
  };
  stand_in::LoopbackServer other;
  other.routes().Get("/api/v1/me", refuse);
  other.routes().Post("/api/v1/transcriptions", refuse);
  ASSERT_TRUE(other.start());
  stand_in::LoopbackServer first;
  first.routes().Get("/away/api/v1/me", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.base_url() + "/api/v1/me", 302);
  });
  first.routes().Post("/away/api/v1/transcriptions",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_redirect(other.base_url() + "/api/v1/transcriptions", 307);
                      });
  first.routes().Get("/here/api/v1/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final/api/v1/me", 302);
  });
  first.routes().Get("/final/api/v1/me", refuse);
  ASSERT_TRUE(first.start());

  // Same origin: the token went along, so its 401 means an expired session.
  EXPECT_EQ(outcome(ApiClient(first.base_url() + "/here", TOKEN).fetch_account()),
            "your session has expired, please sign in again");
  const ApiClient away(first.base_url() + "/away", TOKEN);
  // The other origin never saw the token, so its 401 is only an unexpected answer. The same goes
  // for the POST sent on by a 307.
  EXPECT_EQ(outcome(away.fetch_account()), "unexpected response from server (401): ");
  EXPECT_EQ(outcome(away.transcribe(std::vector<std::uint8_t>(64), 1000, {}, true)),
            "unexpected response from server (401): ");
}

// ---------------------------------------------------------------------------------------------
// Answers far larger than any the service sends.

// Answers every request with what the test set last: a status and a body that goes on until the
// client hangs up. At ENDLESS bytes, far past every limit, it ends after all, so that a client
// that never stops fails the test instead of eating the machine. Tells how many bytes of each
// body got into the connection.
class Endless {
 public:
  // 256 MiB.
  static constexpr std::size_t ENDLESS = std::size_t{256} << 20;

  Endless() {
    const auto handler = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      // Each answer counts its bytes in its own counter, shared by the writer and the callback
      // that runs when the answer ends.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(
          "text/plain",
          [sent, start = start_, block = block_](std::size_t, httplib::DataSink& sink) {
            // start_ and block_ were copied under the lock, so a later answer() does not change a
            // body that is still being sent.
            const std::string& next = *sent == 0 && !start.empty() ? start : block;
            if (*sent >= ENDLESS) {
              // At ENDLESS the body ends, so a client that never stops reading fails the test
              // instead of running on.
              sink.done();
            } else if (!sink.write(next.data(), next.size())) {
              // A failed write means the client hung up: false ends the answer.
              return false;
            } else {
              *sent += next.size();
            }
            return true;
          },
          [this, sent](bool) {
            std::lock_guard lock(mutex_);
            // Queues the count of each answer that ends and wakes sent().
            sent_.push_back(*sent);
            cv_.notify_all();
          });
    };
    server_.routes().Get(".*", handler).Post(".*", handler);
    if (!server_.start()) throw std::runtime_error("endless server did not start");
  }
  // The body: `start`, then `repeated` over and over.
  void answer(int status, std::string start, std::string_view repeated) {
    std::lock_guard lock(mutex_);
    status_ = status;
    start_ = std::move(start);
    block_.clear();
    while (block_.size() < 16384) block_ += repeated;
  }
  // The body bytes that the next answer to end got into the connection; 0 when none ends.
  std::size_t sent() {
    std::unique_lock lock(mutex_);
    // Takes counts oldest first and gives up after 20 s.
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !sent_.empty(); })) return 0;
    const std::size_t bytes = sent_.front();
    sent_.erase(sent_.begin());
    return bytes;
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int status_ = 200;
  std::string start_;
  std::string block_;
  std::vector<std::size_t> sent_;
  // Declared last, so it is destroyed first among the members, while the mutex, condition and
  // counts its callbacks use still exist.
  stand_in::LoopbackServer server_;
};

// What the socket buffers of a loopback connection may have taken in beyond what the client read
// before it hung up: the server counts those bytes as sent.
constexpr std::size_t IN_FLIGHT = std::size_t{32} << 20;

// A text of a failed call that the test output can show, whatever its length.
std::string shown(std::string text) {
  // Keeps the first 100 bytes and the full length in brackets.
  if (text.size() > 4000) text = text.substr(0, 100) + "… (" + std::to_string(text.size()) + ")";
  return text;
}

const std::string TOO_LARGE =
    "unexpected response from server (200): the answer is larger than 1 MiB";

TEST(ApiLimits, ReadingStopsWhereTheAnswersUseEnds) {
  Endless server;
  const ApiClient client(server.base_url(), TOKEN);
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  std::string replaced;
  for (int i = 0; i < 300; ++i) replaced += "\ufffd";
  const std::string message_start = R"({"message":"slow down","padding":")";
  struct Case {
    std::string name;
    std::function<std::string()> call;
    int status;
    std::string start;
    std::string repeated;
    std::string message;
    std::size_t needed;  // the body bytes the client reads at most
  };
  // Error bodies are read only up to a bound derived from ERROR_BODY_LIMIT, not the whole answer
  // limit.
  const std::size_t cut = 4 * ERROR_BODY_LIMIT;
  // A 0 in needed means the status alone decides and the body is not read. The 503 with an
  // over-long body gives the fixed text, not the message it starts with.
  const Case cases[] = {
      {"account", [&] { return outcome(client.fetch_account()); }, 200, "", " ", TOO_LARGE,
       ANSWER_SIZE_LIMIT},
      {"release", [&] { return outcome(client.latest_release()); }, 200, "[", "1,", TOO_LARGE,
       ANSWER_SIZE_LIMIT},
      {"token", [&] { return outcome(client.exchange_code("c", "v", "d")); }, 200, "", "x",
       TOO_LARGE, ANSWER_SIZE_LIMIT},
      // A success whose body is not read passes.
      {"logout", [&] { return outcome(client.logout()); }, 200, "", "x", "ok", ANSWER_SIZE_LIMIT},
      {"404", [&] { return outcome(client.fetch_account()); }, 404, "", "\u00e9",
       "unexpected response from server (404): " + accents, cut},
      {"invalid bytes", [&] { return outcome(client.fetch_dictionary()); }, 500, "", "\xff",
       "unexpected response from server (500): " + replaced, cut},
      // The message of a 422 or 429 would need the whole body: past the limit it is cut as for
      // any other status.
      {"422", [&] { return outcome(client.create_dictionary_entry("t", {})); }, 422, "", "q",
       "unexpected response from server (422): " + std::string(300, 'q'), ANSWER_SIZE_LIMIT},
      {"429", [&] { return outcome(client.fetch_account()); }, 429, message_start, "q",
       "unexpected response from server (429): " + message_start +
           std::string(300 - message_start.size(), 'q'),
       ANSWER_SIZE_LIMIT},
      {"503", [&] { return outcome(client.fetch_account()); }, 503, message_start, "q",
       "the transcription service is unavailable, try again shortly", ANSWER_SIZE_LIMIT},
      {"401", [&] { return outcome(client.fetch_account()); }, 401, "", "x",
       "your session has expired, please sign in again", 0},
      {"402", [&] { return outcome(client.transcribe(wav_of(800), 50, {}, true)); }, 402, "", "x",
       "you have used up this month's transcription allowance", 0},
  };
  for (const Case& c : cases) {
    server.answer(c.status, c.start, c.repeated);
    EXPECT_EQ(shown(c.call()), c.message) << c.name;
    const std::size_t sent = server.sent();
    // The server writes until the client hangs up and socket buffers take more than the client
    // reads, so sent exceeds needed. Staying below needed plus IN_FLIGHT shows the client hung up
    // near needed.
    EXPECT_GT(sent, c.needed) << c.name;
    EXPECT_LT(sent, c.needed + IN_FLIGHT) << c.name;
  }
}

TEST(ApiLimits, AnAnswerOfExactlyTheLimitIsRead) {
  Scripted server;
  const ApiClient client(server.base_url(), TOKEN);
  const std::string padded =
      ACCOUNT_JSON + std::string(ANSWER_SIZE_LIMIT - ACCOUNT_JSON.size(), ' ');
  server.answer(200, padded);
  EXPECT_EQ(outcome(client.fetch_account()), "ok");
  server.answer(200, padded + " ");
  // One byte over fails, and the error keeps the status 200.
  EXPECT_EQ(outcome(client.fetch_account()), TOO_LARGE);
  EXPECT_EQ(client.fetch_account().error(),
            ApiError::unexpected_response(200, "the answer is larger than 1 MiB"));
}

// Makes every write of this process into a file fail past `bytes`, as a full disk would, while it
// lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG (27) instead of ending the
    // process. Only the soft limit changes, so the destructor can restore it.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(StandIn, DownloadsPastTheirLimitOrUnwritableLeaveTheDestinationAlone) {
  testing::TempDir dir;
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  const ClientOptions limited{.download_size_limit = limit};
  std::string exact;
  // Exactly 1 MiB of a-to-z bytes. over.bin adds one byte.
  for (std::uint64_t i = 0; i < limit; ++i) exact += static_cast<char>('a' + i % 26);
  write_text(dir / "exact.bin", exact);
  write_text(dir / "over.bin", exact + "!");
  Endless endless;
  endless.answer(200, "", "installer bytes ");
  const std::string too_large = "could not save the download: the download is larger than 1 MiB";

  struct Case {
    std::string name;
    std::string file;  // served by the stand-in; empty: the endless server answers
    rlim_t writable;   // bytes a file may take; RLIM_INFINITY: no limit of its own
    std::string message;
  };
  const Case cases[] = {
      {"exactly the limit", "exact.bin", RLIM_INFINITY, "ok"},
      {"one byte more", "over.bin", RLIM_INFINITY, too_large},
      {"endless", "", RLIM_INFINITY, too_large},
      {"failed write, as on a full disk", "exact.bin", 65536,
       "could not save the download: File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    write_text(dir / "setup.exe", "older installer");
    std::string address = endless.base_url() + "/setup.exe";
    if (!c.file.empty()) {
      ASSERT_TRUE(service().configure(
          nlohmann::json{{"installer", {{"file", (dir / c.file).string()}, {"name", c.file}}}}));
      address = service().base_url() + "/downloads/" + c.file;
    }
    std::string result;
    {
      std::optional<FileSizeLimit> full;
      // The limit covers the whole process, so it lives only around the download.
      if (c.writable != RLIM_INFINITY) full.emplace(c.writable);
      result = outcome(ApiClient(service().base_url(), std::nullopt, limited)
                           .download_to_file(address, dir / "setup.exe"));
    }
    EXPECT_EQ(result, c.message) << c.name;
    // No case leaves a part file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "setup.part")) << c.name;
    const std::string destination = read_text(dir / "setup.exe");
    if (c.message == "ok") {
      EXPECT_TRUE(destination == exact) << c.name;
    } else {
      EXPECT_EQ(shown(destination), "older installer") << c.name;
    }
    if (c.file.empty()) {
      const std::size_t sent = endless.sent();
      // The endless answer was cut off soon after the limit, not read to its end.
      EXPECT_GT(sent, limit) << c.name;
      EXPECT_LT(sent, limit + IN_FLIGHT) << c.name;
    }
  }
}

// A server that sends nothing, or only part of a body, until the test ends.
class Stalling {
 public:
  Stalling() {
    server_.routes().Get("/head/api/v1/me",
                         [this](const httplib::Request&, httplib::Response& res) {
                           // Holds the head back until the destructor opens the gate.
                           gate_.wait();
                           res.set_content(ACCOUNT_JSON, "application/json");
                         });
    const auto partial = [this](int status) {
      return [this, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        // Content-Length promises the whole record, but only 10 bytes come. The next call blocks
        // at the gate, then ends the answer.
        res.set_content_provider(ACCOUNT_JSON.size(), "application/json",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset > 0) {
                                     gate_.wait();
                                     return false;
                                   }
                                   sink.write(ACCOUNT_JSON.data(), 10);
                                   return true;
                                 });
      };
    };
    server_.routes().Get("/body/api/v1/me", partial(200));
    server_.routes().Get("/error-body/api/v1/me", partial(404));
    if (!server_.start()) throw std::runtime_error("stalling server did not start");
  }
  ~Stalling() {
    // The gate opens before stop, so blocked handler threads can return and stop can finish.
    gate_.open();
    server_.stop();
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  Gate gate_;
  stand_in::LoopbackServer server_;
};

TEST(ApiTimeouts, StallBeforeTheHeadIsASendErrorAndDuringTheBodyADecodeError) {
  Stalling server;
  const std::string base = server.base_url();
  // No head ever comes: any time-out ends before it.
  const ClientOptions quick{.request_timeout = std::chrono::milliseconds(300)};
  EXPECT_EQ(outcome(ApiClient(base + "/head", TOKEN, quick).fetch_account()),
            "network error: error sending request for url (" + base + "/head/api/v1/me)");
  // The head and the body's start come at once, then nothing: the time-out ends in the body when
  // it leaves the head the time a loaded machine may take for it (over a second under
  // ThreadSanitizer beside a load on every core). The three wait side by side.
  const ClientOptions patient{.request_timeout = std::chrono::seconds(5),
                              .download_timeout = std::chrono::seconds(5)};
  testing::TempDir dir;
  auto body = std::async(std::launch::async, [&] {
    return outcome(ApiClient(base + "/body", TOKEN, patient).fetch_account());
  });
  auto error_body = std::async(std::launch::async, [&] {
    return outcome(ApiClient(base + "/error-body", TOKEN, patient).fetch_account());
  });
  auto download = std::async(std::launch::async, [&] {
    return outcome(ApiClient(base, std::nullopt, patient)
                       .download_to_file(base + "/body/api/v1/me", dir / "f.exe"));
  });
  EXPECT_EQ(body.get(), "network error: error decoding response body");
  // An error's body that cannot be read counts as empty.
  EXPECT_EQ(error_body.get(), "unexpected response from server (404): ");
  // An error's body that cannot be read counts as empty.
  EXPECT_EQ(download.get(), "network error: error decoding response body");
  // The failed download leaves neither a part file nor a destination.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A server whose answers go at the pace it is told: a trickle that never ends, a steady body that
// takes longer than a stall window but keeps above the floor, a head that comes late, or none, a
// body that pauses for longer than a stall window before it starts or half-way.
class Paced {
 public:
  static constexpr auto STEP = std::chrono::milliseconds(50);
  // 0.6 s.
  static constexpr int STEPS = 12;  // 0.6 s, twice the tests' stall window
  // A stall is seen when curl looks at the transfer, about once a second while nothing arrives.
  static constexpr int SILENT_STEPS = 30;

  Paced() {
    const auto trickle = [this](int status) {
      return [this, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_chunked_content_provider("application/json",
                                         [this](std::size_t, httplib::DataSink& sink) {
                                           // 10 bytes every 50 ms is 200 B/s, below the 1 KiB/s
                                           // floor.
                                           return pause() && sink.write("          ", 10);
                                         });
      };
    };
    server_.routes().Get("/trickle/api/v1/me", trickle(200));
    server_.routes().Get("/trickle-404/api/v1/me", trickle(404));
    server_.routes().Get(
        "/steady/api/v1/me", [this](const httplib::Request&, httplib::Response& res) {
          auto steps = std::make_shared<int>(0);
          res.set_chunked_content_provider("application/json",
                                           [this, steps](std::size_t, httplib::DataSink& sink) {
                                             if (!pause()) return false;
                                             if (++*steps > STEPS) {
                                               sink.write(ACCOUNT_JSON.data(), ACCOUNT_JSON.size());
                                               sink.done();
                                               return true;
                                             }
                                             // 200 bytes every 50 ms is 4000 B/s for 0.6 s. Then
                                             // the record ends the body.
                                             const std::string spaces(200, ' ');  // 4 KB/s
                                             return sink.write(spaces.data(), spaces.size());
                                           });
        });
    server_.routes().Get("/late/api/v1/me",
                         [this](const httplib::Request&, httplib::Response& res) {
                           // 30 steps of 50 ms: 1.5 s before the head, five stall windows of 0.3
                           // s.
                           for (int step = 0; step < SILENT_STEPS && pause(); ++step) {
                           }
                           res.set_content(ACCOUNT_JSON, "application/json");
                         });
    const auto paused_at = [this](std::size_t at) {
      return [this, at](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/json", [this, at](std::size_t offset, httplib::DataSink& sink) {
              // Writes the first `at` bytes. At 0 nothing is written, so the pause comes before
              // the body.
              if (offset < at) return sink.write(ACCOUNT_JSON.data(), at);
              for (int step = 0; step < SILENT_STEPS; ++step) {
                if (!pause()) return false;
              }
              sink.write(ACCOUNT_JSON.data() + at, ACCOUNT_JSON.size() - at);
              sink.done();
              return true;
            });
      };
    };
    server_.routes().Get("/pause-before-body/api/v1/me", paused_at(0));
    server_.routes().Get("/pause-mid-body/api/v1/me", paused_at(ACCOUNT_JSON.size() / 2));
    server_.routes().Get("/silent/api/v1/me",
                         [this](const httplib::Request&, httplib::Response& res) {
                           gate_.wait();
                           res.set_content(ACCOUNT_JSON, "application/json");
                         });
    if (!server_.start()) throw std::runtime_error("paced server did not start");
  }
  ~Paced() {
    // pause() now returns false, so paced writers end. The open gate frees /silent before the
    // server stops.
    stopping_ = true;
    gate_.open();
    server_.stop();
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  // One step's wait; false once the server is stopping.
  bool pause() {
    std::this_thread::sleep_for(STEP);
    return !stopping_;
  }

  std::atomic<bool> stopping_{false};
  Gate gate_;
  stand_in::LoopbackServer server_;
};

// Only a download is held to the floor; an answer may pause as long as its time-out allows.
TEST(ApiStalls, ADownloadBelowTheFloorFailsSayingTheServiceStoppedSending) {
  Paced server;
  // Time-outs far past the window: only the floor can end these transfers early.
  const ClientOptions options{.request_timeout = std::chrono::seconds(5),
                              .download_timeout = std::chrono::seconds(5),
                              .stall_window = std::chrono::milliseconds(300)};
  const std::string stalled =
      "network error: the service stopped sending (under 1 KiB/s for 0.3 s)";
  const std::string not_found = "unexpected response from server (404): ";
  struct Case {
    std::string path;
    std::optional<std::string> answer;    // of fetch_account
    std::optional<std::string> download;  // of download_to_file
  };
  const Case cases[] = {
      // An answer has no floor: its time-out ends it (ApiTimeouts), not looked at here.
      {"/trickle", std::nullopt, stalled},
      // An error's status is known before its body stalls.
      {"/trickle-404", std::nullopt, not_found},
      // Longer than the window, above the floor all along.
      {"/steady", "ok", "ok"},
      // The service may think long before it answers; a download has nothing to think about.
      {"/late", "ok", std::nullopt},
      {"/silent", std::nullopt, stalled},
      {"/pause-before-body", "ok", stalled},
      {"/pause-mid-body", "ok", stalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ApiClient client(server.base_url() + c.path, TOKEN, options);
    if (c.answer) {
      EXPECT_EQ(outcome(client.fetch_account()), *c.answer);
    }
    if (!c.download) continue;
    testing::TempDir dir;
    // The download reads the same path that fetch_account uses.
    EXPECT_EQ(outcome(client.download_to_file(client.api_url("me"), dir / "setup.exe")),
              *c.download);
    if (c.download == "ok") {
      EXPECT_THAT(read_text(dir / "setup.exe"), ::testing::EndsWith(ACCOUNT_JSON));
    } else {
      // A failed download leaves neither a part file nor a destination.
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
  }
}

}  // namespace
}  // namespace orvane::api
