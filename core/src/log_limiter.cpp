/*
 * Rate-limits log lines per kind. The first line of a kind is written at once. Later lines within
 * the interval are held and counted, keeping only the newest text and level. Once the interval has
 * passed, the held count goes out as one summary line, either with the next line of that kind or
 * from flush. next_flush tells a caller when the earliest summary is due. Lines are gathered under
 * the mutex and written after it is released.
 */
#include "orvane/log_limiter.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvane::log {

LogLimiter::LogLimiter(std::shared_ptr<spdlog::logger> logger, Clock::duration interval,
                       std::function<Clock::time_point()> now)
    : logger_(std::move(logger)), interval_(interval), now_(std::move(now)) {}

// Example: 3 held lines, the last output 12 s ago, gives "<newest text> (3 times in the last 12
// s)". The counter and text are then reset and the interval restarts at now.
LogLimiter::Line LogLimiter::count_line(Kind& kind, Clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - kind.last_out);
  Line line{kind.level, fmt::format("{} ({} {} in the last {} s)", kind.last_text, kind.held,
                                    kind.held == 1 ? "time" : "times", seconds.count())};
  kind.held = 0;
  kind.last_text.clear();
  kind.last_out = now;
  return line;
}

void LogLimiter::log(std::string_view kind, spdlog::level::level_enum level, std::string text) {
  std::vector<Line> lines;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    auto found = kinds_.find(kind);
    if (found == kinds_.end()) {
      kinds_.emplace(std::string(kind), Kind{.last_out = now});
      lines.push_back({level, std::move(text)});
    } else if (now - found->second.last_out < interval_) {
      Kind& held = found->second;
      ++held.held;
      held.level = level;
      held.last_text = std::move(text);
    } else {
      if (found->second.held > 0) lines.push_back(count_line(found->second, now));
      found->second.last_out = now;
      lines.push_back({level, std::move(text)});
    }
  }
  write(lines);  // outside the lock: the logger is another module's
}

void LogLimiter::flush() {
  std::vector<Line> lines;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    for (auto& [name, kind] : kinds_) {
      if (kind.held > 0 && now - kind.last_out >= interval_) {
        lines.push_back(count_line(kind, now));
      }
    }
  }
  write(lines);
}

std::optional<LogLimiter::Clock::time_point> LogLimiter::next_flush() const {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> next;
  for (const auto& [name, kind] : kinds_) {
    if (kind.held == 0) continue;
    const auto due = kind.last_out + interval_;
    if (!next || due < *next) next = due;
  }
  return next;
}

void LogLimiter::write(const std::vector<Line>& lines) {
  for (const Line& line : lines) logger_->log(line.level, "{}", line.text);
}

}  // namespace orvane::log
