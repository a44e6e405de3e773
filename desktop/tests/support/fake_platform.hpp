// Test doubles for every platform facility. Each records what it was asked into one shared call
// log (so tests can check the order across facilities) and can be told to fail.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace orvane::platform {

// How a failed expectation shows a credential.
inline void PrintTo(const Credential& credential, std::ostream* out) {
  *out << "{\"" << credential.secret << "\", " << credential.origin.value_or("no origin") << "}";
}

}  // namespace orvane::platform

namespace orvane::testing {

class CallLog {
 public:
  void add(std::string call);
  std::vector<std::string> calls() const;
  // The calls that start with `prefix`, in order.
  std::vector<std::string> matching(std::string_view prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Operations named in `failing` answer an error ("<operation> failed").
class Failures {
 public:
  void fail(std::string operation) { failing_.insert(std::move(operation)); }
  void heal(const std::string& operation) { failing_.erase(operation); }
  bool fails(const std::string& operation) const { return failing_.contains(operation); }
  std::expected<void, std::string> check(const std::string& operation) const;

 private:
  std::set<std::string> failing_;
};

// Runs posted tasks when asked; call_main runs at once, as on the main thread.
class FakeEventLoop final : public platform::EventLoop {
 public:
  explicit FakeEventLoop(CallLog& log) : log_(log) {}
  std::expected<void, std::string> init() override { return {}; }
  int run(std::function<void()> ready) override;
  void request_exit(int code) override;
  bool on_main_thread() const override { return true; }
  void post_main(std::function<void()> task) override;
  void call_main(std::function<void()> task) override { task(); }

  // Runs every posted task, also those posted meanwhile.
  void run_posted();
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  CallLog& log_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_code_;
};

struct FakeWindow {
  bool visible = false;
  bool focusable = true;
  bool ignore_mouse = false;
  bool always_on_top = false;
  platform::PhysicalSize outer_size;
  std::optional<platform::PhysicalPosition> position;
  std::optional<platform::Monitor> monitor;  // what current_monitor answers
};

class FakeWindowHost final : public platform::WindowHost {
 public:
  explicit FakeWindowHost(CallLog& log) : log_(log) {}

  std::expected<void, std::string> create(const config::WindowConfig& definition,
                                          const config::RgbaImage& icon) override;
  bool exists(std::string_view label) override { return windows.contains(std::string(label)); }
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> center(std::string_view label) override;
  std::expected<void, std::string> set_focusable(std::string_view label, bool focusable) override;
  std::expected<void, std::string> set_ignore_mouse(std::string_view label, bool ignore) override;
  std::expected<void, std::string> set_always_on_top(std::string_view label, bool on_top) override;
  std::expected<void, std::string> set_size(std::string_view label,
                                            platform::PhysicalSize size) override;
  std::expected<void, std::string> set_position(std::string_view label,
                                                platform::PhysicalPosition position) override;
  std::expected<platform::PhysicalSize, std::string> outer_size(std::string_view label) override;
  std::expected<std::optional<platform::Monitor>, std::string> current_monitor(
      std::string_view label) override;
  std::expected<std::optional<platform::Monitor>, std::string> monitor_from_point(
      double x, double y) override;
  std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override;
  std::expected<platform::CursorPosition, std::string> cursor_position() override;
  void set_event_handler(platform::WindowEventHandler handler) override {
    handler_ = std::move(handler);
  }

  // What the window system does when the user closes a window: true when it closed.
  bool request_close(const std::string& label);

  std::map<std::string, FakeWindow> windows;
  std::vector<platform::Monitor> monitors;  // monitor_from_point searches their areas
  std::optional<platform::Monitor> primary;
  platform::CursorPosition cursor;
  Failures failures;  // by operation name: "show", "outer_size", "cursor_position"…

 private:
  std::expected<FakeWindow*, std::string> find(std::string_view operation, std::string_view label);
  template <class F>
  std::expected<void, std::string> act(std::string_view operation, std::string_view label,
                                       F change);
  CallLog& log_;
  platform::WindowEventHandler handler_;
};

struct Emitted {
  std::string window;
  std::string event;
  std::string payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

class FakePageHost final : public platform::PageHost {
 public:
  explicit FakePageHost(CallLog& log) : log_(log) {}
  void set_page_source(platform::PageSource source) override { this->source = std::move(source); }
  void set_command_handler(platform::CommandHandler handler) override {
    this->handler = std::move(handler);
  }
  std::vector<Emitted> emitted() const;

  platform::PageSource source;
  platform::CommandHandler handler;
  Failures failures;  // "emit"

 protected:
  std::expected<void, std::string> deliver(std::string_view label, std::string_view event,
                                           std::string_view payload_json) override;

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

class FakeTray final : public platform::Tray {
 public:
  explicit FakeTray(CallLog& log) : log_(log) {}
  std::expected<void, std::string> create(platform::TrayIconOptions options,
                                          platform::TrayMenuHandler handler) override;
  bool exists(std::string_view id) override { return icons.contains(std::string(id)); }
  std::expected<void, std::string> set_menu(std::string_view id, platform::Menu menu) override;

  // What the tray does when the user picks an item.
  void choose(const std::string& id, const std::string& item);

  std::map<std::string, platform::TrayIconOptions> icons;  // with their current menus
  Failures failures;                                       // "create", "set_menu"

 private:
  CallLog& log_;
  std::map<std::string, platform::TrayMenuHandler> handlers_;
};

class FakeSingleInstance final : public platform::SingleInstance {
 public:
  explicit FakeSingleInstance(CallLog& log) : log_(log) {}
  std::expected<Role, std::string> claim(
      const platform::Invocation& self,
      std::function<void(platform::Invocation)> on_second_start) override;

  // A later start, as the guard would report it.
  void second_start(platform::Invocation invocation) { on_second_start_(std::move(invocation)); }

  Role role = Role::Primary;
  Failures failures;  // "claim"

 private:
  CallLog& log_;
  std::function<void(platform::Invocation)> on_second_start_;
};

class FakeUrlScheme final : public platform::UrlScheme {
 public:
  explicit FakeUrlScheme(CallLog& log) : log_(log) {}
  std::expected<void, std::string> register_schemes(
      const std::vector<std::string>& schemes) override;
  Failures failures;  // "register_schemes"

 private:
  CallLog& log_;
};

class FakeLaunchAtLogin final : public platform::LaunchAtLogin {
 public:
  explicit FakeLaunchAtLogin(CallLog& log) : log_(log) {}
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override { return enabled; }
  bool enabled = false;
  Failures failures;  // "enable", "disable"

 private:
  CallLog& log_;
};

class FakeUrlOpener final : public platform::UrlOpener {
 public:
  explicit FakeUrlOpener(CallLog& log) : log_(log) {}
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  Failures failures;  // "open_url", "open_path"

 private:
  CallLog& log_;
};

// Delivers `events` to the callback, then answers `result`.
class FakeInputHook final : public platform::InputHook {
 public:
  explicit FakeInputHook(CallLog& log) : log_(log) {}
  std::expected<void, std::string> run(
      std::function<void(const platform::InputEvent&)> callback) override;
  std::vector<platform::InputEvent> events;
  std::expected<void, std::string> result = std::unexpected(std::string("the hook ended"));

 private:
  CallLog& log_;
};

// Sessions record their key events as "press Control", "click v", "click Insert", "release Shift",
// and tell the observer of them as the X backend's reach the hook (Control as ControlLeft, Shift
// as ShiftLeft, 'v' as KeyV); `sent` keeps them so, in order, for a test to hand to the hook.
class FakeKeySynthesis final : public platform::KeySynthesis {
 public:
  explicit FakeKeySynthesis(CallLog& log) : log_(log) {}
  std::expected<std::unique_ptr<platform::KeySynthesisSession>, std::string> open_session(
      platform::SentKeyObserver before_send) override;
  Failures failures;  // "create", "press", "release", "click"
  std::vector<platform::KeyEvent> sent;

 private:
  CallLog& log_;
};

// Answers `target` ("focused_window paste_target" in the log).
class FakeFocusedWindow final : public platform::FocusedWindow {
 public:
  explicit FakeFocusedWindow(CallLog& log) : log_(log) {}
  std::expected<platform::PasteTarget, std::string> paste_target() override;
  platform::PasteTarget target;
  Failures failures;  // "paste_target"

 private:
  CallLog& log_;
};

// Calls on CLIPBOARD are logged as "clipboard …", on PRIMARY as "primary …".
class FakeClipboard final : public platform::Clipboard {
 public:
  explicit FakeClipboard(CallLog& log) : log_(log) {}
  std::expected<std::optional<std::string>, std::string> get_text(
      platform::Selection which) override;
  std::expected<void, std::string> set_text(std::string_view utf8,
                                            platform::Selection which) override;
  void release(platform::Selection which) override;
  platform::HandOver hand_over() override;
  std::optional<std::string> text;                          // none: no text on the clipboard
  std::optional<std::string> primary;                       // the same for PRIMARY
  platform::HandOver handed = platform::HandOver::NotOurs;  // what hand_over answers
  Failures failures;                                        // "get_text", "set_text"

 private:
  CallLog& log_;
};

// A stream that delivers what the test pushes, on the test's thread.
class FakeCaptureStream final : public platform::CaptureStream {
 public:
  FakeCaptureStream(CallLog& log, platform::StreamCallbacks callbacks)
      : log_(log), callbacks_(std::move(callbacks)) {}
  ~FakeCaptureStream() override;
  std::expected<void, std::string> start() override;
  void finish() override;
  void deliver(const platform::SampleBuffer& samples) { callbacks_.on_samples(samples); }
  void fail(const std::string& error) { callbacks_.on_error(error); }
  bool started = false;

 private:
  CallLog& log_;
  platform::StreamCallbacks callbacks_;
};

class FakeAudioCapture final : public platform::AudioCapture {
 public:
  explicit FakeAudioCapture(CallLog& log) : log_(log) {}
  std::expected<std::vector<platform::CaptureDevice>, std::string> list_devices() override;
  std::expected<std::optional<platform::CaptureDevice>, std::string> default_device() override;
  std::expected<platform::InputConfig, std::string> default_config(
      const platform::CaptureDevice& device) override;
  std::expected<std::unique_ptr<platform::CaptureStream>, std::string> open_stream(
      const platform::CaptureDevice& device, const platform::InputConfig& config,
      platform::StreamCallbacks callbacks) override;

  std::vector<platform::CaptureDevice> devices;
  std::optional<platform::CaptureDevice> default_input;
  platform::InputConfig config{48000, 2, platform::SampleFormat::F32};
  FakeCaptureStream* last_stream = nullptr;  // the stream opened last, while it lives
  Failures failures;  // "list_devices", "default_device", "default_config", "open_stream"

 private:
  CallLog& log_;
};

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  explicit FakeCredentialStore(CallLog& log) : log_(log) {}
  std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account) override;

  std::map<std::pair<std::string, std::string>, platform::Credential> secrets;
  Failures failures;  // "open", "read", "write", "remove"

 private:
  CallLog& log_;
};

class FakeFolders final : public platform::Folders {
 public:
  std::expected<std::filesystem::path, std::string> roaming_app_data() override;
  std::expected<std::filesystem::path, std::string> temporary() override;
  std::expected<std::filesystem::path, std::string> executable() override;
  // Makes `fresh` (with its parents) and answers it; a folder already there is an error.
  std::expected<std::filesystem::path, std::string> new_private_folder() override;
  std::filesystem::path roaming;
  std::filesystem::path temp;
  std::filesystem::path fresh;
  std::filesystem::path program = "/opt/orvane/orvane";
  Failures failures;  // "roaming_app_data", "temporary", "executable", "new_private_folder"
};

class FakeEnvironment final : public platform::Environment {
 public:
  std::optional<std::string> get(std::string_view name) override;
  std::optional<std::string> host_name() override { return host; }
  std::map<std::string, std::string, std::less<>> variables;
  std::optional<std::string> host = "test-host";
};

struct ProcessCall {
  std::string program;
  std::vector<std::string> args;
  platform::EnvironmentVariables environment;
};

class FakeProcesses final : public platform::Processes {
 public:
  explicit FakeProcesses(CallLog& log) : log_(log) {}
  std::expected<platform::ProcessOutput, std::string> run(
      const std::string& program, const std::vector<std::string>& args,
      const platform::EnvironmentVariables& extra_environment) override;
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override;
  std::expected<platform::Signature, std::string> read_signature(
      const std::filesystem::path& file) override;

  std::vector<ProcessCall> calls;
  std::deque<std::expected<platform::ProcessOutput, std::string>> outputs;  // answered in order
  std::map<std::string, platform::Signature> signatures;  // by file path; others fail
  Failures failures;                                      // "start_detached"

 private:
  CallLog& log_;
};

// Keeps thread bodies instead of starting them; a test runs one when it wants to.
class FakeThreads final : public platform::Threads {
 public:
  explicit FakeThreads(CallLog& log) : log_(log) {}
  std::expected<void, std::string> spawn(std::string_view name,
                                         std::move_only_function<void()> body) override;
  void run(const std::string& name);
  Failures failures;  // by thread name

 private:
  CallLog& log_;
  std::map<std::string, std::move_only_function<void()>> bodies_;
};

// A runtime on a clock of its own: tasks run when the test says so, timers when the test moves
// the clock past them. Worker and blocking tasks wait alike for run_ready.
class ManualRuntime final : public platform::Runtime {
 public:
  void spawn(platform::Task task) override;
  void spawn_after(std::chrono::nanoseconds delay, platform::Task task) override;
  void spawn_blocking(platform::Task task) override { spawn(std::move(task)); }

  // Runs every ready task, also those they spawn.
  void run_ready();
  // Moves the clock on by `duration`, running every timer that falls due, in order of deadline.
  void advance(std::chrono::nanoseconds duration);
  std::size_t pending_timers() const { return timers_.size(); }
  // Moves the clock on without running anything: the time a running task takes. Any thread.
  void elapse(std::chrono::nanoseconds duration) { now_ = now_.load() + duration; }
  std::chrono::nanoseconds now() const { return now_.load(); }

 private:
  std::deque<platform::Task> ready_;
  std::multimap<std::chrono::nanoseconds, platform::Task> timers_;
  std::atomic<std::chrono::nanoseconds> now_{std::chrono::nanoseconds(0)};
};

// A platform made of the doubles above, each also reachable by its own type.
struct FakePlatform {
  FakePlatform();

  CallLog log;
  platform::Platform platform;
  FakeEventLoop* event_loop;
  FakeWindowHost* windows;
  FakePageHost* page_host;
  FakeTray* tray;
  FakeSingleInstance* single_instance;
  FakeUrlScheme* url_scheme;
  FakeLaunchAtLogin* launch_at_login;
  FakeUrlOpener* url_opener;
  FakeInputHook* input_hook;
  FakeKeySynthesis* key_synthesis;
  FakeFocusedWindow* focused_window;
  FakeClipboard* clipboard;
  FakeAudioCapture* audio_capture;
  FakeCredentialStore* credential_store;
  FakeFolders* folders;
  FakeEnvironment* environment;
  FakeProcesses* processes;
  FakeThreads* threads;
  ManualRuntime* runtime;
};

}  // namespace orvane::testing
