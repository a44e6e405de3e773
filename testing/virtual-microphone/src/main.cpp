// orvane-virtual-mic [--pause-ms N] SPEECH.raw
// Says SPEECH (16 kHz mono s16le) into the session's microphone ($ORVANE_MIC_FIFO) again and
// again, with N ms (default 700) of quiet between, until SIGTERM or SIGINT. While nobody records
// it waits, so each recording hears the speech from where it stopped.
#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "orvane/files.hpp"
#include "orvane/virtual_microphone.hpp"

namespace {

std::atomic<bool> stopped = false;

void stop(int) {
  stopped = true;
}

int usage() {
  fmt::print(stderr, "usage: orvane-virtual-mic [--pause-ms N] SPEECH.raw\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long pause_ms = 700;
  const char* speech_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--pause-ms" && i + 1 < argc) {
      char* end = nullptr;
      pause_ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || pause_ms < 0 || pause_ms > 60'000) return usage();
    } else if (speech_path == nullptr && !arg.starts_with("--")) {
      speech_path = argv[i];
    } else {
      return usage();
    }
  }
  const char* fifo = std::getenv("ORVANE_MIC_FIFO");
  if (speech_path == nullptr || fifo == nullptr) return usage();
  auto speech = orvane::files::read_file(speech_path);
  if (!speech || speech->empty()) {
    fmt::print(stderr, "orvane-virtual-mic: cannot read {}\n", speech_path);
    return 1;
  }
  orvane::testing::VirtualMicrophone microphone(fifo);
  if (!microphone.open()) {
    fmt::print(stderr, "orvane-virtual-mic: cannot open {}\n", fifo);
    return 1;
  }
  std::signal(SIGTERM, stop);
  std::signal(SIGINT, stop);
  const std::string quiet(static_cast<std::size_t>(pause_ms) * 32, '\0');  // 32 bytes a ms
  while (!stopped) {
    if (!microphone.speaking()) {
      microphone.say(quiet);
      microphone.say(*speech);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
