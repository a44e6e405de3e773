/*
 * Handles the settings window and a second launch of the program: closing the settings window only
 * hides it, and a second launch hands over a deep link found in its arguments and then brings the
 * settings window forward.
 */
#include "windows.hpp"

#include "app.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/text.hpp"
#include "orvane/url.hpp"

namespace orvane {

platform::WindowEventResponse hide_settings_on_close(App& app, std::string_view label,
                                                     const platform::WindowEvent& event) {
  // Only a close request on the settings window is intercepted; every other event, and every other
  // window, gets the default response.
  if (event.kind != platform::WindowEvent::Kind::CloseRequested ||
      label != config::SETTINGS_WINDOW) {
    return {};
  }
  (void)app.platform().windows->hide(label);
  // The window was hidden, so the close is prevented and the same window can be shown again later.
  return {.prevent_close = true};
}

void show_settings_window(App& app) {
  platform::Windows& windows = *app.platform().windows;
  // Without a settings window nothing happens; the results of show, unminimize and focus are
  // ignored.
  if (!windows.exists(config::SETTINGS_WINDOW)) return;
  (void)windows.show(config::SETTINGS_WINDOW);
  (void)windows.unminimize(config::SETTINGS_WINDOW);
  (void)windows.focus(config::SETTINGS_WINDOW);
}

std::expected<void, std::string> emit_to_settings(App& app, std::string_view event) {
  return app.platform().page_host->emit(config::SETTINGS_WINDOW, event, "null");
}

std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  // Only a launch with exactly one argument after the program's path can carry a link; more or
  // fewer arguments give none.
  if (args.size() != 2) return std::nullopt;
  auto url = Url::parse(args[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : schemes) {
    // Each configured scheme is lowercased before the comparison, and the argument comes back
    // unchanged.
    if (url->scheme() == text::ascii_lowercase(scheme)) return args[1];
  }
  return std::nullopt;
}

void on_second_instance(App& app, const platform::Invocation& invocation) {
  if (auto url = deep_link_in_args(invocation.args, app.context().url_schemes.desktop_schemes)) {
    app.deliver_deep_links({*url});
  }
  // The settings window is shown whether or not a link came.
  show_settings_window(app);
}

}  // namespace orvane
