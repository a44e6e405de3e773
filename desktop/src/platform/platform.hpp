// Every facility of the operating system the program uses, handed to it at start-up. A facility
// without a backend on this system is empty; the code that needs it says so.
#pragma once

#include <memory>

#include "platform/audio_capture.hpp"
#include "platform/clipboard.hpp"
#include "platform/credential_store.hpp"
#include "platform/event_loop.hpp"
#include "platform/focused_window.hpp"
#include "platform/folders.hpp"
#include "platform/input_hook.hpp"
#include "platform/key_synthesis.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/page_host.hpp"
#include "platform/processes.hpp"
#include "platform/runtime.hpp"
#include "platform/single_instance.hpp"
#include "platform/threads.hpp"
#include "platform/tray.hpp"
#include "platform/url_opener.hpp"
#include "platform/url_scheme.hpp"
#include "platform/window_host.hpp"

namespace orvane::config {
struct AppContext;
}

namespace orvane::platform {

// The shell's own facilities are always there; input_hook, key_synthesis, focused_window,
// clipboard and audio_capture are empty on a system without their backend.
struct Platform {
  std::unique_ptr<EventLoop> event_loop;
  std::unique_ptr<WindowHost> windows;
  std::unique_ptr<PageHost> page_host;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<SingleInstance> single_instance;
  std::unique_ptr<UrlScheme> url_scheme;
  std::unique_ptr<LaunchAtLogin> launch_at_login;
  std::unique_ptr<UrlOpener> url_opener;
  std::unique_ptr<InputHook> input_hook;
  std::unique_ptr<KeySynthesis> key_synthesis;
  std::unique_ptr<FocusedWindow> focused_window;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<AudioCapture> audio_capture;
  std::unique_ptr<CredentialStore> credential_store;
  std::unique_ptr<Folders> folders;
  std::unique_ptr<Environment> environment;
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Threads> threads;
  std::unique_ptr<Runtime> runtime;
};

// The backends of the system this program was built for, created but not started: nothing
// connects to the display before `event_loop->init()`.
Platform make_platform(const config::AppContext& context);

}  // namespace orvane::platform
