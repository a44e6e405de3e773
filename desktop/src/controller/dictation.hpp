// The thread "dictation", where recordings begin and end.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/controller_message.hpp"
#include "audio/capture.hpp"

namespace orvane {
class App;
}

namespace orvane::controller {

// The body of "dictation": takes the messages in order until every sender is gone, then drops a
// recording still in progress.
void dictation_thread(DictationReceiver receiver, App& app);

// The microphone of the settings, recording, its level going to the pill. The error is what
// follows "Microphone unavailable: ".
std::expected<audio::ActiveRecording, std::string> open_microphone(App& app);

// One message against the thread's slot: Start opens the microphone (replacing a running
// recording only once the new one records), GoHandsFree and Stop act only on a recording, Stop
// hands it to run_dictation on the runtime's blocking pool, and Cancel drops it and always hides
// the pill.
void handle_controller_message(App& app, std::optional<audio::ActiveRecording>& current,
                               const ControllerMessage& message);

}  // namespace orvane::controller
