// The stand-in as later tests rely on it: its program and command line, its record of uploads,
// its configuration, its sign-in pages. Talks to it with httplib's client, not the product's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvane/stand_in/service.hpp"

extern char** environ;

namespace orvane::stand_in {
namespace {

// Builds an in-memory 16-bit PCM WAV: a 44-byte header and then frames*channels*2 zero bytes of
// samples. For example, wav(1, 16000, 8000) has 16000 data bytes, a RIFF size of 16036 and a byte
// rate of 32000, so it is 16044 bytes long and lasts 500 ms.
std::string wav(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames,
                std::uint16_t format = 1) {
  std::string out;
  // Appends the low `bytes` bytes of value, lowest byte first, which is the little-endian order
  // every WAV header field uses.
  const auto le = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  const std::uint32_t data = frames * channels * 2;
  out += "RIFF";
  le(36 + data, 4);
  out += "WAVEfmt ";
  le(16, 4);
  // The format code goes in unchanged; the case labelled float samples passes 3 while every other
  // header field still describes 16-bit samples.
  le(format, 2);
  le(channels, 2);
  le(rate, 4);
  le(rate * channels * 2, 4);
  le(channels * 2, 2);
  le(16, 2);
  out += "data";
  le(data, 4);
  // Only the sample bytes are zero; the header values written above are what the reader under test
  // has to check.
  out.append(data, '\0');
  return out;
}

httplib::Result upload(httplib::Client& client, const std::string& audio,
                       const std::string& token = std::string(DEFAULT_TOKEN)) {
  // The same three multipart parts are sent on every call, so a record's part_names always lists
  // them in this order.
  const httplib::MultipartFormDataItems items = {
      {"audio", audio, "recording.wav", "audio/wav"},
      {"duration_ms", "1000", "", ""},
      {"save_history", "1", "", ""},
  };
  // The token defaults to DEFAULT_TOKEN; the tests override it to exercise the 401 path and the
  // --token option.
  return client.Post("/api/v1/transcriptions", {{"Authorization", "Bearer " + token}}, items);
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(StandInWav, HeaderFacts) {
  struct Case {
    std::string name;
    std::string bytes;
    bool valid;
    std::uint64_t frames;
    std::uint64_t duration_ms;
  };
  std::string with_list = wav(1, 16000, 8000);
  // Offset 12 is just past "RIFF", the size and "WAVE", so the 12-byte LIST chunk lands before
  // "fmt ". Its 3 content bytes are followed by a pad byte. The explicit length keeps the embedded
  // zero bytes that a plain string literal would cut off.
  with_list.insert(12, std::string("LIST\x03\0\0\0abc\0", 12));  // an odd chunk, padded
  // Expected durations are frames / rate: 24000 / 16000 is 1500 ms, 4800 / 48000 is 100 ms and
  // 8000 / 16000 is 500 ms. Every rejected input expects zero frames and zero duration.
  const Case cases[] = {
      {"16 kHz mono", wav(1, 16000, 24000), true, 24000, 1500},
      {"48 kHz stereo", wav(2, 48000, 4800), true, 4800, 100},
      {"a chunk before the format", with_list, true, 8000, 500},
      {"data cut short", wav(1, 16000, 8000).substr(0, 1000), false, 0, 0},
      {"float samples", wav(1, 16000, 8000, 3), false, 0, 0},
      {"not RIFF", "RIFX" + wav(1, 16000, 10).substr(4), false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    const WavInfo info = read_wav_info(c.bytes);
    EXPECT_EQ(info.valid, c.valid) << c.name;
    EXPECT_EQ(info.frames, c.frames) << c.name;
    EXPECT_EQ(info.duration_ms, c.duration_ms) << c.name;
  }
}

TEST(StandInService, RefusedConfigurationChangesNothing) {
  Service service;
  ASSERT_TRUE(service.start());
  struct Case {
    nlohmann::json config;
    std::string error;
  };
  // The first case pairs a valid transcript change with an unknown member, so the final upload
  // shows that nothing from a refused configuration is applied.
  const Case cases[] = {
      {{{"transcript", {{"text", "changed"}}}, {"bogus", 1}}, "unknown member config.bogus"},
      {{{"transcript", {{"text", 5}}}}, "transcript.text has the wrong type"},
      {{{"failures", {{"nowhere", {{"status", 500}}}}}}, "unknown endpoint failures.nowhere"},
      {{{"failures", {{"me", {{"status", 42}}}}}}, "failures.me.status is not an HTTP status"},
      {{{"installer", {{"name", "x"}}}}, "installer.file is required"},
  };
  for (const Case& c : cases) {
    auto applied = service.configure(c.config);
    // configure's result converts to false on refusal and carries the exact message through
    // error().
    ASSERT_FALSE(applied) << c.config.dump();
    EXPECT_EQ(applied.error(), c.error);
  }
  httplib::Client client("127.0.0.1", service.port());
  auto answer = upload(client, wav(1, 16000, 16000));
  ASSERT_TRUE(answer);
  // After five refusals the default transcript text is still served.
  EXPECT_EQ(nlohmann::json::parse(answer->body)["text"], "Hello from the stand-in service.");
}

TEST(StandInService, FailuresCanBeLimitedAndChangedOverHttp) {
  Service service;
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  // A times of 1 limits the 503 to a single upload; the transcript change in the same request then
  // shows up on the second upload.
  auto put = client.Put("/_stand-in/config",
                        R"({"failures":{"transcriptions":{"status":503,"times":1}},)"
                        R"("transcript":{"text":"second try","language":null}})",
                        "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 204);
  EXPECT_EQ(upload(client, wav(1, 16000, 16000))->status, 503);
  auto second = upload(client, wav(1, 16000, 16000));
  ASSERT_EQ(second->status, 200);
  const auto transcript = nlohmann::json::parse(second->body);
  EXPECT_EQ(transcript["text"], "second try");
  EXPECT_TRUE(transcript["language"].is_null());
  // Both the 16000 frames at 16 kHz and the duration_ms part sent by upload come to one second.
  EXPECT_EQ(transcript["audio_seconds"], 1.0);
  EXPECT_EQ(upload(client, wav(1, 16000, 16000), "wrong-token")->status, 401);
  EXPECT_EQ(upload(client, "not a wav")->status, 422);

  // Refused uploads are recorded too: the 503, the 200, the 401 for the wrong token and the 422
  // for the bytes that are not a WAV, in that order.
  const auto uploads = service.uploads();
  ASSERT_EQ(uploads.size(), 4u);
  EXPECT_EQ(uploads[0].status, 503);
  EXPECT_EQ(uploads[1].part_names,
            (std::vector<std::string>{"audio", "duration_ms", "save_history"}));
  EXPECT_EQ(uploads[2].status, 401);
  EXPECT_FALSE(uploads[3].wav.valid);

  // A tokens member given as a string, not an object or array, is refused with 422 over HTTP as
  // well.
  auto refused = client.Put("/_stand-in/config", R"({"tokens":"x"})", "application/json");
  EXPECT_EQ(refused->status, 422);
}

TEST(StandInService, AuthorizePageNeedsAnS256ChallengeAndAState) {
  Service service;
  ASSERT_TRUE(service.start());
  httplib::Client browser("127.0.0.1", service.port());
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  struct Case {
    std::string query;
    int status;
  };
  // Only the first query succeeds. The others use the plain method, a malformed challenge, or no
  // state.
  const Case cases[] = {
      {"code_challenge=" + challenge + "&code_challenge_method=S256&state=st_1-x", 302},
      {"code_challenge=" + challenge + "&code_challenge_method=plain&state=s", 400},
      {"code_challenge=short&code_challenge_method=S256&state=s", 400},
      {"code_challenge=" + challenge + "&code_challenge_method=S256", 400},
  };
  for (const Case& c : cases) {
    auto page = browser.Get("/desktop/authorize?" + c.query);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status) << c.query;
  }
  // The redirect goes to the desktop callback scheme, and the prefix compared here is exactly 28
  // characters.
  EXPECT_EQ(browser.Get("/desktop/authorize?" + cases[0].query)
                ->get_header_value("Location")
                .substr(0, 28),
            "orvane://auth/callback?code=");
  // The state from the query must come back unchanged in the redirect.
  EXPECT_NE(browser.Get("/desktop/authorize?" + cases[0].query)
                ->get_header_value("Location")
                .find("&state=st_1-x"),
            std::string::npos);
  EXPECT_EQ(browser.Get("/billing")->status, 200);
  EXPECT_EQ(browser.Get("/settings/transcription")->status, 200);
  EXPECT_EQ(browser.Get("/api/v1/nowhere")->status, 404);
  // Unknown paths are still appended to the request log, and the 404 entry is the last one.
  EXPECT_EQ(service.requests().back().path, "/api/v1/nowhere");
}

// The program, as an end-to-end test starts it.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 file action still installs the
    // write end as its stdout, because a descriptor made by dup2 does not keep the close-on-exec
    // flag.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), ORVANE_STAND_IN_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child inherits this test's environment through environ.
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
    if (spawned != 0) throw std::runtime_error("could not start orvane-stand-in");
  }
  // Kills and reaps a child that is still running. terminate() sets pid_ to -1 after reaping it,
  // which skips this step.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  // The first line it prints, waiting at most 10 s for it.
  std::string first_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls in 100 ms slices until a newline arrives, the deadline passes, or read reports end of
    // file or an error. Any bytes after the first newline are dropped.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    // On timeout or early end of file this returns whatever partial text was read, possibly an
    // empty string.
    return line.substr(0, line.find('\n'));
  }

  // Sends SIGTERM and gives its exit status, waiting at most 10 s.
  int terminate() {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Returns the exit code for a normal exit and -1 when a signal ended the child.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout, -2 is returned and pid_ is left set, so the destructor still sends SIGKILL.
    return -2;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

TEST(StandInProgram, CommandLineRecordAndShutdown) {
  // The process id keeps concurrent test runs apart, and remove_all clears anything left behind by
  // an earlier run with the same id.
  const auto dir =
      std::filesystem::temp_directory_path() / ("stand-in-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "config.json") << R"({"transcript":{"text":"from the file","model":"m"}})";
    std::ofstream(dir / "setup.bin") << "installer bytes";
  }
  // Port 0 makes the program choose a port; it prints that port as its first stdout line and
  // writes it, with a newline, to the port file.
  Program program({"--port", "0", "--port-file", (dir / "port").string(), "--config",
                   (dir / "config.json").string(), "--record-dir", (dir / "record").string(),
                   "--language", "null", "--fail", "me=503", "--release-version", "9.1.0",
                   "--installer", (dir / "setup.bin").string(), "--token", "t-1"});
  const std::string port = program.first_line();
  ASSERT_FALSE(port.empty());
  EXPECT_EQ(slurp(dir / "port"), port + "\n");

  httplib::Client client("127.0.0.1", std::stoi(port));
  auto answer = upload(client, wav(1, 16000, 8000), "t-1");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const auto transcript = nlohmann::json::parse(answer->body);
  EXPECT_EQ(transcript["text"], "from the file");
  EXPECT_EQ(transcript["model"], "m");
  EXPECT_TRUE(transcript["language"].is_null());
  // With --token given, the default token is rejected with 401.
  EXPECT_EQ(upload(client, wav(1, 16000, 8000))->status, 401) << "--token replaces the default";

  // --fail me=503 makes the /api/v1/me endpoint answer 503 even with a valid token.
  EXPECT_EQ(client.Get("/api/v1/me", {{"Authorization", "Bearer t-1"}})->status, 503);
  const auto release =
      nlohmann::json::parse(client.Get("/api/v1/desktop/latest?platform=linux")->body);
  EXPECT_EQ(release["version"], "9.1.0");
  // The download URL is built from the port the program chose.
  EXPECT_EQ(release["download_url"], "http://127.0.0.1:" + port + "/downloads/setup.bin");
  EXPECT_EQ(client.Get("/downloads/setup.bin")->body, "installer bytes");

  const auto uploads = nlohmann::json::parse(client.Get("/_stand-in/uploads")->body);
  // Both uploads are listed, the accepted one and the 401.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["wav"]["sample_rate"], 16000);
  EXPECT_EQ(uploads[0]["wav"]["channels"], 1);
  EXPECT_EQ(uploads[0]["wav"]["duration_ms"], 500);
  EXPECT_EQ(uploads[0]["fields"]["duration_ms"], "1000");
  // Record files are numbered per upload, from 0001, and the .wav copy holds the uploaded bytes
  // unchanged.
  const auto recorded = nlohmann::json::parse(slurp(dir / "record" / "upload-0001.json"));
  EXPECT_EQ(recorded["status"], 200);
  EXPECT_EQ(slurp(dir / "record" / "upload-0001.wav"), wav(1, 16000, 8000));
  EXPECT_TRUE(std::filesystem::exists(dir / "record" / "upload-0002.wav"));
  const auto requests = nlohmann::json::parse(client.Get("/_stand-in/requests")->body);
  EXPECT_EQ(requests.size(), 5u) << "control requests are not recorded";

  // SIGTERM must lead to a clean exit with status 0.
  EXPECT_EQ(program.terminate(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::stand_in
