// Keeps a warning that someone outside can repeat at will from flooding the log. Of the lines of
// one kind, one goes out per interval; the ones held back meanwhile are counted, and once the
// interval has passed one line tells how many there were ("… (19999 times in the last 5 s)"),
// with the text of the last of them. That line goes out with the next line of its kind, or at
// `flush`, which an owner with a loop of its own calls at `next_flush`.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::log {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  LogLimiter(std::shared_ptr<spdlog::logger> logger, Clock::duration interval,
             std::function<Clock::time_point()> now = Clock::now);

  // Writes `text` at `level` as a line of `kind`, or counts it when a line of that kind went out
  // less than the interval ago. `kind` is one of a few fixed texts of the caller's (its format, for
  // one whose detail varies), never outside input.
  void log(std::string_view kind, spdlog::level::level_enum level, std::string text);
  void warn(std::string_view kind, std::string text) {
    log(kind, spdlog::level::warn, std::move(text));
  }

  // Writes the counts whose interval has passed.
  void flush();
  // When the next count falls due; none while nothing is held back.
  std::optional<Clock::time_point> next_flush() const;

 private:
  struct Kind {
    Clock::time_point last_out;
    std::size_t held = 0;
    spdlog::level::level_enum level = spdlog::level::warn;
    std::string last_text;  // of the held lines
  };
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };
  // The count of `kind`'s held lines as one line, and a fresh interval from `now`.
  Line count_line(Kind& kind, Clock::time_point now);
  void write(const std::vector<Line>& lines);

  std::shared_ptr<spdlog::logger> logger_;
  Clock::duration interval_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace orvane::log
