// The settings window: kept alive when closed, brought to the front on request; and the
// hand-over of a second start.
#pragma once

#include <string_view>

#include "platform/single_instance.hpp"
#include "platform/window_host.hpp"

namespace orvane {
class App;
}

namespace orvane::shell {

// The window-event handler: closing the settings window hides it instead.
platform::WindowEventResponse hide_settings_on_close(platform::WindowHost& windows,
                                                     std::string_view label,
                                                     const platform::WindowEvent& event);

// Shows, unminimizes and focuses the settings window; each failure is ignored.
void show_settings_window(platform::WindowHost& windows);

// Delivers the URL of a second start, if it carries one, then brings up the settings window.
void on_second_instance(App& app, const platform::Invocation& invocation);

}  // namespace orvane::shell
