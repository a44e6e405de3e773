/*
 * Implements the answer-once CommandReply and the checks emit makes before a backend's deliver. A
 * reply holds its sink until its first answer: send takes the sink out, so later answers find none
 * and are dropped, and a reply destroyed or overwritten while it still holds one answers with
 * NO_ANSWER.
 */
#include "platform/page_host.hpp"

#include <fmt/format.h>

namespace orvane::platform {

namespace {

constexpr std::string_view NO_ANSWER = R"({"error":"no answer from the program"})";

}  // namespace

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  if (this != &other) {
    // The reply being overwritten moves into a local whose destructor, at the end of this block,
    // answers its call with NO_ANSWER; the self check keeps a reply from answering its own call.
    CommandReply replaced(std::move(*this));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

// A moved-from reply holds a null sink, so only the reply that still owns the call answers here.
CommandReply::~CommandReply() {
  if (!sink_) return;
  try {
    send(std::string(NO_ANSWER));
  } catch (...) {
    // Nothing is left to tell the page with.
  }
}

void CommandReply::ok(const nlohmann::ordered_json& value) {
  send(R"({"ok":)" + json_text(value) + "}");
}

void CommandReply::ok_json(std::string_view json) {
  if (!nlohmann::json::accept(json)) {
    error("the program's answer is not JSON");
    return;
  }
  send(R"({"ok":)" + std::string(json) + "}");
}

void CommandReply::error(std::string_view text) {
  send(json_text(nlohmann::ordered_json{{"error", text}}));
}

void CommandReply::send(std::string reply) {
  if (!sink_) return;
  // The sink leaves the member before it is used, so the reply counts as answered even if the
  // sink's send throws.
  std::unique_ptr<ReplySink> sink = std::move(sink_);
  sink->send(std::move(reply));
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> PageHost::emit(std::string_view label, std::string_view event,
                                                std::string_view payload_json) {
  if (!is_valid_event_name(event))
    return std::unexpected(fmt::format("invalid event name {:?}", event));
  if (!nlohmann::json::accept(payload_json)) {
    return std::unexpected(fmt::format("the payload of {} is not JSON", event));
  }
  return deliver(label, event, payload_json);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace orvane::platform
