// Fixtures shared by the core tests: a private temporary folder and a log capture.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/log.hpp"

namespace orvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Points TMPDIR at a fresh folder while it lives. The child of a "threadsafe" death test runs
// the test again from its start and dies without running destructors: its temporary folders
// land in this one, which the parent removes.
class DeathTestTempDir {
 public:
  DeathTestTempDir() { ::setenv("TMPDIR", folder_.path().c_str(), 1); }
  DeathTestTempDir(const DeathTestTempDir&) = delete;
  DeathTestTempDir& operator=(const DeathTestTempDir&) = delete;
  ~DeathTestTempDir() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  static std::optional<std::string> tmpdir() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  std::optional<std::string> previous_ = tmpdir();  // before folder_ is made below it
  TempDir folder_;
};

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// Records every log line written while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::sinks()->add_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { log::sinks()->remove_sink(sink_); }

  std::vector<LogLine> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  // The texts of the lines of one target, in order.
  std::vector<std::string> texts(std::string_view target) const {
    std::vector<std::string> found;
    for (const LogLine& line : lines()) {
      if (line.target == target) found.push_back(line.text);
    }
    return found;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<LogLine> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                       std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace orvane::testing
