// Loggers by target name ("orvane_lib::state"), all writing to one shared set of sinks.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>
#include <string_view>

namespace orvane::log {

// The logger of a target, made on first use. Callers on hot paths keep the pointer.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// What every logger writes to; standard error until someone changes it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks();

// A level ("debug") or per-target levels ("info,orvane_lib::hotkey=debug") for every logger,
// present and future.
void apply_filter(std::string_view filter);

}  // namespace orvane::log
