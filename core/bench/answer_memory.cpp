// The service client's memory while a loopback server answers every request with a body that
// never ends: several calls at once, each repeated as soon as it ends, for a while or until the
// process reaches a cap. A measuring program, not a benchmark of Google Benchmark's kind.
//
//   answer_memory [--calls N] [--status S] [--seconds T] [--cap-mib M]
//
// Defaults: 8 calls of fetch_account at once, status 200, 10 s, a cap of 1024 MiB. Prints one line:
// the resident size when idle (after one ordinary call), the peak (the kernel's high-water mark),
// the time to the cap when it was reached, the number of calls that ended and the text of the
// last one's error. Build: `cmake --build --preset release --target answer_memory`; run
// `build/release/core/answer_memory --calls 8 --status 422`.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/api/client.hpp"
#include "orvane/stand_in/loopback_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string ACCOUNT_JSON = R"({"id":5,"name":"N","email":"e","history_sync_enabled":false,)"
                                 R"("usage":{"plan":"free","seconds_used":1,"resets_at":"r"}})";

// "VmRSS" or "VmHWM" of this process, in KiB.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

struct Options {
  int calls = 8;
  int status = 200;
  double seconds = 10;
  long cap_mib = 1024;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--calls") {
      options.calls = std::atoi(value);
    } else if (name == "--status") {
      options.status = std::atoi(value);
    } else if (name == "--seconds") {
      options.seconds = std::atof(value);
    } else if (name == "--cap-mib") {
      options.cap_mib = std::atol(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const int status = options.status;

  orvane::stand_in::LoopbackServer server;
  const int workers = options.calls + 2;
  server.routes().new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.routes().Get("/small/api/v1/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(ACCOUNT_JSON, "application/json");
  });
  server.routes().Get("/endless/api/v1/me", [status](const httplib::Request&,
                                                     httplib::Response& res) {
    res.status = status;
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const std::string base = server.base_url();

  // Everything an ordinary call loads and keeps (libcurl, the resolver, the log) is in the idle
  // figure.
  if (!orvane::api::ApiClient(base + "/small", "t").fetch_account()) {
    std::fprintf(stderr, "the ordinary call failed\n");
    return 1;
  }
  const long idle = status_kib("VmRSS");

  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  std::atomic<int> running{0};
  std::mutex mutex;
  std::string last_error = "(none)";
  const auto start = Clock::now();
  const auto seconds_since_start = [&] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  // The kernel's high-water mark of the resident size: no peak between two samples is missed.
  std::thread sampler([&] {
    while (!stop) {
      const long peak = status_kib("VmHWM");
      if (peak >= options.cap_mib * 1024) {
        // The calls may never end by themselves: report and leave without waiting for them.
        std::printf(
            "calls=%d status=%d idle_rss_kib=%ld peak_rss_kib=%ld cap_mib=%ld "
            "cap_reached_after_s=%.2f finished_calls=%d\n",
            options.calls, status, idle, peak, options.cap_mib, seconds_since_start(),
            finished.load());
        std::fflush(stdout);
        std::_Exit(0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::vector<std::thread> callers;
  for (int i = 0; i < options.calls; ++i) {
    callers.emplace_back([&] {
      ++running;
      while (!stop) {
        const auto account = orvane::api::ApiClient(base + "/endless", "t").fetch_account();
        ++finished;
        std::lock_guard lock(mutex);
        last_error = account ? "ok" : account.error().message();
      }
      --running;
    });
  }

  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  stop = true;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (running > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sampler.join();
  std::lock_guard lock(mutex);
  const long peak = status_kib("VmHWM");
  std::printf(
      "calls=%d status=%d idle_rss_kib=%ld peak_rss_kib=%ld peak_over_idle_kib=%ld cap_mib=%ld "
      "cap_reached=no seconds=%.1f finished_calls=%d last=\"%s\"\n",
      options.calls, status, idle, peak, peak - idle, options.cap_mib, options.seconds,
      finished.load(), last_error.c_str());
  std::fflush(stdout);
  // Calls still running (an answer that never ends) are left to the end of the process.
  std::_Exit(running > 0 ? 3 : 0);
}
