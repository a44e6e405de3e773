// The road of one finished recording: 16 kHz mono WAV, the gate for clips too short or too quiet,
// the upload, the paste, and the dictation's rows in the local database.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "audio/capture.hpp"
#include "orvane/audio.hpp"

namespace orvane {
class App;
}

namespace orvane::controller {

inline constexpr std::uint64_t MIN_AUDIO_MS = 250;
inline constexpr float MIN_SPEECH_LEVEL = 0.15f;
inline constexpr std::string_view SIGN_IN_MESSAGE = "Sign in to start dictating";

// What goes to the service, and whether it goes at all.
struct PreparedAudio {
  std::vector<std::uint8_t> wav;
  std::uint64_t duration_ms = 0;  // of the 16 kHz audio, rounded down
  bool passes_gate = false;       // at least MIN_AUDIO_MS, and a level of MIN_SPEECH_LEVEL or more
};

// Mono, 16 kHz, WAV in one pass over the recording's blocks, then the gate; the level (of the
// recording as it was captured, carried with its samples) counts only when the length passes.
std::expected<PreparedAudio, AudioError> prepare_audio(const audio::RecordedAudio& recorded);

// The task that Stop starts on the runtime's blocking pool: stops the capture, prepares and
// uploads the audio, pastes the text and records the dictation. `generation` is the pill's at
// Transcribing; the task's own hides leave a pill that has changed since alone.
void run_dictation(App& app, audio::ActiveRecording recording, std::uint64_t generation);

}  // namespace orvane::controller
