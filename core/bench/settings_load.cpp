// The set-up's read of one settings file in a fresh process: what a large or odd settings.json
// costs the start. A measuring program, not a benchmark of Google Benchmark's kind.
//
//   settings_load PATH
//
// Prints one line: the time load_settings took, the process's peak resident size (the kernel's
// high-water mark) and whether the read fell back to the defaults. Build:
// `cmake --build --preset release --target settings_load`; time whole runs with
// `/usr/bin/time -v build/release/core/settings_load FILE`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "orvane/settings.hpp"

namespace {

// "VmHWM" of this process, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings_load PATH\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const orvane::LoadedSettings loaded = orvane::load_settings(argv[1]);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("load_settings %.1f ms, peak %ld KiB, %s\n", took.count(), peak_kib(),
              loaded.fell_back ? "defaults" : "read");
  return 0;
}
