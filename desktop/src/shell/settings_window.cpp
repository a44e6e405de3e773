/*
 * Keeps the settings window alive across close requests by hiding it, and brings it to the front
 * on request. A second start has its deep link, if any, delivered before the window is raised.
 */
#include "shell/settings_window.hpp"

#include "app/app.hpp"
#include "orvane/config/app_context.hpp"
#include "shell/deep_link_args.hpp"

namespace orvane::shell {

platform::WindowEventResponse hide_settings_on_close(platform::WindowHost& windows,
                                                     std::string_view label,
                                                     const platform::WindowEvent& event) {
  // Any other event, or a close of any other window, gets the default response, so that window
  // really closes.
  if (event.kind != platform::WindowEvent::Kind::CloseRequested ||
      label != config::SETTINGS_WINDOW) {
    return {};
  }
  (void)windows.hide(label);
  return {.prevent_close = true};
}

void show_settings_window(platform::WindowHost& windows) {
  // With no settings window there is nothing to raise, and each call below would only fail for the
  // unknown label.
  if (!windows.exists(config::SETTINGS_WINDOW)) return;
  (void)windows.show(config::SETTINGS_WINDOW);
  (void)windows.unminimize(config::SETTINGS_WINDOW);
  (void)windows.focus(config::SETTINGS_WINDOW);
}

void on_second_instance(App& app, const platform::Invocation& invocation) {
  if (auto url = deep_link_in_args(invocation.args, app.context().url_schemes.desktop_schemes)) {
    app.deliver_deep_links({*url});
  }
  show_settings_window(*app.platform().windows);
}

}  // namespace orvane::shell
