// The pages in WebKitGTK web views: the page table served under the custom scheme
// "orvane-app" (registered as secure and CORS-enabled) with the policy header on every
// page, the command channel as a script message handler with reply, and events evaluated as
// scripts. All pages share one web process; opaque ones paint without GL compositing.
// Navigation away from the program's origin, new windows and dropped files never
// leave the page.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/event_loop.hpp"
#include "platform/page_host.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orvane::platform::linux_backend {

class WebKitPageHost final : public PageHost {
 public:
  explicit WebKitPageHost(EventLoop& loop);
  WebKitPageHost(const WebKitPageHost&) = delete;
  WebKitPageHost& operator=(const WebKitPageHost&) = delete;
  ~WebKitPageHost() override;

  void set_page_source(PageSource source) override;
  void set_command_handler(CommandHandler handler) override;

  // Events to window `label` wait for its page, which comes later. Main thread.
  void expect_view(const std::string& label);
  // The web view of window `label`, loading `uri`. Main thread.
  WebKitWebView* create_view(const std::string& label, const std::string& uri, bool transparent);
  // The web view of window `label`, or null; for tests that look into a page. Main thread.
  WebKitWebView* view(std::string_view label) const;
  // Forgets the view of a window that is gone. Main thread.
  void forget_view(const std::string& label);

  struct View;
  struct Callbacks;

 protected:
  std::expected<void, std::string> deliver(std::string_view label, std::string_view event,
                                           std::string_view payload_json) override;

 private:
  friend struct Callbacks;
  WebKitWebContext* web_context();

  EventLoop& loop_;
  PageSource source_;
  CommandHandler handler_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
};

}  // namespace orvane::platform::linux_backend
