#include "controller/dictation.hpp"

#include "orvane/log.hpp"

namespace orvane::controller {

void dictation_thread(DictationReceiver receiver, App&) {
  const auto logger = log::get("orvane_lib::controller");
  while (auto message = receiver.recv()) logger->debug("dictation message: {}", describe(*message));
}

}  // namespace orvane::controller
