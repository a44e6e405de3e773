/*
 * Runs the dictation thread's message loop. Handler visits each ControllerMessage against one
 * optional slot that holds the recording in progress, so a recording is started, handed off or
 * dropped only on this thread. Start fills the slot through open_microphone. Stop empties it and
 * moves the recording into a blocking-pool task. Cancel empties it without transcribing.
 */
#include "controller/dictation.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/state.hpp"
#include "controller/pill.hpp"
#include "controller/pipeline.hpp"
#include "events/page_events.hpp"
#include "orvane/log.hpp"

namespace orvane::controller {

namespace {

struct Handler {
  App& app;
  std::optional<audio::ActiveRecording>& current;

  void operator()(message::Start) const {
    auto started = open_microphone(app);
    if (!started) {
      show_pill_error(app, fmt::format("Microphone unavailable: {}", started.error()));
      return;
    }
    // This runs only after the new microphone opened, so a failed Start leaves any running
    // recording untouched.
    current = std::move(*started);  // a recording that ran is dropped untranscribed
    show_pill_state(app, pill_state::Recording{});
  }

  void operator()(message::GoHandsFree) const {
    if (current) emit_pill_state(app, pill_state::HandsFree{});
  }

  void operator()(message::Stop) const {
    if (!current) return;
    // The recording is moved out and the slot reset before spawning, so a second Stop finds
    // nothing and returns.
    audio::ActiveRecording recording = std::move(*current);
    current.reset();
    // The generation taken at Transcribing travels with the task, whose later hides spare a pill
    // that was used again since.
    const std::uint64_t generation = emit_pill_state(app, pill_state::Transcribing{});
    // The whole road to the pasted text waits on the service and the paste: the blocking pool.
    app.platform().runtime->spawn_blocking(
        [&app = app, recording = std::move(recording), generation]() mutable {
          run_dictation(app, std::move(recording), generation);
        });
  }

  void operator()(message::Cancel cancel) const {
    log::get("orvane_lib::controller")
        ->debug("recording cancelled: {}", cancel_reason_name(cancel.reason));
    current.reset();  // the samples are not wanted: no waiting for what the device still holds
    hide_pill(app);
  }
};

}  // namespace

std::expected<audio::ActiveRecording, std::string> open_microphone(App& app) {
  platform::PageHost& pages = *app.platform().page_host;
  return audio::start_recording(app.platform().audio_capture.get(),
                                state::settings_snapshot(app.state()).microphone,
                                [&pages](float level) { events::send_pill_level(pages, level); });
}

void handle_controller_message(App& app, std::optional<audio::ActiveRecording>& current,
                               const ControllerMessage& message) {
  std::visit(Handler{app, current}, message);
}

void dictation_thread(DictationReceiver receiver, App& app) {
  std::optional<audio::ActiveRecording> current;
  while (auto message = receiver.recv()) handle_controller_message(app, current, *message);
}

}  // namespace orvane::controller
