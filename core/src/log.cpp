/*
 * Hands out named spdlog loggers that all write through one shared distributing sink, which starts
 * out with a stderr sink. Level filters are applied to them by name. One mutex serializes
 * lookup-or-create against level loading, so two callers asking for the same name get the same
 * logger.
 */
#include "orvane/log.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace orvane::log {

namespace {
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() {
  static const auto shared = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    return dist;
  }();
  return shared;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  const std::string name(target);
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, sinks());
  spdlog::initialize_logger(logger);
  return logger;
}

void apply_filter(std::string_view filter) {
  std::lock_guard lock(registry_mutex());
  spdlog::cfg::helpers::load_levels(std::string(filter));
}

}  // namespace orvane::log
