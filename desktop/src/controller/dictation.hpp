// The thread "dictation", where recordings begin and end.
#pragma once

#include <optional>

#include "audio/capture.hpp"
#include "controller/messages.hpp"

namespace orvane {
class App;
}

namespace orvane::controller {

// The body of "dictation": takes the messages in order until every sender is gone, then drops a
// recording still in progress.
void dictation_thread(DictationReceiver receiver, App& app);

// One message against the thread's slot: Start opens the microphone (replacing a running
// recording only once the new one records), GoHandsFree and Stop act only on a recording, Stop
// hands it to run_dictation on the runtime, and Cancel drops it and always hides the pill.
void handle_controller_message(App& app, std::optional<audio::ActiveRecording>& current,
                               const ControllerMessage& message);

}  // namespace orvane::controller
