// The pages' channel to the program: named commands from a page, answered exactly once, and
// named events to one window's page.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Where a backend delivers the one answer of a command call: the whole reply text,
// {"ok":<json>} or {"error":"<text>"}. Any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void send(std::string reply) = 0;
};

// The answer of one command call. Answers exactly once: later answers are dropped, and a reply
// that is dropped unanswered answers "no answer from the program", so the page's Promise never
// resolves with nothing. Move-only; may be answered from any thread.
class CommandReply {
 public:
  explicit CommandReply(std::unique_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&& other) noexcept;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply();

  void ok(const nlohmann::ordered_json& value);
  // `json` must be one JSON value; anything else answers an error instead.
  void ok_json(std::string_view json);
  void error(std::string_view text);

  bool answered() const { return sink_ == nullptr; }

 private:
  void send(std::string reply);
  std::unique_ptr<ReplySink> sink_;
};

struct CommandCall {
  std::string window;  // label of the calling window
  std::string name;
  nlohmann::json args;  // always an object
  CommandReply reply;
};

// Runs on the main thread for every call from one of the program's own pages. Returns false
// when it has no such command; the host then answers "command {} not found" unless the reply
// was taken over.
using CommandHandler = std::function<bool(CommandCall& call)>;

// One file of the program's pages, as it is served.
struct PageFile {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // the header, for pages
};

// The file for a request path ("/settings.html"); none answers 404.
using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;

class PageHost {
 public:
  virtual ~PageHost() = default;

  // Serves the pages of every window; set before the first window is created.
  virtual void set_page_source(PageSource source) = 0;

  virtual void set_command_handler(CommandHandler handler) = 0;

  // Calls the page's event entry in the window `label` with the name and `payload_json`, which
  // must be one JSON value ("null" for none). Any thread; the page gets it in order of emission.
  // Fails for a name outside letters, digits and "-/:_", or a payload that is not JSON; a
  // window that does not exist is no error. Every backend refuses alike: the check is here.
  std::expected<void, std::string> emit(std::string_view label, std::string_view event,
                                        std::string_view payload_json);

 protected:
  // `emit` once the name and the payload have passed.
  virtual std::expected<void, std::string> deliver(std::string_view label, std::string_view event,
                                                   std::string_view payload_json) = 0;
};

// Compact JSON text of `value`; text that is not UTF-8 is replaced, never refused.
std::string json_text(const nlohmann::ordered_json& value);

// What `emit` accepts as an event name.
bool is_valid_event_name(std::string_view name);

}  // namespace orvane::platform
