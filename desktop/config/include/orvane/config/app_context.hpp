// The application context: everything the program knows about itself before it reads a file,
// assembled once by build_app_context and never changed afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/icons.hpp"
#include "orvane/config/page_table.hpp"
#include "orvane/config/security.hpp"

namespace orvane::config {

inline constexpr std::string_view SETTINGS_WINDOW = "settings";
inline constexpr std::string_view PILL_WINDOW = "pill";

struct PackageVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
};

// "0.1.1", with "-pre_release" and "+build" when present.
std::string version_text(const PackageVersion& version);

struct Identity {
  std::string product_name;
  std::string version;  // version_text of the package version, never different from it
  std::string identifier;
  std::optional<std::string> executable_name;  // none: the executable's own name
};

struct PackageInfo {
  std::string name;
  PackageVersion version;
  std::string authors;
  std::string description;
};

// Logical pixels.
struct Size {
  int width = 0;
  int height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};

// One window as the shell creates it. An empty optional leaves the setting to the shell's or the
// platform's ordinary default.
struct WindowConfig {
  std::string label;
  std::string page;  // a file of the page table, relative to PAGE_ORIGIN
  std::string title;
  Size size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  std::optional<Position> position;
  bool create = true;     // made when the event loop is ready
  bool visible = false;   // shown when made
  bool centred = false;   // on its monitor, when made
  bool resizable = true;  // by the user
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;  // at start
  bool maximized = false;   // at start
  bool focus_on_create = true;
  bool focusable = true;     // can ever take the keyboard focus
  bool decorations = true;   // frame and title bar
  bool transparent = false;  // background
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool on_all_desktops = false;
  bool skip_taskbar = false;
  bool hidden_from_capture = false;
  bool accepts_file_drops = true;
  bool private_browsing = false;  // keep no browsing data
  bool zoom_keys = false;
  bool browser_extensions = false;
  bool https_origin = false;  // pages come from the plain-HTTP form of the local origin
  bool scripts = true;
  bool form_autofill = true;
  bool link_previews = true;
  std::optional<std::string> theme;
  std::optional<std::string> background_colour;
  std::optional<bool> developer_tools;
  std::optional<std::string> user_agent;
  std::optional<std::string> browser_arguments;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_folder;
  std::optional<std::string> parent;
};

// "orvane-app://localhost/pill.html": what the window loads.
std::string page_url(const WindowConfig& window);

struct UrlSchemeConfig {
  std::vector<std::string> desktop_schemes;  // registered for the current user
  std::vector<std::string> mobile_domains;   // associated web domains; none
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // settings, then pill: the order the shell creates them
  UrlSchemeConfig url_schemes;
  RgbaImage default_window_icon;
  SecurityConfig security;
  PagePermissions permissions;
  PageTable pages;

  // The window with `label`, or none.
  const WindowConfig* window(std::string_view label) const;

  // The "Content-Security-Policy" header of the HTML page `page_key` ("/pill.html").
  std::string served_policy(std::string_view page_key) const;
};

// Pure: reads no file and no environment; the same record for the same table.
AppContext build_app_context(const PageTable& pages);

}  // namespace orvane::config
