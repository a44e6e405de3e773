/*
 * In-memory fakes for the platform interfaces. Most of them write one text line per call to a
 * single shared CallLog, so a test can check which calls happened and in what order. Most also
 * consult a Failures set before acting, so a test can make a named operation fail with "<name>
 * failed". FakePlatform builds one of each, gives ownership to its `platform` member and keeps raw
 * pointers for tests. Queued work runs only when a test drives it: the event loop's posted tasks,
 * ManualRuntime's ready tasks and timers, and FakeThreads' bodies, each by name.
 */
#include "support/fake_platform.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvane::testing {

namespace {

// Text for booleans in log lines, so a line reads like "set_focusable main true".
std::string on_off(bool value) {
  return value ? "true" : "false";
}

}  // namespace

// Every access to calls_ holds mutex_, so fakes may log from more than one thread.
void CallLog::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy, so callers read it without holding the lock while others keep adding.
std::vector<std::string> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Filters a copy taken by calls(), so the lock is not held while filtering. For example, prefix
// "open_path" keeps "open_path /x" and drops "open_url ...".
std::vector<std::string> CallLog::matching(std::string_view prefix) const {
  std::vector<std::string> found;
  for (auto& call : calls()) {
    if (call.starts_with(prefix)) found.push_back(call);
  }
  return found;
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// For operation "create" the error reads "create failed".
std::expected<void, std::string> Failures::check(const std::string& operation) const {
  if (fails(operation)) return std::unexpected(operation + " failed");
  return {};
}

// Calls `ready`, then drains posted tasks once, including any they post, and returns the last
// requested exit code, or 0 if none was requested.
int FakeEventLoop::run(std::function<void()> ready) {
  ready();
  run_posted();
  return exit_code_.value_or(0);
}

// Records the code without stopping anything; a later call overwrites an earlier one.
void FakeEventLoop::request_exit(int code) {
  log_.add(fmt::format("exit {}", code));
  exit_code_ = code;
}

void FakeEventLoop::post_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

// The lock is released before each task runs, so a task can post more work without deadlocking.
// Tasks run first in, first out until the queue is empty.
void FakeEventLoop::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
}

// The failure check comes before the lookup, so an injected failure wins even for a label that
// does not exist.
std::expected<FakeWindow*, std::string> FakeWindowHost::find(std::string_view operation,
                                                             std::string_view label) {
  if (auto failed = failures.check(std::string(operation)); !failed) {
    return std::unexpected(failed.error());
  }
  auto found = windows.find(std::string(label));
  if (found == windows.end()) return std::unexpected(fmt::format("no window labelled {}", label));
  return &found->second;
}

// Logs before the failure check, so failed attempts also appear in the log. A label already in use
// is refused, and a new window takes its visibility, focusability, on-top flag and size from the
// definition.
std::expected<void, std::string> FakeWindowHost::create(const config::WindowConfig& definition,
                                                        const config::RgbaImage&) {
  log_.add("create " + definition.label);
  if (auto failed = failures.check("create"); !failed) return failed;
  if (windows.contains(definition.label)) {
    return std::unexpected(fmt::format("a window labelled {} exists already", definition.label));
  }
  windows[definition.label] = FakeWindow{
      .visible = definition.visible,
      .focusable = definition.focusable,
      .always_on_top = definition.always_on_top,
      .outer_size = {static_cast<std::uint32_t>(definition.size.width),
                     static_cast<std::uint32_t>(definition.size.height)},
  };
  return {};
}

// Shared path of the simple window actions. The call is logged even when the lookup fails, and
// `change` runs only on a found window.
template <class F>
std::expected<void, std::string> FakeWindowHost::act(std::string_view operation,
                                                     std::string_view label, F change) {
  auto window = find(operation, label);
  log_.add(fmt::format("{} {}", operation, label));
  if (!window) return std::unexpected(window.error());
  change(**window);
  return {};
}

std::expected<void, std::string> FakeWindowHost::show(std::string_view label) {
  return act("show", label, [](FakeWindow& w) { w.visible = true; });
}

std::expected<void, std::string> FakeWindowHost::hide(std::string_view label) {
  return act("hide", label, [](FakeWindow& w) { w.visible = false; });
}

std::expected<void, std::string> FakeWindowHost::focus(std::string_view label) {
  return act("focus", label, [](FakeWindow&) {});
}

std::expected<void, std::string> FakeWindowHost::unminimize(std::string_view label) {
  return act("unminimize", label, [](FakeWindow&) {});
}

std::expected<void, std::string> FakeWindowHost::center(std::string_view label) {
  return act("center", label, [](FakeWindow&) {});
}

// Like act(), but the log line also carries the new value.
std::expected<void, std::string> FakeWindowHost::set_focusable(std::string_view label,
                                                               bool focusable) {
  auto window = find("set_focusable", label);
  log_.add(fmt::format("set_focusable {} {}", label, on_off(focusable)));
  if (!window) return std::unexpected(window.error());
  (*window)->focusable = focusable;
  return {};
}

std::expected<void, std::string> FakeWindowHost::set_ignore_mouse(std::string_view label,
                                                                  bool ignore) {
  auto window = find("set_ignore_mouse", label);
  log_.add(fmt::format("set_ignore_mouse {} {}", label, on_off(ignore)));
  if (!window) return std::unexpected(window.error());
  (*window)->ignore_mouse = ignore;
  return {};
}

std::expected<void, std::string> FakeWindowHost::set_always_on_top(std::string_view label,
                                                                   bool on_top) {
  auto window = find("set_always_on_top", label);
  log_.add(fmt::format("set_always_on_top {} {}", label, on_off(on_top)));
  if (!window) return std::unexpected(window.error());
  (*window)->always_on_top = on_top;
  return {};
}

std::expected<void, std::string> FakeWindowHost::set_size(std::string_view label,
                                                          platform::PhysicalSize size) {
  auto window = find("set_size", label);
  log_.add(fmt::format("set_size {} {}x{}", label, size.width, size.height));
  if (!window) return std::unexpected(window.error());
  (*window)->outer_size = size;
  return {};
}

std::expected<void, std::string> FakeWindowHost::set_position(std::string_view label,
                                                              platform::PhysicalPosition position) {
  auto window = find("set_position", label);
  log_.add(fmt::format("set_position {} {},{}", label, position.x, position.y));
  if (!window) return std::unexpected(window.error());
  (*window)->position = position;
  return {};
}

// Queries are not logged, only checked for injected failures.
std::expected<platform::PhysicalSize, std::string> FakeWindowHost::outer_size(
    std::string_view label) {
  auto window = find("outer_size", label);
  if (!window) return std::unexpected(window.error());
  return (*window)->outer_size;
}

std::expected<std::optional<platform::Monitor>, std::string> FakeWindowHost::current_monitor(
    std::string_view label) {
  auto window = find("current_monitor", label);
  if (!window) return std::unexpected(window.error());
  return (*window)->monitor;
}

// Rectangles are half-open. A monitor at x 0 with width 1920 holds x 0 up to 1919.99 but not 1920,
// so a point on a shared edge belongs to the monitor to its right. The first match in `monitors`
// order wins, and no match is an empty optional, not an error.
std::expected<std::optional<platform::Monitor>, std::string> FakeWindowHost::monitor_from_point(
    double x, double y) {
  if (auto failed = failures.check("monitor_from_point"); !failed) {
    return std::unexpected(failed.error());
  }
  for (const auto& monitor : monitors) {
    const auto& area = monitor.area;
    if (x >= area.position.x && x < area.position.x + static_cast<double>(area.size.width) &&
        y >= area.position.y && y < area.position.y + static_cast<double>(area.size.height)) {
      return monitor;
    }
  }
  return std::optional<platform::Monitor>();
}

std::expected<std::optional<platform::Monitor>, std::string> FakeWindowHost::primary_monitor() {
  if (auto failed = failures.check("primary_monitor"); !failed) {
    return std::unexpected(failed.error());
  }
  return primary;
}

std::expected<platform::CursorPosition, std::string> FakeWindowHost::cursor_position() {
  if (auto failed = failures.check("cursor_position"); !failed) {
    return std::unexpected(failed.error());
  }
  return cursor;
}

// The close handler, if any, can veto the close. Without a handler the window is always erased;
// erasing an unknown label does nothing. Returns whether the window was closed.
bool FakeWindowHost::request_close(const std::string& label) {
  log_.add("close requested " + label);
  const bool prevented =
      handler_ &&
      handler_(label, platform::WindowEvent{platform::WindowEvent::Kind::CloseRequested})
          .prevent_close;
  if (!prevented) windows.erase(label);
  return !prevented;
}

// Logged before the failure check; with an injected failure nothing is stored.
std::expected<void, std::string> FakePageHost::deliver(std::string_view label,
                                                       std::string_view event,
                                                       std::string_view payload_json) {
  log_.add(fmt::format("emit {} {} {}", label, event, payload_json));
  if (auto failed = failures.check("emit"); !failed) return failed;
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(label), std::string(event), std::string(payload_json)});
  return {};
}

// Returns a copy under the lock, as CallLog::calls() does.
std::vector<Emitted> FakePageHost::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

// Order: log, failure check, duplicate id, then image check. The handler is stored before the
// icon, and the id is copied first because `options` is moved into the map.
std::expected<void, std::string> FakeTray::create(platform::TrayIconOptions options,
                                                  platform::TrayMenuHandler handler) {
  log_.add("tray create " + options.id);
  if (auto failed = failures.check("create"); !failed) return failed;
  if (icons.contains(options.id)) {
    return std::unexpected(fmt::format("a tray icon {} exists already", options.id));
  }
  if (auto whole = platform::check_tray_image(options.icon); !whole) return whole;
  handlers_[options.id] = std::move(handler);
  const std::string id = options.id;
  icons[id] = std::move(options);
  return {};
}

std::expected<void, std::string> FakeTray::set_menu(std::string_view id, platform::Menu menu) {
  log_.add(fmt::format("tray set_menu {}", id));
  if (auto failed = failures.check("set_menu"); !failed) return failed;
  auto found = icons.find(std::string(id));
  if (found == icons.end()) return std::unexpected(fmt::format("no tray icon {}", id));
  found->second.menu = std::move(menu);
  return {};
}

// at() throws std::out_of_range for an id that was never created.
void FakeTray::choose(const std::string& id, const std::string& item) {
  handlers_.at(id)(item);
}

// Keeps the second-start callback for a test to call later, and returns the preset role.
std::expected<platform::SingleInstance::Role, std::string> FakeSingleInstance::claim(
    const platform::Invocation& self, std::function<void(platform::Invocation)> on_second_start) {
  log_.add(fmt::format("claim {}", fmt::join(self.args, " ")));
  if (auto failed = failures.check("claim"); !failed) return std::unexpected(failed.error());
  on_second_start_ = std::move(on_second_start);
  return role;
}

std::expected<void, std::string> FakeUrlScheme::register_schemes(
    const std::vector<std::string>& schemes) {
  log_.add(fmt::format("register_schemes {}", fmt::join(schemes, " ")));
  return failures.check("register_schemes");
}

std::expected<void, std::string> FakeLaunchAtLogin::enable() {
  log_.add("launch_at_login enable");
  if (auto failed = failures.check("enable"); !failed) return failed;
  enabled = true;
  return {};
}

std::expected<void, std::string> FakeLaunchAtLogin::disable() {
  log_.add("launch_at_login disable");
  if (auto failed = failures.check("disable"); !failed) return failed;
  enabled = false;
  return {};
}

std::expected<void, std::string> FakeUrlOpener::open_url(std::string_view url) {
  log_.add(fmt::format("open_url {}", url));
  return failures.check("open_url");
}

std::expected<void, std::string> FakeUrlOpener::open_path(const std::filesystem::path& path) {
  log_.add(fmt::format("open_path {}", path.string()));
  return failures.check("open_path");
}

// Delivers every preset event synchronously, in order, then returns the preset result.
std::expected<void, std::string> FakeInputHook::run(
    std::function<void(const platform::InputEvent&)> callback) {
  log_.add("input_hook run");
  for (const auto& event : events) callback(event);
  return result;
}

namespace {

// A session that appends every key event to the shared `sent` list, calling the before_send
// observer first. It tracks keys still held down, and its destructor releases them in reverse
// press order, logged with "(dropped)".
class FakeKeySynthesisSession final : public platform::KeySynthesisSession {
 public:
  FakeKeySynthesisSession(CallLog& log, const Failures& failures,
                          std::vector<platform::KeyEvent>& sent,
                          platform::SentKeyObserver before_send)
      : log_(log), failures_(failures), sent_(sent), before_send_(std::move(before_send)) {}
  ~FakeKeySynthesisSession() override {
    for (auto key = down_.rbegin(); key != down_.rend(); ++key) {
      log_.add(fmt::format("release {} (dropped)", name(*key)));
      sending(Up, key_of(*key));
    }
  }
  // The key-down is sent before the failure check, so a failing press still appears in `sent` but
  // is not tracked as held.
  std::expected<void, std::string> press(platform::SynthKey key) override {
    log_.add(fmt::format("press {}", name(key)));
    sending(Down, key_of(key));
    if (auto failed = failures_.check("press"); !failed) return failed;
    down_.push_back(key);
    return {};
  }
  // std::erase removes every held copy of the key, so one release covers repeated presses.
  std::expected<void, std::string> release(platform::SynthKey key) override {
    log_.add(fmt::format("release {}", name(key)));
    sending(Up, key_of(key));
    if (auto failed = failures_.check("release"); !failed) return failed;
    std::erase(down_, key);
    return {};
  }
  std::expected<void, std::string> click(platform::SynthKey key) override {
    log_.add(fmt::format("click {}", name(key)));
    return click_key(key_of(key));
  }
  // Only 'v' maps to KeyV; any other character becomes Key::other. The log shows the character's
  // low byte only.
  std::expected<void, std::string> click_character(char32_t character) override {
    log_.add(fmt::format("click {}", static_cast<char>(character)));
    return click_key(character == U'v' ? Key(KeyId::KeyV) : Key::other(character));
  }

 private:
  static constexpr auto Down = platform::KeyEvent::Action::Down;
  static constexpr auto Up = platform::KeyEvent::Action::Up;

  static std::string_view name(platform::SynthKey key) {
    switch (key) {
      case platform::SynthKey::Control:
        return "Control";
      case platform::SynthKey::Shift:
        return "Shift";
      case platform::SynthKey::Insert:
        return "Insert";
    }
    // Reached only for values outside the enum's listed keys.
    return "?";
  }
  // As the X backend's keys reach the hook.
  static Key key_of(platform::SynthKey key) {
    switch (key) {
      case platform::SynthKey::Control:
        return KeyId::ControlLeft;
      case platform::SynthKey::Shift:
        return KeyId::ShiftLeft;
      case platform::SynthKey::Insert:
        return KeyId::Insert;
    }
    return {};
  }
  void sending(platform::KeyEvent::Action action, Key key) {
    if (before_send_) before_send_(platform::KeyEvent{action, key});
    sent_.push_back(platform::KeyEvent{action, key});
  }
  // A failed click sent its key-down only.
  std::expected<void, std::string> click_key(Key key) {
    sending(Down, key);
    if (auto failed = failures_.check("click"); !failed) return failed;
    sending(Up, key);
    return {};
  }

  CallLog& log_;
  const Failures& failures_;
  std::vector<platform::KeyEvent>& sent_;
  platform::SentKeyObserver before_send_;
  std::vector<platform::SynthKey> down_;
};

// An entry bound to one (service, account) key of the store's `secrets` map. It reads and writes
// that map directly and shares the store's failures, so a test sees its writes at once.
class FakeCredentialEntry final : public platform::CredentialEntry {
 public:
  FakeCredentialEntry(FakeCredentialStore& store, CallLog& log, std::string service,
                      std::string account)
      : store_(store), log_(log), key_(std::move(service), std::move(account)) {}

  std::expected<std::optional<platform::Credential>, std::string> read() override {
    log_.add("credential read");
    if (auto failed = store_.failures.check("read"); !failed) {
      return std::unexpected(failed.error());
    }
    auto found = store_.secrets.find(key_);
    // A missing key is an empty optional, not an error.
    if (found == store_.secrets.end()) return std::optional<platform::Credential>();
    return std::optional<platform::Credential>(found->second);
  }
  std::expected<void, std::string> write(const platform::Credential& credential) override {
    log_.add("credential write");
    if (auto failed = store_.failures.check("write"); !failed) return failed;
    store_.secrets[key_] = credential;
    return {};
  }
  std::expected<void, std::string> remove() override {
    log_.add("credential remove");
    if (auto failed = store_.failures.check("remove"); !failed) return failed;
    store_.secrets.erase(key_);
    return {};
  }

 private:
  FakeCredentialStore& store_;
  CallLog& log_;
  std::pair<std::string, std::string> key_;
};

}  // namespace

// The session holds references to this object's `sent` list and failures, so it must not outlive
// this FakeKeySynthesis.
std::expected<std::unique_ptr<platform::KeySynthesisSession>, std::string>
FakeKeySynthesis::open_session(platform::SentKeyObserver before_send) {
  log_.add("key_synthesis create");
  if (auto failed = failures.check("create"); !failed) return std::unexpected(failed.error());
  return std::make_unique<FakeKeySynthesisSession>(log_, failures, sent, std::move(before_send));
}

std::expected<platform::PasteTarget, std::string> FakeFocusedWindow::paste_target() {
  log_.add("focused_window paste_target");
  if (auto failed = failures.check("paste_target"); !failed) {
    return std::unexpected(failed.error());
  }
  return target;
}

namespace {

std::string_view selection_name(platform::Selection which) {
  return which == platform::Selection::Clipboard ? "clipboard" : "primary";
}

}  // namespace

// `which` selects between the `text` field (clipboard) and the `primary` field (primary
// selection).
std::expected<std::optional<std::string>, std::string> FakeClipboard::get_text(
    platform::Selection which) {
  log_.add(fmt::format("{} get_text", selection_name(which)));
  if (auto failed = failures.check("get_text"); !failed) return std::unexpected(failed.error());
  return which == platform::Selection::Clipboard ? text : primary;
}

std::expected<void, std::string> FakeClipboard::set_text(std::string_view utf8,
                                                         platform::Selection which) {
  log_.add(fmt::format("{} set_text {}", selection_name(which), utf8));
  if (auto failed = failures.check("set_text"); !failed) return failed;
  (which == platform::Selection::Clipboard ? text : primary) = std::string(utf8);
  return {};
}

// Clearing has no failure check, so it always succeeds.
void FakeClipboard::release(platform::Selection which) {
  log_.add(fmt::format("{} release", selection_name(which)));
  (which == platform::Selection::Clipboard ? text : primary).reset();
}

platform::HandOver FakeClipboard::hand_over() {
  log_.add("clipboard hand_over");
  return handed;
}

FakeCaptureStream::~FakeCaptureStream() {
  log_.add("stream released");
}

std::expected<void, std::string> FakeCaptureStream::start() {
  log_.add("stream start");
  started = true;
  return {};
}

void FakeCaptureStream::finish() {
  log_.add("stream finish");
}

std::expected<std::vector<platform::CaptureDevice>, std::string> FakeAudioCapture::list_devices() {
  if (auto failed = failures.check("list_devices"); !failed) return std::unexpected(failed.error());
  return devices;
}

std::expected<std::optional<platform::CaptureDevice>, std::string>
FakeAudioCapture::default_device() {
  if (auto failed = failures.check("default_device"); !failed) {
    return std::unexpected(failed.error());
  }
  return default_input;
}

std::expected<platform::InputConfig, std::string> FakeAudioCapture::default_config(
    const platform::CaptureDevice&) {
  if (auto failed = failures.check("default_config"); !failed) {
    return std::unexpected(failed.error());
  }
  return config;
}

std::expected<std::unique_ptr<platform::CaptureStream>, std::string> FakeAudioCapture::open_stream(
    const platform::CaptureDevice& device, const platform::InputConfig& stream_config,
    platform::StreamCallbacks callbacks) {
  log_.add(fmt::format("open_stream {} {} Hz {} channels {}", device.id, stream_config.sample_rate,
                       stream_config.channels, platform::sample_format_name(stream_config.format)));
  if (auto failed = failures.check("open_stream"); !failed) return std::unexpected(failed.error());
  // `last_stream` does not own the stream. It stays valid only while the caller holds the stream,
  // whose destructor logs "stream released".
  auto stream = std::make_unique<FakeCaptureStream>(log_, std::move(callbacks));
  last_stream = stream.get();
  return stream;
}

std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> FakeCredentialStore::open(
    std::string_view service, std::string_view account) {
  log_.add(fmt::format("credential open {} {}", service, account));
  if (auto failed = failures.check("open"); !failed) return std::unexpected(failed.error());
  return std::make_unique<FakeCredentialEntry>(*this, log_, std::string(service),
                                               std::string(account));
}

std::expected<std::filesystem::path, std::string> FakeFolders::roaming_app_data() {
  if (auto failed = failures.check("roaming_app_data"); !failed) {
    return std::unexpected(failed.error());
  }
  return roaming;
}

std::expected<std::filesystem::path, std::string> FakeFolders::temporary() {
  if (auto failed = failures.check("temporary"); !failed) return std::unexpected(failed.error());
  return temp;
}

// create_directories returns false when `fresh` already exists, so a second call fails with
// "<path> exists already" unless the folder was removed in between.
std::expected<std::filesystem::path, std::string> FakeFolders::new_private_folder() {
  if (auto failed = failures.check("new_private_folder"); !failed) {
    return std::unexpected(failed.error());
  }
  std::error_code error;
  if (!std::filesystem::create_directories(fresh, error)) {
    return std::unexpected(error ? error.message() : fresh.string() + " exists already");
  }
  return fresh;
}

std::expected<std::filesystem::path, std::string> FakeFolders::executable() {
  if (auto failed = failures.check("executable"); !failed) return std::unexpected(failed.error());
  return program;
}

std::optional<std::string> FakeEnvironment::get(std::string_view name) {
  auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

// Never fails: it records the call and returns queued outputs in order. Once the queue is empty it
// answers a default ProcessOutput.
std::expected<platform::ProcessOutput, std::string> FakeProcesses::run(
    const std::string& program, const std::vector<std::string>& args,
    const platform::EnvironmentVariables& extra_environment) {
  log_.add(fmt::format("run {} {}", program, fmt::join(args, " ")));
  calls.push_back({program, args, extra_environment});
  if (outputs.empty()) return platform::ProcessOutput{};
  auto output = std::move(outputs.front());
  outputs.pop_front();
  return output;
}

std::expected<void, std::string> FakeProcesses::start_detached(
    const std::filesystem::path& program, const std::vector<std::string>& args) {
  log_.add(fmt::format("start_detached {} {}", program.string(), fmt::join(args, " ")));
  return failures.check("start_detached");
}

// Signatures are keyed by the exact path string, so a relative and an absolute path to the same
// file do not match.
std::expected<platform::Signature, std::string> FakeProcesses::read_signature(
    const std::filesystem::path& file) {
  log_.add("read_signature " + file.string());
  auto found = signatures.find(file.string());
  if (found == signatures.end()) return std::unexpected("no signature for " + file.string());
  return found->second;
}

// Failures are keyed by the thread's name. A body spawned under a name already stored replaces the
// earlier one.
std::expected<void, std::string> FakeThreads::spawn(std::string_view name,
                                                    std::move_only_function<void()> body) {
  log_.add(fmt::format("spawn {}", name));
  if (auto failed = failures.check(std::string(name)); !failed) return failed;
  bodies_[std::string(name)] = std::move(body);
  return {};
}

// The body is moved out and erased before it runs, so it can spawn another body under the same
// name. at() throws for a name that was never spawned.
void FakeThreads::run(const std::string& name) {
  auto body = std::move(bodies_.at(name));
  bodies_.erase(name);
  body();
}

// Queues the task only; it runs at the next run_ready() or advance().
void ManualRuntime::spawn(platform::Task task) {
  ready_.push_back(std::move(task));
}

// Negative delays are clamped to zero, so such a task is due at the current time.
void ManualRuntime::spawn_after(std::chrono::nanoseconds delay, platform::Task task) {
  timers_.emplace(now_.load() + std::max(delay, std::chrono::nanoseconds::zero()), std::move(task));
}

void ManualRuntime::run_ready() {
  while (!ready_.empty()) {
    platform::Task task = std::move(ready_.front());
    ready_.pop_front();
    task();
  }
}

// Runs ready tasks, then each timer due by `until` in key order, with ready tasks after each.
// Timers added along the way that fall due by `until` run in the same call. For example, from now
// 0 with timers at 5 and 20, advance(10) runs the first with now at 5, leaves the second, and ends
// with now at 10.
void ManualRuntime::advance(std::chrono::nanoseconds duration) {
  const auto until = now_.load() + duration;
  run_ready();
  while (!timers_.empty() && timers_.begin()->first <= until) {
    auto node = timers_.extract(timers_.begin());
    // A task that took time (elapse) may have carried the clock past this deadline already.
    now_ = std::max(now_.load(), node.key());
    node.mapped()();
    run_ready();
  }
  // max() keeps the clock from going back when a task moved it past `until`.
  now_ = std::max(now_.load(), until);
}

// `make` stores the raw pointer and returns the owning pointer to `platform`. Each raw pointer is
// valid only while the `platform` member still holds that same object.
FakePlatform::FakePlatform() {
  auto make = []<class T>(std::unique_ptr<T> fake, T*& raw) {
    raw = fake.get();
    return fake;
  };
  platform.event_loop = make(std::make_unique<FakeEventLoop>(log), event_loop);
  platform.windows = make(std::make_unique<FakeWindowHost>(log), windows);
  platform.page_host = make(std::make_unique<FakePageHost>(log), page_host);
  platform.tray = make(std::make_unique<FakeTray>(log), tray);
  platform.single_instance = make(std::make_unique<FakeSingleInstance>(log), single_instance);
  platform.url_scheme = make(std::make_unique<FakeUrlScheme>(log), url_scheme);
  platform.launch_at_login = make(std::make_unique<FakeLaunchAtLogin>(log), launch_at_login);
  platform.url_opener = make(std::make_unique<FakeUrlOpener>(log), url_opener);
  platform.input_hook = make(std::make_unique<FakeInputHook>(log), input_hook);
  platform.key_synthesis = make(std::make_unique<FakeKeySynthesis>(log), key_synthesis);
  platform.focused_window = make(std::make_unique<FakeFocusedWindow>(log), focused_window);
  platform.clipboard = make(std::make_unique<FakeClipboard>(log), clipboard);
  platform.audio_capture = make(std::make_unique<FakeAudioCapture>(log), audio_capture);
  platform.credential_store = make(std::make_unique<FakeCredentialStore>(log), credential_store);
  platform.folders = make(std::make_unique<FakeFolders>(), folders);
  platform.environment = make(std::make_unique<FakeEnvironment>(), environment);
  platform.processes = make(std::make_unique<FakeProcesses>(log), processes);
  platform.threads = make(std::make_unique<FakeThreads>(log), threads);
  platform.runtime = make(std::make_unique<ManualRuntime>(), runtime);
}

}  // namespace orvane::testing
