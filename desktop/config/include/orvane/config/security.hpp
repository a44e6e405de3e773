// What the pages may do: the content security policy they are served with, and which pages may
// call the program's commands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config {

// The scheme and origin under which the shell serves the page table; the only origin whose
// pages may call commands, and the only one the web views may navigate to.
inline constexpr std::string_view PAGE_SCHEME = "orvane-app";
inline constexpr std::string_view PAGE_ORIGIN = "orvane-app://localhost";

// The policy before the script directive is added at serving time. Commands go through the web
// view's message handler and events come in as scripts the shell evaluates; neither is a
// network connection, so connect-src admits nothing at all.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'";

// `policy` with a script directive that admits the page's own origin and `script_hashes`:
// the text the "Content-Security-Policy" header of an HTML page carries.
std::string served_policy(std::string_view policy, std::span<const std::string> script_hashes);

struct SecurityConfig {
  std::string content_security_policy;
};

// Both windows' pages may call every command of the program and listen to its events, when they
// come from `origin`. The program grants pages nothing else: no window, tray, menu or other
// facility of the shell is reachable from a page.
struct PagePermissions {
  std::string origin;
  std::vector<std::string> windows;
};

}  // namespace orvane::config
