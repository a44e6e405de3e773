// The thread "dictation", where recordings begin and end.
#pragma once

#include "controller/messages.hpp"

namespace orvane {
class App;
}

namespace orvane::controller {

// The body of "dictation": takes the messages in order until every sender is gone. This build
// records nothing yet; each message is only logged, at debug level.
void dictation_thread(DictationReceiver receiver, App& app);

}  // namespace orvane::controller
