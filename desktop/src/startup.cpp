/*
 * Takes the process from its start to its exit. The configuration is built on a large-stack
 * thread, pages, commands and window events are wired into the platform, and the single instance
 * is claimed. Then the event loop runs: its first callback creates the windows and calls
 * setup_app, which loads the settings and token, hands the shared state to App, makes the tray,
 * adjusts the windows, registers the schemes and starts the hook, dictation and updater work. When
 * the loop returns, shut_down settles the paste and the clipboard and closes the history database,
 * and end_process exits.
 */
#include "startup.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/app.hpp"
#include "app/state.hpp"
#include "auth/deep_link.hpp"
#include "auth/token.hpp"
#include "commands/dispatch.hpp"
#include "controller/dictation.hpp"
#include "hotkey/hook_thread.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/log.hpp"
#include "png.hpp"
#include "shell/settings_window.hpp"
#include "shell/tray_menu.hpp"
#include "updater/check.hpp"

namespace orvane {

namespace {

// Threads, tasks and the state simply stop (after shut_down, where the loop ran).
[[noreturn]] void end_process(int code) {
  // _Exit skips atexit handlers and static destructors, so the log sinks and stdio are flushed by
  // hand; without this, buffered output would be lost.
  log::sinks()->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fail_build(std::string_view error) {
  fmt::print(stderr, "error while building Orvane: {}\n", error);
  end_process(1);
}

void init_logging() {
  const char* filter = std::getenv("ORVANE_LOG");
  // An unset ORVANE_LOG and an empty one both fall back to the "info" filter.
  log::apply_filter(filter != nullptr && *filter != '\0' ? filter : "info");
}

std::expected<std::filesystem::path, std::string> app_folder(const App& app) {
  auto base = app.platform().folders->roaming_app_data();
  if (!base) {
    return std::unexpected(
        fmt::format("could not resolve the application folder: {}", base.error()));
  }
  // The folder is the roaming app-data base joined with the app's identifier; this only computes
  // the path and does not create it.
  return *base / app.context().identity.identifier;
}

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload keeps a permission or I/O problem from throwing. Any error counts as
  // unreadable, which makes this start count as a first run.
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

std::optional<platform::Credential> read_token(const App& app) {
  const auto logger = log::get("orvane_lib::auth");
  // A failure to open the keychain entry or to read it is logged as a warning and gives no token,
  // so start-up goes on without one.
  auto entry = state::open_token_entry(app);
  if (!entry) {
    logger->warn("could not read token from keychain: {}", entry.error());
    return std::nullopt;
  }
  auto token = (*entry)->read();
  if (!token) {
    logger->warn("could not read token from keychain: {}", token.error());
    return std::nullopt;
  }
  return *token;
}

platform::Invocation own_invocation(int argc, char** argv) {
  platform::Invocation invocation;
  // Every argv entry is kept, the program path included, because deep_link_in_args expects args[0]
  // to be the path and args[1] the URL.
  for (int i = 0; i < argc; ++i) invocation.args.emplace_back(argv[i]);
  std::error_code error;
  // When the current directory cannot be read, the error is swallowed and the working directory is
  // left empty.
  invocation.working_directory = std::filesystem::current_path(error).string();
  return invocation;
}

}  // namespace

void shut_down(App& app) {
  const auto logger = log::get("orvane_lib");
  // The state may be null when shut_down runs before setup_app has managed it, for instance after
  // a window failed to create. Each step that uses the state is then skipped.
  state::AppState* state = app.try_state();
  // A paste in its wait still has the transcript on the clipboard: the user's text is put back
  // before the manager takes what we hold.
  if (state != nullptr && !state->paste_turns.close(PASTE_END_WAIT)) {
    logger->warn("a paste did not end in time: the clipboard may hold its transcript");
  }
  // The result of hand_over only chooses the log level and the message; none of the cases stops
  // the shut-down.
  if (platform::Clipboard* clipboard = app.platform().clipboard.get()) {
    switch (clipboard->hand_over()) {
      case platform::HandOver::NotOurs:
        break;
      case platform::HandOver::Kept:
        logger->info("the clipboard manager keeps the clipboard's text");
        break;
      case platform::HandOver::NoManager:
        logger->info("no clipboard manager runs: the clipboard's text ends with the program");
        break;
      case platform::HandOver::Refused:
        logger->warn("the clipboard manager refused the clipboard's text");
        break;
      case platform::HandOver::NoAnswer:
        logger->warn("the clipboard manager did not answer: the clipboard's text ends here");
        break;
    }
  }
  if (state != nullptr) state->history_db.close();
}

std::optional<platform::PhysicalSize> fitted_size(platform::PhysicalSize outer,
                                                  platform::PhysicalSize work_area) {
  // Widening to 64 bits keeps the multiplication by 9 from overflowing. A 1920×1080 work area
  // gives limits of 1728×972.
  const std::uint32_t limit_width =
      static_cast<std::uint32_t>(std::uint64_t{work_area.width} * 9 / 10);
  const std::uint32_t limit_height =
      static_cast<std::uint32_t>(std::uint64_t{work_area.height} * 9 / 10);
  // Each side is clamped on its own, so the aspect ratio is not kept: a 1600×1200 window on that
  // work area becomes 1600×972.
  if (outer.width <= limit_width && outer.height <= limit_height) return std::nullopt;
  return platform::PhysicalSize{std::min(outer.width, limit_width),
                                std::min(outer.height, limit_height)};
}

void fit_settings_window(platform::WindowHost& windows, std::string_view label) {
  const auto monitor = windows.current_monitor(label);
  const auto outer = windows.outer_size(label);
  // A window on no monitor (an empty optional) is treated the same as a failed query.
  if (!monitor || !*monitor || !outer) return;
  const auto size = fitted_size(*outer, (*monitor)->work_area.size);
  // A window that already fits keeps both its size and its position; only a window that was shrunk
  // is centred in its work area afterwards.
  if (!size) return;
  (void)windows.set_size(label, *size);
  (void)windows.center(label);
}

void configure_shell(App& app) {
  platform::Platform& platform = app.platform();
  // This runs before the single-instance claim and the event loop start, so the page source and
  // both handlers are set before any window is created. The lambdas hold app by reference, which
  // stays valid because run never returns.
  platform.page_host->set_page_source(page_source(app.context()));
  platform.page_host->set_command_handler(
      [&app](platform::CommandCall& call) { return commands::dispatch_command(app, call); });
  platform.windows->set_event_handler(
      [&app](std::string_view label, const platform::WindowEvent& event) {
        return shell::hide_settings_on_close(*app.platform().windows, label, event);
      });
}

std::function<void(platform::Invocation)> second_start_handler(App& app) {
  // The invocation is moved into the task posted to the main thread, so it outlives the guard's
  // call. Window calls and deep-link delivery then happen on the main thread.
  return [&app](platform::Invocation second) {
    app.platform().event_loop->post_main(
        [&app, second = std::move(second)] { shell::on_second_instance(app, second); });
  };
}

platform::PageSource page_source(const config::AppContext& context) {
  // The context is captured by reference, so it must outlive the page host; run keeps it alive
  // until the process ends.
  return [&context](std::string_view path) -> std::optional<platform::PageFile> {
    auto served = context.pages.get_file(path);
    if (!served) return std::nullopt;
    platform::PageFile file{.bytes = std::move(served->content),
                            .content_type = std::string(served->content_type)};
    // Only HTML entries get a content-security-policy, looked up by the served entry's key; other
    // content types are returned without one.
    if (served->is_html()) file.content_security_policy = context.served_policy(served->key);
    return file;
  };
}

std::expected<void, std::string> setup_app(App& app) {
  platform::Platform& platform = app.platform();

  auto folder = app_folder(app);
  if (!folder) return std::unexpected(folder.error());
  auto settings_path = *folder / "settings.json";
  // First run is judged before the settings are loaded: a settings file that does not exist, or
  // whose status cannot be read, makes set-up end by showing the settings window.
  const bool first_run = !metadata_readable(settings_path);
  auto [settings, fell_back] = load_settings(settings_path);
  auto history_path = *folder / "history.sqlite";

  std::optional<platform::Credential> token = read_token(app);
  // Only a start that read the user's own settings knows which service the token came from.
  if (token && !fell_back) token = auth::bind_token(app, std::move(*token), settings.api_base_url);

  // From here on, app.state() is valid. Everything after this reads the shared state (the tray
  // menu, the threads, the updater), so this step must come first.
  app.manage(std::make_unique<state::AppState>(std::move(settings_path), std::move(history_path),
                                               std::move(settings), std::move(token)));
  state::AppState& state = app.state();

  auto icon = decode_png(config::tray_icon_png());
  if (!icon)
    return std::unexpected(fmt::format("could not decode the tray icon: {}", icon.error()));
  auto menu = shell::build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  // The menu-event callback holds app by reference and passes each clicked item id to
  // on_tray_menu_event.
  auto tray = platform.tray->create(
      {.id = std::string(shell::TRAY_ID),
       .icon = std::move(*icon),
       .tooltip = "Orvane",
       .menu = *menu},
      [&app](std::string_view item) { shell::on_tray_menu_event(app, item); });
  if (!tray)
    return std::unexpected(fmt::format("could not create the tray icon: {}", tray.error()));

  // The pill is made non-focusable and click-through, so it neither takes focus nor catches
  // clicks; a failure of either call is ignored.
  if (platform.windows->exists(config::PILL_WINDOW)) {
    (void)platform.windows->set_focusable(config::PILL_WINDOW, false);
    (void)platform.windows->set_ignore_mouse(config::PILL_WINDOW, true);
  }
  if (platform.windows->exists(config::SETTINGS_WINDOW)) {
    fit_settings_window(*platform.windows, config::SETTINGS_WINDOW);
  }

  // It may start a program of the system's: on the blocking pool, so the shortcut and the pages
  // need not wait for it.
  platform.runtime->spawn_blocking([&app] {
    if (auto registered =
            app.platform().url_scheme->register_schemes(app.context().url_schemes.desktop_schemes);
        !registered) {
      log::get("orvane_lib")->warn("could not register deep link scheme: {}", registered.error());
    }
  });
  app.set_deep_link_handler(
      [&app](const std::vector<std::string>& urls) { auth::handle_deep_link(app, urls); });

  // The sender is stored in the state and also copied into the hook thread, while the receiver
  // goes only to the dictation thread, so both senders feed one consumer.
  auto [sender, receiver] = make_channel<controller::ControllerMessage>();
  state.dictation_sender.set(sender);

  if (auto spawned = platform.threads->spawn(
          "keyboard-hook",
          [sender, hotkey = state.hotkey_state, paused = state.hotkey_paused, &app]() mutable {
            hotkey::keyboard_hook_thread(std::move(sender), std::move(hotkey), std::move(paused),
                                         app.platform().input_hook.get());
          });
      !spawned) {
    // A failed thread spawn goes to broken_invariant rather than being returned as a set-up error.
    broken_invariant(fmt::format("spawn keyboard hook thread: {}", spawned.error()));
  }
  if (auto spawned = platform.threads->spawn("dictation",
                                             [receiver = std::move(receiver), &app]() mutable {
                                               controller::dictation_thread(std::move(receiver),
                                                                            app);
                                             });
      !spawned) {
    broken_invariant(fmt::format("spawn dictation thread: {}", spawned.error()));
  }

  // The tray exists by now, so the announcer's menu rebuild has an icon to update when the first
  // status arrives.
  updater::spawn_updater(app, shell::update_announcer(app));

  // Only a first run opens the settings window here; on later starts it stays as create left it.
  if (first_run) shell::show_settings_window(*app.platform().windows);
  return {};
}

void run(int argc, char** argv) {
  init_logging();

  // Everything below lives until the process ends: run never returns.
  std::optional<config::AppContext> context;
  std::string build_error;
  // The thread has an 8 MiB stack (8*1024*1024). An exception from the build is caught on that
  // thread and its text is kept for the message below.
  auto built = platform::run_with_stack(CONFIG_THREAD_STACK, [&] {
    try {
      context.emplace(config::build_app_context(config::embedded_page_table()));
    } catch (const std::exception& e) {
      build_error = e.what();
    }
  });
  if (!built)
    broken_invariant(fmt::format("failed to spawn the configuration thread: {}", built.error()));
  if (!context) {
    fmt::print(stderr, "could not build the application configuration: {}\n", build_error);
    // Exit code 101 marks a configuration that failed to build, which keeps it apart from the code
    // 1 that fail_build uses.
    end_process(101);
  }

  platform::Platform platform = platform::make_platform(*context);
  App app(platform, *context);
  configure_shell(app);

  // A secondary start exits with code 0 right here, before the event loop is initialized and
  // without shut_down; the guard hands its invocation to the running instance.
  auto role =
      platform.single_instance->claim(own_invocation(argc, argv), second_start_handler(app));
  if (!role) fail_build(role.error());
  if (*role == platform::SingleInstance::Role::Secondary) end_process(0);

  if (auto ready = platform.event_loop->init(); !ready) fail_build(ready.error());

  // The callback creates the windows first because setup_app expects them to exist. The first
  // window that fails to create stops both window creation and set-up.
  const int code = platform.event_loop->run([&app] {
    const auto logger = log::get("orvane_lib");
    for (const config::WindowConfig& window : app.context().windows) {
      if (!window.create) continue;
      if (auto created = app.platform().windows->create(window, app.context().default_window_icon);
          !created) {
        logger->error("could not create the window {}: {}", window.label, created.error());
        app.exit(1);
        return;
      }
    }
    if (auto setup = setup_app(app); !setup) {
      logger->error("{}", setup.error());
      // A failed set-up ends through app.exit(1), just as Quit ends through app.exit(0). The
      // shut_down below copes with a state that was never managed.
      app.exit(1);
    }
  });
  shut_down(app);
  end_process(code);
}

}  // namespace orvane
