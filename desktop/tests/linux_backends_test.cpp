// The Linux backends that need no display: folders, the single-instance guard, desktop entries,
// processes, PNG decoding, the X protocol reader.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "orvane/config/icons.hpp"
#include "orvane/files.hpp"
#include "platform/linux/desktop_entry.hpp"
#include "platform/linux/own_environment.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/socket_single_instance.hpp"
#include "platform/linux/x11_raw_connection.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/linux/xdg_launch_at_login.hpp"
#include "platform/linux/xdg_url_scheme.hpp"
#include "png.hpp"
#include "support.hpp"
#include "support/fake_platform.hpp"

namespace orvane::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using orvane::testing::FakeEnvironment;
using orvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns the whole file's contents, dereferencing the read result without a check, so callers use
// it only on files the test has just had written.
std::string read(const std::filesystem::path& path) {
  return *files::read_file(path);
}

// Each case gives a set of variables and the three folders they must yield. Absolute XDG and
// TMPDIR values are taken as given. Otherwise config and data fall back below HOME, and the
// temporary folder falls back to /tmp.
TEST(XdgFolders, FollowTheBaseDirectoryRules) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string config;
    std::string data;
    std::string temporary;
  };
  const Case cases[] = {
      {{{"HOME", "/home/a"}}, "/home/a/.config", "/home/a/.local/share", "/tmp"},
      {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"TMPDIR", "/t"}},
       "/c",
       "/d",
       "/t"},
      // Relative and empty values are ignored.
      {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}, {"TMPDIR", "t"}},
       "/home/a/.config",
       "/home/a/.local/share",
       "/tmp"},
  };
  // A fresh environment and XdgFolders for each case, so no case sees the variables of the one
  // before.
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.variables = c.env;
    XdgFolders folders(env);
    EXPECT_EQ(folders.roaming_app_data(), std::filesystem::path(c.config));
    EXPECT_EQ(folders.data_home(), std::filesystem::path(c.data));
    EXPECT_EQ(folders.temporary(), std::filesystem::path(c.temporary));
  }
}

// The path must be absolute and end in the test binary's own name, even with no variables set.
TEST(XdgFolders, ExecutableIsThisProgram) {
  FakeEnvironment env;
  auto path = XdgFolders(env).executable();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "desktop_tests");
}

// TMPDIR points at a new temporary folder, so the fallback runtime folder is made there and not in
// the real TMPDIR. Members initialise in declaration order, so `env` exists before `folders` takes
// it.
class PrivateRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override { env.variables["TMPDIR"] = tmp.path().string(); }
  // The fallback folder is named after the user id, e.g. uid 1000 gives <tmp>/orvane-1000.
  std::filesystem::path expected() const {
    return tmp.path() / ("orvane-" + std::to_string(::getuid()));
  }
  TempDir tmp;
  FakeEnvironment env;
  XdgFolders folders{env};
};

// XDG_RUNTIME_DIR, when set, is returned as it stands, before any fallback folder is tried.
TEST_F(PrivateRuntimeDir, PrefersXdgRuntimeDir) {
  env.variables["XDG_RUNTIME_DIR"] = "/run/user/1000";
  EXPECT_EQ(folders.private_runtime_dir(), std::filesystem::path("/run/user/1000"));
}

// With no XDG_RUNTIME_DIR, the fallback folder is created with mode 0700. A second call accepts
// the folder it finds with that mode.
TEST_F(PrivateRuntimeDir, ElseMakesAFolderOnlyTheUserCanEnter) {
  ASSERT_EQ(folders.private_runtime_dir(), expected());
  struct stat info {};
  ASSERT_EQ(::stat(expected().c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits, and 0700 is read, write and enter for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(folders.private_runtime_dir(), expected());  // and uses it again
}

// A folder already there with mode 0755 is refused. The chmod after mkdir sets the mode whatever
// the umask took away. A symlink in its place is refused too, even though it points at a folder of
// the user's.
TEST_F(PrivateRuntimeDir, RefusesAFolderOthersCouldHaveMadeOrEnter) {
  ASSERT_EQ(::mkdir(expected().c_str(), 0755), 0);
  ::chmod(expected().c_str(), 0755);
  auto open = folders.private_runtime_dir();
  ASSERT_FALSE(open);
  EXPECT_THAT(open.error(), HasSubstr("refusing to use it"));

  std::filesystem::remove(expected());
  std::filesystem::create_directory(tmp.path() / "elsewhere");
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", expected());
  EXPECT_FALSE(folders.private_runtime_dir());
}

// Collects the invocations the guard hands to its callback, behind a lock so the guard may call it
// from any thread while the test waits.
class Arrivals {
 public:
  void add(Invocation invocation) {
    {
      std::lock_guard lock(mutex_);
      arrived_.push_back(std::move(invocation));
    }
    // Notifying after the lock is released, so a woken waiter does not at once block on the mutex
    // again.
    changed_.notify_all();
  }
  std::vector<Invocation> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. After 10 s it gives up and returns whatever
    // has arrived, possibly fewer than `count`, so callers check the size or the elements.
    changed_.wait_for(lock, 10s, [&] { return arrived_.size() >= count; });
    return arrived_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return arrived_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Invocation> arrived_;
};

// A peer of the guard's socket: it sends what it is told and holds its connection until it ends.
class Connection {
 public:
  // Connects at construction and sends `bytes` at once. An empty view sends nothing, and the peer
  // just sits connected. The socket path plus its terminating NUL must fit in sun_path.
  explicit Connection(const std::filesystem::path& socket, std::string_view bytes = {})
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A full backlog makes connect() wait, but not for ever.
    const timeval bound = {10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    // A failed connect is recorded as a test failure, not thrown, so the object still exists and
    // its later sends simply fail.
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    // send("") passes zero bytes; ::send returns 0, which equals the size, so it counts as sent.
    send(bytes);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closing the descriptor is what the guard sees as the peer hanging up.
  ~Connection() { ::close(fd_); }

  // MSG_NOSIGNAL turns a write to a connection the guard already closed into a failed call instead
  // of a SIGPIPE that would end the test binary. The result is true only when one call took every
  // byte.
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Shutting only the write side gives the guard end-of-file after the message while this end can
  // still read its answer.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // What the guard answers within `bound`: "k" for an acknowledgement, "" when it hangs up,
  // nothing while it keeps the connection open and silent.
  std::optional<std::string> answer(std::chrono::milliseconds bound = 20s) {
    // poll returns 1 when a byte is ready or the guard hung up, so a timeout or error gives
    // nullopt. recv then yields one byte, e.g. "k", or returns 0 or -1 on a hang-up, which both
    // map to "".
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) > 0 ? std::string(1, byte) : std::string();
  }

 private:
  int fd_;
};

// A peer that sends `message` a byte every 100 ms for as long as the guard lets it.
class Trickler {
 public:
  // connection_ is declared before thread_, so it is connected before the thread starts. On
  // destruction the jthread asks for stop and joins first, so the thread never sends on a closed
  // descriptor. The thread also ends as soon as a send fails, that is, once the guard has dropped
  // it.
  Trickler(const std::filesystem::path& socket, std::string message)
      : connection_(socket), thread_([this, message = std::move(message)](std::stop_token stop) {
          for (const char byte : message) {
            // A one-byte view of the current character.
            if (stop.stop_requested() || !connection_.send({&byte, 1})) return;
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  Connection& connection() { return connection_; }

 private:
  Connection connection_;
  std::jthread thread_;  // ends before the connection closes
};

// The runtime folder is a temporary one, so the guard's socket and lock files land there and each
// test starts with none.
class SingleInstanceGuard : public ::testing::Test {
 protected:
  void SetUp() override { env.variables["XDG_RUNTIME_DIR"] = runtime.path().string(); }
  // Each call makes a new guard for the same id; whichever claims first while no other holds the
  // instance becomes primary.
  std::unique_ptr<SocketSingleInstance> make() {
    return std::make_unique<SocketSingleInstance>(folders, "io.orvane.test");
  }
  // Every invocation the guard delivers is added to `arrivals`.
  std::function<void(Invocation)> collect() {
    return [this](Invocation invocation) { arrivals.add(std::move(invocation)); };
  }
  std::filesystem::path socket() const { return runtime.path() / "io.orvane.test.sock"; }
  // Sends raw bytes as a peer would, and says whether the guard acknowledged them.
  bool send_raw(const std::string& bytes) {
    // Connects, sends, closes the write side and waits up to 20 s. Only an answer of "k" counts as
    // acknowledged; a hang-up or silence does not.
    Connection peer(socket(), bytes);
    peer.finish_sending();
    return peer.answer() == "k";
  }
  // The header of a message one byte over the limit, and a little of its body.
  static std::string too_long() {
    // The 4-byte length header is little-endian, built low byte first. A size of 0x00010001 would
    // give the bytes 01 00 01 00. Only 64 body bytes follow, so the guard must refuse on the
    // header alone.
    const std::uint32_t size = SocketSingleInstance::MAX_MESSAGE + 1;
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return header + std::string(64, 'x');
  }

  TempDir runtime;
  FakeEnvironment env;
  XdgFolders folders{env};
  Arrivals arrivals;
};

// The second start's callback must never run, since a secondary only sends. Equality of the
// delivered invocation shows the non-ASCII argument and the folder with a space survive the trip
// intact.
TEST_F(SingleInstanceGuard, ASecondStartHandsItsCommandLineToTheFirst) {
  auto first = make();
  ASSERT_EQ(first->claim({{"/usr/bin/orvane"}, "/"}, collect()), SingleInstance::Role::Primary);

  const Invocation second_start{{"/usr/bin/orvane", "orvane://auth/callback?code=\u00e9"},
                                "/home/someone/work dir"};
  auto second = make();
  ASSERT_EQ(second->claim(second_start, [](Invocation) { ADD_FAILURE() << "not primary"; }),
            SingleInstance::Role::Secondary);
  EXPECT_THAT(arrivals.wait_for(1), ElementsAre(second_start));

  // Every later start is heard too.
  ASSERT_EQ(make()->claim({{"/usr/bin/orvane"}, "/"}, {}), SingleInstance::Role::Secondary);
  // The third start is delivered as a second arrival to the first guard's callback.
  EXPECT_EQ(arrivals.wait_for(2).size(), 2u);
}

TEST_F(SingleInstanceGuard, TheInstanceIsFreeAgainOnceTheFirstIsGone) {
  // The guard is a temporary destroyed at the end of this statement, so the instance is released
  // straight away.
  make()->claim({{"a"}, "/"}, collect());
  // A socket file left behind, as after a crash.
  std::ofstream(runtime.path() / "io.orvane.test.sock") << "stale";
  auto next = make();
  // The new claim must win despite the plain file lying at the socket's path.
  EXPECT_EQ(next->claim({{"b"}, "/"}, collect()), SingleInstance::Role::Primary);
  EXPECT_EQ(make()->claim({{"c"}, "/"}, {}), SingleInstance::Role::Secondary);
  // Only the second primary's callback hears "c", since the first guard is gone.
  EXPECT_EQ(arrivals.wait_for(1).at(0).args, std::vector<std::string>{"c"});
}

// Three malformed messages, none acknowledged. The well-formed one afterwards is still heard, and
// the count of one shows the bad ones reached no callback.
TEST_F(SingleInstanceGuard, BadMessagesAreIgnoredAndTheGuardKeepsListening) {
  auto first = make();
  ASSERT_EQ(first->claim({{"a"}, "/"}, collect()), SingleInstance::Role::Primary);

  EXPECT_FALSE(send_raw(too_long()));
  EXPECT_FALSE(send_raw(encode_invocation({{"x"}, "/"}).substr(0, 10)));  // cut short
  // The explicit length of 9 keeps the embedded NULs. The header says 5 bytes and "hello" supplies
  // them, a complete message that is not JSON.
  EXPECT_FALSE(send_raw(std::string("\x05\0\0\0hello", 9)));

  EXPECT_TRUE(send_raw(encode_invocation({{"fine"}, "/"})));
  EXPECT_EQ(arrivals.wait_for(1).at(0).args, std::vector<std::string>{"fine"});
  EXPECT_EQ(arrivals.size(), 1u);
}

// Each round uses a new primary; the one before and its peers are destroyed at the end of the
// round. The trickled message is over 200 bytes at one per 100 ms, so it would take more than 20
// s.
TEST_F(SingleInstanceGuard, StalledPeersHoldUpNoSecondStartAndAreDroppedAtTheirDeadline) {
  // Fewer stalled peers than the guard holds at once, and more.
  for (const std::size_t idle : {std::size_t{16}, 2 * SocketSingleInstance::MAX_PEERS}) {
    SCOPED_TRACE(fmt::format("{} idle peers", idle));
    Arrivals heard;
    auto first = make();
    ASSERT_EQ(first->claim({{"a"}, "/"}, [&heard](Invocation i) { heard.add(std::move(i)); }),
              SingleInstance::Role::Primary);
    // A whole message, sent far slower than the deadline allows.
    Trickler trickler(socket(), encode_invocation({{"trickled", std::string(200, 'x')}, "/"}));
    std::vector<std::unique_ptr<Connection>> stalled;
    for (std::size_t i = 0; i < idle; ++i) {
      // Even peers send nothing and odd ones send one byte of a length header, so both a silent
      // peer and a half-sent header have to run out their deadline.
      stalled.push_back(std::make_unique<Connection>(socket(), i % 2 == 0 ? "" : "\x20"));
    }

    // Every stalled peer still holds its connection while the real starts are heard.
    const Invocation callback{{"/usr/bin/orvane", "orvane://auth/callback?state=s&code=c"},
                              "/home/someone"};
    const Invocation plain{{"/usr/bin/orvane"}, "/"};
    // These real starts come while every stalled peer is still connected. They must be heard in
    // order, with the oversized message in between refused.
    EXPECT_EQ(make()->claim(callback, {}), SingleInstance::Role::Secondary);
    EXPECT_FALSE(send_raw(too_long()));
    EXPECT_EQ(make()->claim(plain, {}), SingleInstance::Role::Secondary);
    EXPECT_THAT(heard.wait_for(2), ElementsAre(callback, plain));

    // Each stalled peer ends with a hang-up inside answer()'s 20 s bound: no acknowledgement, and
    // not left open for ever.
    for (const auto& peer : stalled) ASSERT_EQ(peer->answer(), "");
    // The guard must drop the trickler before its message is whole, so it never gets a "k".
    EXPECT_EQ(trickler.connection().answer(), "") << "a trickle outlasted its deadline";
    // Nothing from the stalled peers or the trickler was delivered.
    EXPECT_EQ(heard.size(), 2u);
  }
}

// How many refusals of one kind the guard's log lines tell of, and in how many lines: "{text}"
// tells of one, "{text} (12 times in the last 1 s)" of twelve.
struct Told {
  // Refusals counted over all matching lines.
  std::size_t refusals = 0;
  // Only lines that name this refusal are counted.
  std::size_t lines = 0;
};
// An exact match counts one refusal. A line starting with the text and " (" has its count parsed
// after the parenthesis: for "{text} (12 times in the last 1 s)", stoul reads "12 times…" and
// stops at the space, giving 12. Other lines are skipped before `lines` is raised.
Told told(const std::vector<std::string>& lines, std::string_view text) {
  Told found;
  for (const std::string& line : lines) {
    if (line == text) {
      ++found.refusals;
    } else if (line.starts_with(std::string(text) + " (")) {
      found.refusals += std::stoul(line.substr(text.size() + 2));
    } else {
      continue;
    }
    ++found.lines;
  }
  return found;
}

// The third argument is the interval over which repeated refusals are summed into one line.
TEST_F(SingleInstanceGuard, AFloodOfRefusedPeersTakesAFewLinesThatCountThemAll) {
  orvane::testing::LogCapture logs;
  auto first = std::make_unique<SocketSingleInstance>(folders, "io.orvane.test", 1s);
  ASSERT_EQ(first->claim({{"a"}, "/"}, collect()), SingleInstance::Role::Primary);

  constexpr std::size_t HUNG_UP = 100;
  // Each temporary connects, closes its write side with nothing sent, and is destroyed at once:
  // one "no message" refusal apiece.
  for (std::size_t i = 0; i < HUNG_UP; ++i) Connection(socket()).finish_sending();
  // MAX_PEERS are held until their deadline; each one past them, the real start below included,
  // pushes out the oldest.
  std::vector<std::unique_ptr<Connection>> stalled;
  // With MAX_PEERS of 4: 8 silent peers connect, 4 are held, and the next 4 push out the oldest.
  // The real start pushes out a fifth, giving 4 + 1 "too many" refusals, and the 3 still held time
  // out, giving 4 - 1.
  for (std::size_t i = 0; i < 2 * SocketSingleInstance::MAX_PEERS; ++i) {
    stalled.push_back(std::make_unique<Connection>(socket()));
  }
  // The real start is still acknowledged, since the guard pushes out an old peer to take it.
  EXPECT_TRUE(send_raw(encode_invocation({{"heard"}, "/"})));

  struct Kind {
    std::string text;
    std::size_t refusals;
  };
  const Kind kinds[] = {
      {"ignoring a second start: no message", HUNG_UP},
      {"ignoring a second start: too many at once", SocketSingleInstance::MAX_PEERS + 1},
      {"ignoring a second start: its message did not come in time",
       SocketSingleInstance::MAX_PEERS - 1},
  };
  // The last count comes an interval after the deadline of the peers held, with no peer to wake
  // the guard.
  const auto all_told = [&] {
    const auto lines = logs.texts("orvane_lib");
    return std::ranges::all_of(
        kinds, [&](const Kind& k) { return told(lines, k.text).refusals >= k.refusals; });
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!all_told() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);

  const auto lines = logs.texts("orvane_lib");
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.text);
    const Told found = told(lines, kind.text);
    // Exact equality, so no refusal is counted twice across the immediate line and the later
    // summaries.
    EXPECT_EQ(found.refusals, kind.refusals);
    // One line at once and one count a second later, a few more if the flood lasts seconds.
    EXPECT_GE(found.lines, 2u);
    EXPECT_LE(found.lines, 5u);
  }
  EXPECT_EQ(arrivals.wait_for(1).at(0).args, std::vector<std::string>{"heard"});
}

// With an interval of an hour, each reason's first refusal is logged at once and every repeat is
// held back past the test's end. So 50 empty connections give one line, and each distinct reason
// gets its own.
TEST_F(SingleInstanceGuard, AFloodOfOneRefusalHidesNoOtherReason) {
  orvane::testing::LogCapture logs;
  // Nothing held back is told within the test.
  auto first = std::make_unique<SocketSingleInstance>(folders, "io.orvane.test", 1h);
  ASSERT_EQ(first->claim({{"a"}, "/"}, collect()), SingleInstance::Role::Primary);
  // Prefixes a body with its little-endian length, e.g. "[]" becomes 02 00 00 00 '[' ']'.
  const auto with_length = [](std::string_view body) {
    std::string wire(4, '\0');
    for (int i = 0; i < 4; ++i) wire[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
    return wire.append(body);
  };
  // The guard has logged a refusal by the time it closes the connection.
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(send_raw(""));
  // An array, an object without "cwd", and a numeric argument: three different decoding refusals.
  EXPECT_FALSE(send_raw(with_length("[]")));
  EXPECT_FALSE(send_raw(with_length(R"({"args":["x"]})")));
  EXPECT_FALSE(send_raw(with_length(R"({"args":[1],"cwd":"/"})")));
  EXPECT_FALSE(send_raw(encode_invocation({{"x"}, "/"}).substr(0, 10)));
  EXPECT_FALSE(send_raw(too_long()));
  // Another length is the same reason, however many a peer makes up.
  std::string longer = too_long();
  // Raising the low byte declares a length other than MAX_MESSAGE + 1. The log still holds only
  // the first too-long line, with its size.
  longer[0] = static_cast<char>(longer[0] + 1);
  EXPECT_FALSE(send_raw(longer));
  EXPECT_THAT(
      logs.texts("orvane_lib"),
      ElementsAre("ignoring a second start: no message",
                  "ignoring a second start: the message is not a JSON object",
                  "ignoring a second start: the message lacks its arguments or folder",
                  "ignoring a second start: an argument is not a string",
                  "ignoring a second start: the message ended early",
                  fmt::format("ignoring a second start: the message of {} bytes is too long",
                              SocketSingleInstance::MAX_MESSAGE + 1)));
}

// Masking with 077 keeps the group and other bits; both files must have none set.
TEST_F(SingleInstanceGuard, LockAndSocketAreTheUsersOnly) {
  auto first = make();
  ASSERT_TRUE(first->claim({{"a"}, "/"}, collect()));
  struct stat info {};
  ASSERT_EQ(::stat((runtime.path() / "io.orvane.test.sock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  ASSERT_EQ(::stat((runtime.path() / "io.orvane.test.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
}

// encode_invocation prepends the 4-byte length, so decoding takes the body from offset 4.
TEST(InvocationWire, RoundTripsAndRefusesWhatIsNotOne) {
  const Invocation invocation{{"/usr/bin/orvane", "with space", "\u65e5\u672c"}, "/tmp"};
  const std::string wire = encode_invocation(invocation);
  EXPECT_EQ(decode_invocation(std::string_view(wire).substr(4)), invocation);
  // Bytes that are not UTF-8 arrive replaced, not refused.
  auto lossy = decode_invocation(encode_invocation({{"a\xff"}, "/"}).substr(4));
  ASSERT_TRUE(lossy);
  // The invalid byte 0xff comes back as U+FFFD.
  EXPECT_EQ(lossy->args[0], "a\uFFFD");
  for (const char* bad :
       {"", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
    EXPECT_FALSE(decode_invocation(bad)) << bad;
  }
}

// Each path becomes one double-quoted Exec argument. `"`, `\`, `$` and backquote get a backslash,
// and `%` is doubled so it cannot be read as a field code like %u.
TEST(DesktopEntry, ExecArgumentsReachTheProgramUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/orvane", R"("/usr/bin/orvane")"},
      {"/opt/My Apps/orvane", R"("/opt/My Apps/orvane")"},
      {R"(/a"b)", R"("/a\"b")"},
      {R"(/a\b)", R"("/a\\b")"},
      {"/a$HOME`id`", R"("/a\$HOME\`id\`")"},
      {"/100%/orvane %u", R"("/100%%/orvane %%u")"},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(exec_argument(path), quoted) << path;
  // Bytes that are not UTF-8 cannot be quoted and are refused.
  EXPECT_FALSE(exec_argument("/bad\xff"));
  // The explicit length keeps the embedded NUL, which a C string would cut at "/nul".
  EXPECT_FALSE(exec_argument(std::string("/nul\0x", 6)));
  // The value's own escapes come on top of the quoting: one backslash is four in the file.
  EXPECT_EQ(escape_value(*exec_argument(R"(/a\b)")), R"("/a\\\\b")");
  // Newline and tab become the two-character escapes \n and \t.
  EXPECT_EQ(escape_value("line\nnext\ttab"), R"(line\nnext\ttab)");
}

// The entry lives in autostart under XDG_CONFIG_HOME, named after the application id. Disabling
// when nothing is there succeeds, enabling twice overwrites, and disabling removes the file.
TEST(LaunchAtLogin, WritesAndRemovesTheAutostartEntry) {
  TempDir config;
  FakeEnvironment env;
  env.variables["XDG_CONFIG_HOME"] = config.path().string();
  XdgFolders folders(env);
  XdgLaunchAtLogin login(folders, "io.orvane.desktop", "Orvane");
  const auto entry = config.path() / "autostart" / "io.orvane.desktop.desktop";

  EXPECT_TRUE(login.disable());  // never enabled: nothing to remove
  EXPECT_EQ(login.is_enabled(), false);
  ASSERT_TRUE(login.enable());
  EXPECT_EQ(login.is_enabled(), true);
  const std::string text = read(entry);
  EXPECT_THAT(text, HasSubstr("[Desktop Entry]\nType=Application\nName=Orvane\n"));
  // No arguments: a login start is an ordinary start.
  EXPECT_THAT(
      text,
      HasSubstr("\nExec=" + escape_value(*exec_argument(folders.executable()->string())) + "\n"));
  ASSERT_TRUE(login.enable());  // again, over the old one
  ASSERT_TRUE(login.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// The handler entry goes under XDG_DATA_HOME/applications and the defaults list under
// XDG_CONFIG_HOME. log, processes and scheme are declared in the order each needs the one before.
class UrlSchemeRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    env.variables["XDG_DATA_HOME"] = data.path().string();
    env.variables["XDG_CONFIG_HOME"] = config.path().string();
  }
  std::filesystem::path entry() const {
    return data.path() / "applications" / "io.orvane.desktop.desktop";
  }
  // What xdg-mime leaves in the user's list of default handlers.
  void write_defaults(std::string_view lines) const {
    std::ofstream(config.path() / "mimeapps.list") << lines;
  }
  TempDir data;
  TempDir config;
  FakeEnvironment env;
  XdgFolders folders{env};
  orvane::testing::CallLog log;
  orvane::testing::FakeProcesses processes{log};
  XdgUrlScheme scheme{folders, processes, "io.orvane.desktop", "Orvane"};
};

// The first registration writes an entry that takes the URL as %u, declares the scheme's MIME type
// and stays hidden from menus. It then runs xdg-mime once to make that entry the default.
TEST_F(UrlSchemeRegistration, WritesAHandlerEntryAndMakesItTheDefault) {
  ASSERT_TRUE(scheme.register_schemes({"orvane"}));
  const std::string text = read(entry());
  EXPECT_THAT(text,
              HasSubstr("\nExec=" + escape_value(*exec_argument(folders.executable()->string())) +
                        " %u\n"));
  EXPECT_THAT(text, HasSubstr("\nMimeType=x-scheme-handler/orvane;\n"));
  EXPECT_THAT(text, HasSubstr("\nNoDisplay=true\n"));
  ASSERT_EQ(processes.calls.size(), 1u);
  EXPECT_EQ(processes.calls[0].program, "xdg-mime");
  EXPECT_THAT(processes.calls[0].args,
              ElementsAre("default", "io.orvane.desktop.desktop", "x-scheme-handler/orvane"));
}

// No process runs only when the Default Applications section names this entry first for the
// scheme, with or without a trailing semicolon and whatever follows. It runs when another entry
// comes first, when only Added Associations names it, or when the list is empty.
TEST_F(UrlSchemeRegistration, StartsNoProcessWhenNothingChanged) {
  const struct {
    std::string defaults;
    bool runs_again;
  } cases[] = {
      {"[Default Applications]\nx-scheme-handler/orvane=io.orvane.desktop.desktop\n", false},
      {"[Added Associations]\nx-scheme-handler/orvane=io.orvane.desktop.desktop;\n"
       "[Default Applications]\ntext/plain=gedit.desktop\n"
       "x-scheme-handler/orvane=io.orvane.desktop.desktop;other.desktop;\n",
       false},
      {"[Default Applications]\nx-scheme-handler/orvane=other.desktop;io.orvane.desktop.desktop\n",
       true},
      {"[Added Associations]\nx-scheme-handler/orvane=io.orvane.desktop.desktop\n", true},
      {"", true},
  };
  // The entry is written here, so each case below changes only the defaults list.
  ASSERT_TRUE(scheme.register_schemes({"orvane"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaults);
    write_defaults(c.defaults);
    // Cleared so each case counts only its own calls.
    processes.calls.clear();
    ASSERT_TRUE(scheme.register_schemes({"orvane"}));
    EXPECT_EQ(processes.calls.size(), c.runs_again ? 1u : 0u);
  }
  // A changed entry (another program path) is written and made the default again.
  write_defaults(cases[0].defaults);
  // An extra line makes the entry on disk differ from the one that would be written, so it is
  // rewritten and xdg-mime runs even though the list already names it.
  std::ofstream(entry(), std::ios::app) << "X-Old=1\n";
  processes.calls.clear();
  ASSERT_TRUE(scheme.register_schemes({"orvane"}));
  EXPECT_EQ(processes.calls.size(), 1u);
  EXPECT_THAT(read(entry()), Not(HasSubstr("X-Old")));
}

TEST_F(UrlSchemeRegistration, ReportsWhatWentWrong) {
  // The queued result comes back as a failure carrying the exit code and the standard error,
  // trimmed of its surrounding spaces and newline.
  processes.outputs.push_back(ProcessOutput{.exit_code = 4, .standard_error = " no default \n"});
  auto failed = scheme.register_schemes({"orvane"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xdg-mime failed (4): no default");

  // A process that could not be started is reported apart from one that ran and failed.
  processes.outputs.push_back(std::unexpected(std::string("No such file or directory")));
  failed = scheme.register_schemes({"orvane"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not run xdg-mime: No such file or directory");

  // Names with a space, a leading digit, a semicolon that would add another MIME type, or nothing
  // at all are refused.
  for (const char* bad : {"or vane", "1orvane", "orvane;x-scheme-handler/http", ""}) {
    EXPECT_FALSE(scheme.register_schemes({bad})) << bad;
  }
}

// The extra variable keeps its space and semicolon. `read` returns only once standard input ends,
// so run finishing at all shows the child is not left waiting on input.
TEST(PosixProcesses, RunCollectsBothOutputsAndTheExitCode) {
  PosixProcesses processes;
  auto result = processes.run(
      "sh", {"-c", "printf 'out %s' \"$ORVANE_FILE\"; printf err >&2; read -r x; exit 3"},
      {{"ORVANE_FILE", "/tmp/a b;c"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->standard_output, "out /tmp/a b;c");
  EXPECT_EQ(result->standard_error, "err");
}

// A million bytes on each stream would fill both pipes, so run has to drain them together or the
// child would block. Standard error is the million zeros plus "done\n", 1000005 bytes.
TEST(PosixProcesses, LargeOutputsOnBothStreamsDoNotStall) {
  PosixProcesses processes;
  auto result = processes.run(
      "sh", {"-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; echo done >&2"}, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standard_output.size(), 1000000u);
  EXPECT_EQ(result->standard_error.size(), 1000005u);
}

// A missing program comes back as an error with the system's message, and start_detached refuses a
// path that does not exist.
TEST(PosixProcesses, AMissingProgramIsAnError) {
  PosixProcesses processes;
  auto result = processes.run("orvane-no-such-program", {}, {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("No such file or directory"));
  EXPECT_FALSE(processes.start_detached("/nonexistent/program", {}));
}

// $0 is "x" and $1 the marker's path. The loop polls for the marker for up to 500 × 10 ms, 5 s.
TEST(PosixProcesses, StartDetachedDoesNotWait) {
  TempDir dir;
  const auto marker = dir.path() / "started";
  PosixProcesses processes;
  ASSERT_TRUE(
      processes.start_detached("/bin/sh", {"-c", "echo \"$0\" > \"$1\"", "x", marker.string()}));
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the started program never ran";
}

// set_own_variable sets a variable in this process only if the user had not set it. Started
// programs get the user's environment: the program's own variable is removed and the user's kept.
// Variables passed to run take precedence.
TEST(PosixProcesses, StartedProgramsGetTheUsersEnvironmentNotTheProgramsOwnSettings) {
  // One the program adds for itself, and one the user had set already, which stays the user's.
  ::setenv("ORVANE_TEST_USERS", "the user's", 1);
  set_own_variable("ORVANE_TEST_OWN", "the program's");
  set_own_variable("ORVANE_TEST_USERS", "the program's");
  EXPECT_STREQ(std::getenv("ORVANE_TEST_OWN"), "the program's");
  EXPECT_STREQ(std::getenv("ORVANE_TEST_USERS"), "the user's");

  // ${VAR-unset} prints "unset" only when the variable is absent, not when it is empty.
  constexpr const char* SHOW = "printf '%s|%s' \"${ORVANE_TEST_OWN-unset}\" \"$ORVANE_TEST_USERS\"";
  PosixProcesses processes;
  auto ran = processes.run("sh", {"-c", SHOW}, {});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->standard_output, "unset|the user's");
  auto given = processes.run("sh", {"-c", SHOW}, {{"ORVANE_TEST_OWN", "given"}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->standard_output, "given|the user's");

  TempDir dir;
  const auto marker = dir.path() / "environment";
  ASSERT_TRUE(processes.start_detached(
      "/bin/sh", {"-c", fmt::format("{} > \"$1\"", SHOW), "x", marker.string()}));
  std::string written;
  for (int i = 0; i < 500 && written.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    written = files::read_file(marker).value_or("");
  }
  EXPECT_EQ(written, "unset|the user's");
  ::unsetenv("ORVANE_TEST_USERS");
}

// The reader's end of a socket pair, and the server's.
class XPackets : public ::testing::Test {
 protected:
  // fds_[1] is -1 once close_server has run, and is not closed twice.
  ~XPackets() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  // The reader's end is non-blocking, so read() reports Nothing on an empty socket instead of
  // waiting.
  static std::array<int, 2> socket_pair() {
    std::array<int, 2> fds{-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);  // as xcb leaves its socket
    return fds;
  }
  // A packet of `type` with `extra` words after the first 32 bytes (in its length field when
  // it is a reply or a GenericEvent), filled with `mark`.
  static std::string packet(std::uint8_t type, std::uint32_t extra, char mark) {
    // 32 bytes plus 4 per extra word, e.g. extra 3 gives 44 bytes. Byte 0 is the type and bytes
    // 4–7 hold `extra` in this machine's byte order.
    std::string bytes(32 + std::size_t{extra} * 4, mark);
    bytes[0] = static_cast<char>(type);
    std::memcpy(bytes.data() + 4, &extra, sizeof extra);
    return bytes;
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the reader gives, each packet as bytes, reading until the socket is empty.
  std::vector<std::string> drain() {
    // Takes every whole packet, then reads again. The loop stops when a read brings Nothing or
    // Closed.
    std::vector<std::string> packets;
    do {
      while (auto next = reader.next()) packets.emplace_back(next->begin(), next->end());
    } while (reader.read() == XPacketReader::Read::Some);
    return packets;
  }
  // Closing the server's end makes the reader's next read see end-of-file.
  void close_server() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

  // Declared before `reader`, so the descriptor exists when the reader is built around it.
  std::array<int, 2> fds_ = socket_pair();
  XPacketReader reader{fds_[0]};
};

// Byte sizes are 32, 32, 44, 40, 32, 32 and 1032, 1244 in all. Only replies and GenericEvents take
// their size from the length field.
TEST_F(XPackets, GivesWholePacketsHoweverTheBytesArrive) {
  const std::vector<std::string> packets = {
      packet(2, 0, 'a'),          // a core event: 32 bytes, whatever its length field says
      packet(0x80 | 12, 0, 'b'),  // one sent by another client
      packet(1, 3, 'c'),          // a reply with more behind it
      packet(35, 2, 'd'),         // an extension's GenericEvent
      packet(35, 0, 'e'),         //
      packet(0, 0, 'f'),          // an error
      packet(35, 1000 / 4, 'g'),  // a long one, still under the buffer's size
  };
  std::string stream;
  for (const auto& p : packets) stream += p;
  // Pieces of 31, 32 and 33 straddle the 32-byte header. Each piece is drained before the next is
  // sent, so the reader must keep a partial packet across reads. 4000 and the whole stream send
  // everything at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{31}, std::size_t{32},
                                  std::size_t{33}, std::size_t{4000}, stream.size()}) {
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      send(std::string_view(stream).substr(at, piece));
      const auto more = drain();
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, packets) << "in pieces of " << piece;
  }
}

// The first packet is 32 + CAPACITY bytes, more than the reader's buffer holds. The reader must
// skip it whole and resume at the reply behind it, delivering only the packets after it.
TEST_F(XPackets, APacketTooLongToKeepIsReadPast) {
  const std::string after = packet(2, 0, 'z');
  const std::string stream =
      packet(35, XPacketReader::CAPACITY / 4, 'x') + packet(1, 2, 'y') + after;
  std::vector<std::string> got;
  for (std::size_t at = 0; at < stream.size(); at += 1000) {
    send(std::string_view(stream).substr(at, 1000));
    const auto more = drain();
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_THAT(got, ElementsAre(packet(1, 2, 'y'), after));
}

// Twenty bytes are something read, yet no whole packet. Only after the peer closes does read()
// report Closed.
TEST_F(XPackets, AnEmptySocketIsNotAClosedOne) {
  EXPECT_EQ(reader.read(), XPacketReader::Read::Nothing);
  send(packet(2, 0, 'a').substr(0, 20));
  EXPECT_EQ(reader.read(), XPacketReader::Read::Some);
  EXPECT_FALSE(reader.next().has_value());  // not whole yet
  close_server();
  EXPECT_EQ(reader.read(), XPacketReader::Read::Closed);
}

// The error code sits in byte 1, the minor opcode in bytes 8–9 and the major in byte 10. Codes 1,
// 2 and 17 get core names; 170 has none and is shown as a number.
TEST(XErrorText, NamesTheErrorAndTheRequest) {
  auto error = [](std::uint8_t code, std::uint8_t major, std::uint16_t minor) {
    std::array<std::uint8_t, 32> packet{};
    packet[1] = code;
    std::memcpy(packet.data() + 8, &minor, sizeof minor);
    packet[10] = major;
    return x_error_text(packet);
  };
  EXPECT_EQ(error(2, 131, 46), "BadValue (request 131.46)");
  EXPECT_EQ(error(1, 131, 47), "BadRequest (request 131.47)");
  EXPECT_EQ(error(17, 98, 0), "BadImplementation (request 98.0)");
  EXPECT_EQ(error(170, 131, 46), "error 170 (request 131.46)");  // an extension's own
}

// Pixels are RGBA, 4 bytes each, row after row, so alpha for (31, 30) is at (30 × 64 + 31) × 4 + 3
// = 7807. The garbage starts like a PNG signature but is not one, and the error says so.
TEST(DecodePng, GivesRgbaPixels) {
  auto icon = decode_png(config::tray_icon_png());
  ASSERT_TRUE(icon) << icon.error();
  ASSERT_EQ(icon->width, 64);
  ASSERT_EQ(icon->height, 64);
  ASSERT_EQ(icon->pixels.size(), 64u * 64 * 4);
  auto alpha = [&](int x, int y) { return icon->pixels[(y * 64 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(31, 30), 255);  // the middle bar
  EXPECT_EQ(alpha(2, 2), 0);      // the transparent corner

  const std::vector<std::uint8_t> garbage = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto bad = decode_png(garbage);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), ::testing::StartsWith("invalid PNG: "));
}

}  // namespace
}  // namespace orvane::platform::linux_backend
