// orvane-stand-in: the stand-in service as a process, for end-to-end tests and demos.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "orvane/stand_in/service.hpp"

namespace {

// Printed to stdout for --help and to stderr after every usage error.
constexpr std::string_view USAGE = R"(usage: orvane-stand-in [options]
  --port N               listen on 127.0.0.1:N (default 0: a free port, printed on stdout)
  --port-file PATH       also write the port to PATH once listening
  --config FILE          a configuration JSON file (see README.md); the options below override it
  --record-dir DIR       write every upload to DIR as upload-NNNN.wav and upload-NNNN.json
  --transcript TEXT      the text every transcription answers
  --language CODE        the language answered when the upload names none ("null": none)
  --fail ENDPOINT=STATUS answer ENDPOINT with STATUS (repeatable); ENDPOINT is one of
                         auth/desktop/token auth/logout me dictionary transcriptions
                         desktop/latest download
  --release-version V    the version desktop/latest offers ("null": none)
  --installer FILE       serve FILE as the release's installer
  --token TOKEN          accept TOKEN as a bearer token (repeatable; replaces the default one)
)";

// Exit status 2 marks a bad command line or configuration; failing to serve or to write the port
// file exits with 1.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "orvane-stand-in: " << message << "\n" << USAGE;
  std::exit(2);
}

// "null" becomes a JSON null, which the configuration reads as clearing the value rather than as
// that text.
nlohmann::json null_or(std::string_view value) {
  return value == "null" ? nlohmann::json(nullptr) : nlohmann::json(std::string(value));
}

bool write_port_file(const std::filesystem::path& path, std::uint16_t port) {
  // Written whole under another name first, so a script that polls never reads half of it.
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::filesystem::path port_file;
  std::filesystem::path record_dir;
  nlohmann::json config = nlohmann::json::object();
  nlohmann::json overrides = nlohmann::json::object();
  nlohmann::json tokens = nlohmann::json::array();

  // Every option but --help takes the next argument as its value; a repeated option overwrites the
  // earlier one, except --token, which adds, and --fail, which adds one endpoint each time.
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (i + 1 >= argc) usage_error(std::string("missing value after ") + argv[i]);
    const std::string_view value = argv[++i];
    if (flag == "--port") {
      unsigned parsed = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      // from_chars must consume the whole value, so "80x" and "-1" are refused, and the bound
      // check refuses 65536.
      if (error != std::errc() || end != value.data() + value.size() || parsed > 65535) {
        usage_error("--port needs a number from 0 to 65535");
      }
      port = static_cast<std::uint16_t>(parsed);
    } else if (flag == "--port-file") {
      port_file = value;
    } else if (flag == "--config") {
      std::ifstream in{std::string(value)};
      if (!in) usage_error("cannot read " + std::string(value));
      // With exceptions off, bad JSON yields a discarded value instead of throwing, and is
      // reported as a usage error.
      config = nlohmann::json::parse(in, nullptr, false);
      if (config.is_discarded() || !config.is_object()) {
        usage_error(std::string(value) + " is not a JSON object");
      }
    } else if (flag == "--record-dir") {
      // Resolved against the current directory now, so the service gets an absolute folder.
      record_dir = std::filesystem::absolute(value);
    } else if (flag == "--transcript") {
      overrides["transcript"]["text"] = std::string(value);
    } else if (flag == "--language") {
      overrides["transcript"]["language"] = null_or(value);
    } else if (flag == "--fail") {
      // "me=503" gives failures.me = {"status": 503}; without '=' the digits are empty and
      // refused. The endpoint name and the status range are checked later by configure.
      const auto equals = value.find('=');
      unsigned status = 0;
      const std::string_view digits =
          equals == std::string_view::npos ? "" : value.substr(equals + 1);
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), status);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        usage_error("--fail needs ENDPOINT=STATUS");
      }
      overrides["failures"][std::string(value.substr(0, equals))] = {{"status", status}};
    } else if (flag == "--release-version") {
      overrides["release"]["version"] = null_or(value);
    } else if (flag == "--installer") {
      overrides["installer"] = {{"file", std::filesystem::absolute(value).string()}};
    } else if (flag == "--token") {
      tokens.push_back(std::string(value));
    } else {
      usage_error("unknown option " + std::string(flag));
    }
  }
  // Options refine the file: failures and the transcript merge into it, the rest replaces.
  for (const auto& [key, value] : overrides.items()) {
    // failures, transcript and release merge one level into an object the file gave, the others
    // replace: a file transcript {"text":"a","model":"m"} with --transcript b becomes
    // {"text":"b","model":"m"}.
    if ((key == "failures" || key == "transcript" || key == "release") && config.contains(key) &&
        config[key].is_object()) {
      config[key].update(value);
    } else {
      config[key] = value;
    }
  }
  // --token replaces the file's tokens list rather than adding to it.
  if (!tokens.empty()) config["tokens"] = tokens;

  // Signals are taken by sigwait below, never by a handler on a server thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the service starts any thread, so every server thread inherits the mask and
  // SIGINT and SIGTERM stay pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A test that dies without cleaning up takes its stand-in with it.
  const pid_t parent = getppid();
  // The parent's death then raises SIGTERM, which sigwait takes like any other. If the parent
  // already died before prctl, getppid differs and no signal would come, so the process exits at
  // once.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;

  orvane::stand_in::Service service;
  if (auto applied = service.configure(config); !applied) {
    std::cerr << "orvane-stand-in: configuration: " << applied.error() << "\n";
    return 2;
  }
  if (!record_dir.empty()) service.set_record_dir(record_dir);
  // start returns the bound port, which is how --port 0 learns the one it got.
  auto started = service.start(port);
  if (!started) {
    std::cerr << "orvane-stand-in: " << started.error() << "\n";
    return 1;
  }
  if (!port_file.empty() && !write_port_file(port_file, *started)) {
    std::cerr << "orvane-stand-in: cannot write " << port_file << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  // The port on stdout comes last: once it is there, the port file is too.
  std::cout << *started << std::endl;
  std::cerr << "orvane-stand-in: serving " << service.base_url() << "\n";

  int received = 0;
  // Blocks until SIGINT or SIGTERM, then stops the server, which waits for running handlers, and
  // exits with 0.
  sigwait(&signals, &received);
  service.stop();
  return 0;
}
