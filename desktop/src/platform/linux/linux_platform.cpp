// The Linux bundle: GTK 3 and WebKitGTK on X11 for the shell, XDG files for the scheme and
// the login entry, libsecret for the credential store, XInput2, XTest and a selection owner of
// our own for the dictation's keys and clipboard, PulseAudio for the microphone.
#include <memory>

#include "orvane/config/app_context.hpp"
#include "platform/linux/appindicator_tray.hpp"
#include "platform/linux/gio_url_opener.hpp"
#include "platform/linux/gtk_event_loop.hpp"
#include "platform/linux/gtk_window_host.hpp"
#include "platform/linux/libsecret_credential_store.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/posix_threads.hpp"
#include "platform/linux/pulse_audio_capture.hpp"
#include "platform/linux/socket_single_instance.hpp"
#include "platform/linux/webkit_page_host.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_focused_window.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/linux/xdg_launch_at_login.hpp"
#include "platform/linux/xdg_url_scheme.hpp"
#include "platform/linux/xinput2_hook.hpp"
#include "platform/linux/xtest_key_synthesis.hpp"
#include "platform/platform.hpp"
#include "platform/thread_runtime.hpp"

namespace orvane::platform {

// Builds each Linux service and moves them all into one Platform. The environment, folders,
// processes, loop and pages are used by reference by other services, so they are created first as
// local unique_ptrs and passed as references to the constructors that take them. They are moved
// into the Platform last. Moving a unique_ptr moves ownership, not the object, so those references
// stay valid for as long as the Platform holds them.
Platform make_platform(const config::AppContext& context) {
  using namespace linux_backend;
  // The identifier goes to the tray, single instance, URL scheme and login entry; the product name
  // goes only to the URL scheme and login entry.
  const std::string& identifier = context.identity.identifier;
  const std::string& product = context.identity.product_name;

  Platform platform;
  auto environment = std::make_unique<ProcessEnvironment>();
  auto folders = std::make_unique<XdgFolders>(*environment);
  auto processes = std::make_unique<PosixProcesses>();
  auto loop = std::make_unique<GtkEventLoop>();
  // The page host is built on the loop, and the window host gets both the loop and the page host.
  auto pages = std::make_unique<WebKitPageHost>(*loop);

  platform.windows = std::make_unique<GtkWindowHost>(*loop, *pages);
  platform.tray = std::make_unique<AppIndicatorTray>(*loop, *folders, identifier);
  platform.single_instance = std::make_unique<SocketSingleInstance>(*folders, identifier);
  platform.url_scheme = std::make_unique<XdgUrlScheme>(*folders, *processes, identifier, product);
  platform.launch_at_login = std::make_unique<XdgLaunchAtLogin>(*folders, identifier, product);
  platform.url_opener = std::make_unique<GioUrlOpener>();
  platform.input_hook = std::make_unique<XInput2Hook>();
  platform.key_synthesis = std::make_unique<XTestKeySynthesis>();
  platform.focused_window = std::make_unique<X11FocusedWindow>();
  platform.clipboard = std::make_unique<X11Clipboard>();
  platform.audio_capture = std::make_unique<PulseAudioCapture>();
  platform.credential_store = std::make_unique<LibsecretCredentialStore>();
  platform.threads = std::make_unique<PosixThreads>();
  platform.runtime = std::make_unique<ThreadRuntime>();
  // These moves come only after every constructor that takes a reference to these objects has run.
  platform.page_host = std::move(pages);
  platform.event_loop = std::move(loop);
  platform.processes = std::move(processes);
  platform.folders = std::move(folders);
  platform.environment = std::move(environment);
  return platform;
}

}  // namespace orvane::platform
