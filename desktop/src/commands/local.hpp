// The commands that need no network and run on the main thread: settings, microphones, the
// shortcut pause, history and statistics, the version and update status, and the service's pages
// in the browser.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/arguments.hpp"
#include "platform/audio_capture.hpp"

namespace orvane {
class App;
}

namespace orvane::commands {

Answer get_settings(App& app, const CommandArgs& args);
// Writes the file first; only once it is written are the detector, launch at login, the
// in-memory settings and the tray menu changed.
Answer save_settings(App& app, const CommandArgs& args);
Answer list_microphones(App& app, const CommandArgs& args);
Answer set_hotkey_paused(App& app, const CommandArgs& args);
Answer list_history(App& app, const CommandArgs& args);
Answer delete_history_entry(App& app, const CommandArgs& args);
Answer clear_history(App& app, const CommandArgs& args);
Answer get_stats(App& app, const CommandArgs& args);
Answer app_version(App& app, const CommandArgs& args);
Answer get_update_status(App& app, const CommandArgs& args);
Answer open_billing(App& app, const CommandArgs& args);
Answer open_transcription_settings(App& app, const CommandArgs& args);

// Opens apiBaseUrl without its trailing "/"s, "/" and `page_path` in the default browser.
std::expected<void, std::string> open_service_page(App& app, std::string_view page_path);

// The names of the capture devices in the system's order; a device without a readable name is
// left out, and a failed enumeration (or no audio system) gives none.
std::vector<std::string> list_microphone_names(platform::AudioCapture* capture);

}  // namespace orvane::commands
