/*
 * Carries one stopped recording from samples to pasted text on a blocking-pool thread.
 * prepare_audio converts and gates the audio, the API client uploads it with the settings'
 * languages, paste_text_task types the result into the focused window, and record writes the
 * dictation's statistics and, when the settings ask, its history row. Failures become pill
 * messages. A refused sign-in also forgets the token and opens the settings window. Every hide
 * compares the generation taken at Transcribing, so a newer pill stays.
 */
#include "controller/pipeline.hpp"

#include "app/app.hpp"
#include "app/state.hpp"
#include "auth/token.hpp"
#include "controller/paste.hpp"
#include "controller/pill.hpp"
#include "events/page_events.hpp"
#include "orvane/history.hpp"
#include "orvane/log.hpp"
#include "shell/settings_window.hpp"

namespace orvane::controller {

namespace {

void hide_unless_changed(App& app, std::uint64_t generation) {
  if (app.pill_generation().load() == generation) hide_pill(app);
}

// Both writes go through one with_history_db call. A failed statistics write stops before the
// history row is saved. Any failure is only logged, and then no history event is sent.
void record(App& app, const api::Transcript& transcript, bool save_history_locally) {
  state::AppState& state = app.state();
  auto written = with_history_db(
      state.history_db, [&](sqlite::Connection& db) -> std::expected<void, std::string> {
        if (auto stats = record_dictation(db, transcript.text, transcript.audio_seconds); !stats) {
          return std::unexpected(stats.error().message());
        }
        if (!save_history_locally) return {};
        auto saved =
            save_transcription(db, transcript.text, transcript.language, transcript.audio_seconds);
        if (!saved) return std::unexpected(saved.error().message());
        return {};
      });
  if (!written) {
    log::get("orvane_lib::controller")->error("could not save history: {}", written.error());
    return;
  }
  events::send_history_changed(*app.platform().page_host);
}

}  // namespace

std::expected<PreparedAudio, AudioError> prepare_audio(const audio::RecordedAudio& recorded) {
  auto wav = recording_to_wav(recorded.samples, recorded.channels, recorded.sample_rate);
  if (!wav) return std::unexpected(wav.error());
  // The data after the header holds two bytes per sample.
  const std::uint64_t samples = (wav->size() - WAV_HEADER_SIZE) / 2;
  // Example: 8,000 samples give 8,000 × 1000 / 16,000 = 500 ms. A partial millisecond is dropped.
  const std::uint64_t duration_ms = samples * 1000 / TARGET_SAMPLE_RATE;
  // && short-circuits, so the level is measured only for a long enough clip; a 200 ms clip fails
  // whatever its level.
  const bool passes =
      duration_ms >= MIN_AUDIO_MS && audio_level(recorded.samples) >= MIN_SPEECH_LEVEL;
  return PreparedAudio{.wav = std::move(*wav), .duration_ms = duration_ms, .passes_gate = passes};
}

void run_dictation(App& app, audio::ActiveRecording recording, std::uint64_t generation) {
  // The samples are freed as soon as the WAV is made, not kept through the upload.
  auto prepared = prepare_audio(audio::stop_recording(std::move(recording)));
  if (!prepared) {
    // Only a device without channels or rate, or a recording of days, gets here.
    show_pill_error(app, std::string(audio_error_message(prepared.error())));
    return;
  }
  if (!prepared->passes_gate) {
    // A clip that is too short or too quiet is dropped without a message. The Transcribing pill
    // goes away unless it has changed since.
    hide_unless_changed(app, generation);
    return;
  }

  state::AppState& state = app.state();
  const Settings settings = state::settings_snapshot(state);
  const api::ApiClient client = state::api_client_from_state(state);
  auto transcript = client.transcribe(prepared->wav, prepared->duration_ms, settings.languages,
                                      /*save_history=*/true);
  if (!transcript) {
    const auto kind = transcript.error().kind();
    // Only these two kinds drop the refused token and send the user to sign in. Every other error
    // just shows its message.
    if (kind == api::ApiError::Kind::NotSignedIn || kind == api::ApiError::Kind::SignInExpired) {
      auth::forget_refused_token(app, client);
      show_pill_error(app, std::string(SIGN_IN_MESSAGE));
      shell::show_settings_window(*app.platform().windows);
      return;
    }
    show_pill_error(app, transcript.error().message());
    return;
  }
  // The pill is hidden before the paste starts, and also when the transcript turns out empty.
  hide_unless_changed(app, generation);
  if (transcript->text.empty()) return;  // spaces are text: only nothing at all ends here

  // Already on the blocking pool, where the paste's waits belong.
  PasteTools tools = paste_tools(app.platform());
  // The paste must take a turn from the shared paste turns; when none is given, it fails at once
  // with PROGRAM_ENDING.
  tools.turns = &state.paste_turns;
  if (auto pasted = paste_text_task(tools, transcript->text, state.hotkey_state,
                                    state.hotkey_paused, settings.restore_clipboard);
      !pasted) {
    show_pill_error(app, pasted.error());
  }
  // The dictation is recorded even when the paste failed; only a failed write is logged.
  record(app, *transcript, settings.save_history_locally);
}

}  // namespace orvane::controller
