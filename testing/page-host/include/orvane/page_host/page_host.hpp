// The page test host: serves the page table over loopback HTTP so the pages run in an ordinary
// browser under test, and stands in for the shell's command channel (fetch) and events
// (server-sent events). It listens on 127.0.0.1 only, and every request must carry the host's
// per-run random token and name the host's own address in its Host header, so no other page
// or program on the machine can use it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/app_context.hpp"

namespace orvane::page_host {

// Answers one command call from the page of `window` ("settings", "pill"): the answer, or the
// error text the page's call rejects with.
using CommandHandler = std::function<std::expected<nlohmann::json, std::string>(
    std::string_view window, std::string_view command, const nlohmann::json& args)>;

struct CommandCall {
  std::string window;
  std::string command;
  nlohmann::json args;
};

// Every request carries the token in this header.
inline constexpr std::string_view TOKEN_HEADER = "X-Orvane-Page-Host-Token";

class PageHost {
 public:
  // Starts serving `context`'s pages at a free port of 127.0.0.1 with a fresh token. The
  // handler runs on the host's worker threads, one call at a time. `context` must outlive the
  // host.
  static std::expected<std::unique_ptr<PageHost>, std::string> start(
      const config::AppContext& context, CommandHandler handler);

  // Stops serving and ends every open event stream.
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // "http://127.0.0.1:PORT"
  std::string origin() const;
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // Sends an event to every open event stream of `window`'s page, as the shell sends one to a
  // window. When none is open it waits up to `wait` for one. Answers how many streams got it.
  std::size_t emit(std::string_view window, std::string_view event, const nlohmann::json& payload,
                   std::chrono::milliseconds wait = {});

  // The command calls answered so far, oldest first.
  std::vector<CommandCall> calls() const;

 private:
  struct Impl;
  PageHost(std::unique_ptr<Impl> impl, int port, std::string token);

  std::unique_ptr<Impl> impl_;
  int port_;
  std::string token_;
};

// What a host program does once it has printed its origin and token: serves until its standard
// input ends (the test that started it went away).
void serve_until_input_ends();

}  // namespace orvane::page_host
