#include "orvane/page_host/page_host.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "orvane/log.hpp"

namespace orvane::page_host {
namespace {

// Paths under this prefix are never looked up as pages, so an unknown /_host/ path gets a 404 even
// through the catch-all route.
constexpr std::string_view PREFIX = "/_host/";
// Each open event stream holds a worker thread; the pool leaves room for calls beside them.
constexpr std::size_t WORKERS = 32;
// The stream cap stays below the 32 workers, so at most 16 workers sit in streams and 16 remain
// free for other requests.
constexpr std::size_t MAX_STREAMS = 16;
// Request bodies over 1 MiB are refused by the server before any handler runs.
constexpr std::size_t MAX_BODY = 1 << 20;

// The pages' calls go to the host's own origin; everything else is refused as in the program.
std::string host_policy(std::string_view policy) {
  // Only the first occurrence of the exact text is replaced; a policy without it is returned
  // unchanged.
  std::string text(policy);
  constexpr std::string_view none = "connect-src 'none'";
  if (const auto at = text.find(none); at != std::string::npos) {
    text.replace(at, none.size(), "connect-src 'self'");
  }
  return text;
}

std::expected<std::string, std::string> random_token() {
  unsigned char bytes[32];
  // 32 random bytes become a 64-character token. Failing to get them fails start.
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return std::unexpected("no random source for the token");
  std::string token;
  // Each byte becomes two lowercase hex digits, for example 0x0a becomes "0a".
  for (const auto byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

struct PageHost::Impl {
  // pending holds the serialized deliveries not yet written. opened stays false until the first
  // chunk has been produced.
  struct Stream {
    std::string window;
    std::deque<std::string> pending;
    bool opened = false;
  };

  // This is a reference: the context must outlive the host, because every page request reads from
  // it.
  const config::AppContext& context;
  CommandHandler handler;
  std::string token;
  std::string expected_host;
  httplib::Server server;
  std::thread thread;

  // This mutex is separate from `mutex`, so a slow handler does not hold up streams, emit or the
  // call list.
  std::mutex handler_mutex;

  // It is mutable because the const list_calls and PageHost::calls lock it.
  mutable std::mutex mutex;
  std::condition_variable changed;
  // Streams are shared pointers, so a provider lambda keeps its stream alive after the release
  // callback has removed it from this list.
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<CommandCall> calls;
  bool stopping = false;

  Impl(const config::AppContext& context, CommandHandler handler, std::string token)
      : context(context), handler(std::move(handler)), token(std::move(token)) {}

  // "/pill.html" -> "pill"; empty for a page of no window.
  std::string window_of_page(std::string_view page) const {
    // The path must be exactly "/" plus the window's page, for example "/pill.html" for the page
    // "pill.html". The size check comes first, so front() is never called on an empty path.
    for (const auto& window : context.windows) {
      if (page.size() == window.page.size() + 1 && page.front() == '/' &&
          page.substr(1) == window.page) {
        return window.label;
      }
    }
    return {};
  }

  bool authorised(const httplib::Request& req) const {
    // A missing header reads as empty and fails the length check. Otherwise CRYPTO_memcmp compares
    // the whole token in time that does not depend on where the bytes differ.
    const auto given = req.get_header_value(std::string(TOKEN_HEADER));
    return given.size() == token.size() &&
           CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
  }

  // Host is checked before the token, so a wrong Host gets a 421 even with a valid token.
  // Unhandled lets routing go on, and every request that passes is marked no-store.
  httplib::Server::HandlerResponse check(const httplib::Request& req,
                                         httplib::Response& res) const {
    if (req.get_header_value("Host") != expected_host) {
      res.status = 421;
      res.set_content("this host answers only to its own address\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!authorised(req)) {
      res.status = 401;
      res.set_content("missing or wrong token\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void serve_page(const httplib::Request& req, httplib::Response& res) const {
    // The catch-all GET route also receives unknown /_host/ paths; these get an empty 404.
    if (std::string_view(req.path).starts_with(PREFIX)) {
      res.status = 404;
      return;
    }
    auto file = context.pages.get_file(req.path);
    if (!file) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    // Only HTML files get the policy: the host's policy, with its script hashes added for that
    // file's key.
    if (file->is_html()) {
      res.set_header("Content-Security-Policy",
                     config::served_policy(host_policy(context.security.content_security_policy),
                                           context.pages.script_hashes(file->key)));
    }
    res.set_content(std::move(file->content), std::string(file->content_type));
  }

  // Malformed calls get a 400. A refused page and handler failures get a 200 with {"error": text},
  // so the page's call rejects with that text.
  void invoke(const httplib::Request& req, httplib::Response& res) {
    // parse is called without exceptions; bad JSON yields a discarded value, which is not an
    // object and so gets a 400.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("page") || !body["page"].is_string() ||
        !body.contains("cmd") || !body["cmd"].is_string() ||
        (body.contains("args") && !body["args"].is_object())) {
      answer_json(res, 400, {{"error", "a call is {\"page\", \"cmd\", \"args\"}"}});
      return;
    }
    const auto window = window_of_page(body["page"].get<std::string>());
    if (window.empty()) {
      answer_json(res, 200, {{"error", "command refused: page is not the application's"}});
      return;
    }
    const auto command = body["cmd"].get<std::string>();
    // A call without args reaches the handler with an empty object.
    const auto args = body.value("args", nlohmann::json::object());
    {
      // The call is recorded before the handler runs, so the list also holds calls whose handler
      // failed or threw. Refused and malformed calls are never recorded.
      std::lock_guard lock(mutex);
      calls.push_back({window, command, args});
    }
    std::expected<nlohmann::json, std::string> answer;
    // The handler's exception becomes error text and the lock_guard releases the handler mutex, so
    // one throwing handler does not block later calls.
    try {
      std::lock_guard lock(handler_mutex);
      answer = handler(window, command, args);
    } catch (const std::exception& error) {
      answer = std::unexpected(fmt::format("the command handler failed: {}", error.what()));
    }
    answer_json(
        res, 200,
        answer ? nlohmann::json{{"ok", *answer}} : nlohmann::json{{"error", answer.error()}});
  }

  // Opens a server-sent event stream for the window of the `page` query parameter. A page of no
  // window gets a 400, and a 17th concurrent stream gets a 503.
  void events(const httplib::Request& req, httplib::Response& res) {
    const auto window = window_of_page(req.get_param_value("page"));
    if (window.empty()) {
      res.status = 400;
      res.set_content("events need the page of a window\n", "text/plain");
      return;
    }
    auto stream = std::make_shared<Stream>(Stream{window, {}});
    {
      std::lock_guard lock(mutex);
      if (streams.size() >= MAX_STREAMS) {
        res.status = 503;
        return;
      }
      // Registered now, so nothing sent before the first chunk is written gets lost.
      streams.push_back(stream);
    }
    // Wakes an emit that may be waiting for a stream of this window.
    changed.notify_all();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          // The first call returns at once. Later calls wait up to a second for pending data or a
          // stop, then write either the queued data lines or a ": still here" comment. A failed
          // write ends the stream.
          std::unique_lock lock(mutex);
          // A first chunk at once, so the page sees its stream open; then a periodic comment,
          // which also finds out when the page has gone away.
          if (stream->opened) {
            changed.wait_for(lock, std::chrono::seconds(1),
                             [&] { return stopping || !stream->pending.empty(); });
          }
          stream->opened = true;
          // Returning false ends the chunked response and frees the worker; stop relies on this to
          // finish.
          if (stopping) return false;
          std::string out = stream->pending.empty() ? ": still here\n\n" : "";
          for (; !stream->pending.empty(); stream->pending.pop_front()) {
            out += "data: " + stream->pending.front() + "\n\n";
          }
          // The lock is released before the write, so a slow reader does not block emit or other
          // streams.
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, stream](bool) {
          std::lock_guard lock(mutex);
          std::erase(streams, stream);
        });
  }

  // Waits up to `wait` for any stream of the window; a zero wait checks once. A stop also ends the
  // wait. The event is queued on every matching stream, and the count is streams queued, not
  // streams already written.
  std::size_t emit(std::string_view window, std::string_view event, const nlohmann::json& payload,
                   std::chrono::milliseconds wait) {
    const auto delivery = nlohmann::json{{"event", event}, {"payload", payload}}.dump();
    std::size_t delivered = 0;
    {
      std::unique_lock lock(mutex);
      const auto has_stream = [&] {
        return std::any_of(streams.begin(), streams.end(),
                           [&](const auto& stream) { return stream->window == window; });
      };
      changed.wait_for(lock, wait, [&] { return stopping || has_stream(); });
      for (const auto& stream : streams) {
        if (stream->window != window) continue;
        stream->pending.push_back(delivery);
        ++delivered;
      }
    }
    // The notify comes after the lock is released, so the woken providers can take it at once.
    changed.notify_all();
    return delivered;
  }

  void emit_request(const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("window") || !body["window"].is_string() ||
        !body.contains("event") || !body["event"].is_string() ||
        (body.contains("waitMs") && !body["waitMs"].is_number_unsigned())) {
      answer_json(res, 400,
                  {{"error", "an event is {\"window\", \"event\", \"payload\", \"waitMs\"}"}});
      return;
    }
    // waitMs is capped at 30 seconds, so {"waitMs": 60000} waits at most 30000 ms. A negative or
    // fractional waitMs fails the unsigned check above and gets a 400.
    const auto wait = std::min<std::uint64_t>(body.value("waitMs", 0u), 30'000);
    const auto delivered =
        emit(body["window"].get<std::string>(), body["event"].get<std::string>(),
             body.value("payload", nlohmann::json()), std::chrono::milliseconds(wait));
    answer_json(res, 200, {{"delivered", delivered}});
  }

  void list_calls(httplib::Response& res) const {
    auto list = nlohmann::json::array();
    std::lock_guard lock(mutex);
    for (const auto& call : calls) {
      list.push_back({{"window", call.window}, {"cmd", call.command}, {"args", call.args}});
    }
    answer_json(res, 200, list);
  }

  // The order matters. Stream providers first see stopping and return false, giving back their
  // workers. Only then are the server stopped and its thread joined; otherwise the join could wait
  // on open streams.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

PageHost::PageHost(std::unique_ptr<Impl> impl, int port, std::string token)
    : impl_(std::move(impl)), port_(port), token_(std::move(token)) {}

PageHost::~PageHost() {
  impl_->stop();
}

std::string PageHost::origin() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::size_t PageHost::emit(std::string_view window, std::string_view event,
                           const nlohmann::json& payload, std::chrono::milliseconds wait) {
  return impl_->emit(window, event, payload, wait);
}

std::vector<CommandCall> PageHost::calls() const {
  std::lock_guard lock(impl_->mutex);
  // The list is copied under the lock, so the caller gets a snapshot.
  return impl_->calls;
}

std::expected<std::unique_ptr<PageHost>, std::string> PageHost::start(
    const config::AppContext& context, CommandHandler handler) {
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  auto impl = std::make_unique<Impl>(context, std::move(handler), *token);
  auto* self = impl.get();
  auto& server = impl->server;
  // The server calls this factory to create its task queue, which gives it a pool of WORKERS
  // threads.
  server.new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
  // Bounds how long a stop waits for idle connections.
  server.set_keep_alive_timeout(1);
  // Answers are small: without this, Nagle holds back their last segment for tens of ms.
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(MAX_BODY);
  // Every request passes check before any route below, including the page routes.
  server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    return self->check(req, res);
  });
  server.Get("/_host/events", [self](const httplib::Request& req, httplib::Response& res) {
    self->events(req, res);
  });
  server.Get("/_host/calls",
             [self](const httplib::Request&, httplib::Response& res) { self->list_calls(res); });
  // The catch-all is registered after the /_host/ GET routes so that those match first.
  server.Get(".*", [self](const httplib::Request& req, httplib::Response& res) {
    self->serve_page(req, res);
  });
  server.Post("/_host/invoke", [self](const httplib::Request& req, httplib::Response& res) {
    self->invoke(req, res);
  });
  server.Post("/_host/emit", [self](const httplib::Request& req, httplib::Response& res) {
    self->emit_request(req, res);
  });

  // Port 0 or a negative port means the bind failed.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected("cannot listen on 127.0.0.1");
  self->expected_host = fmt::format("127.0.0.1:{}", port);
  // Serving runs on a thread of its own; start returns while it keeps serving.
  self->thread = std::thread([self] {
    if (!self->server.listen_after_bind()) {
      log::get("orvane_lib")->error("the page test host stopped serving");
    }
  });
  // A stop before the server runs would be lost and leave the thread serving for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Spins for up to 10 seconds until the server reports running, so that a later stop is not
  // missed.
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server.stop();
      self->thread.detach();
      return std::unexpected("the page test host did not start serving");
    }
    std::this_thread::yield();
  }
  // The constructor is private, so this uses new rather than make_unique.
  return std::unique_ptr<PageHost>(new PageHost(std::move(impl), port, *token));
}

void serve_until_input_ends() {
  char buffer[256];
  while (true) {
    // Input is read and discarded. It returns at end of input or on a read error other than EINTR;
    // EINTR just reads again.
    const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
}

}  // namespace orvane::page_host
