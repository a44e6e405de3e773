/*
 * Assembles the program's fixed application context: build_app_context fills the identity, package
 * data, the two window definitions, URL schemes, the drawn window icon, the policy text and the
 * page permissions around a page table the caller passes in. The context's helpers then find a
 * window by its label and join the stored policy with the script hashes that table gives a page.
 */
#include "orvane/config/app_context.hpp"

#include <fmt/format.h>

#include "orvane/product_version.hpp"

namespace orvane::config {

// The three numbers are always written. Pre-release follows a "-" and build follows a "+", each
// only when it is non-empty, so 2.0.10 with "rc.1" and "7" gives "2.0.10-rc.1+7".
std::string version_text(const PackageVersion& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

std::string page_url(const WindowConfig& window) {
  // The page name is joined under PAGE_ORIGIN with a slash, so "settings.html" becomes PAGE_ORIGIN
  // followed by "/settings.html".
  return fmt::format("{}/{}", PAGE_ORIGIN, window.page);
}

// This is a linear, case-sensitive search in which the first exact label wins. The pointer stays
// valid only while windows is not resized.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& candidate : windows) {
    if (candidate.label == label) return &candidate;
  }
  return nullptr;
}

std::string AppContext::served_policy(std::string_view page_key) const {
  return config::served_policy(security.content_security_policy, pages.script_hashes(page_key));
}

namespace {

WindowConfig settings_window() {
  // Designated initializers must follow WindowConfig's declaration order, and every field not
  // named keeps its default.
  return {
      .label = std::string(SETTINGS_WINDOW),
      .page = "settings.html",
      .title = "Orvane",
      .size = {1100, 740},
      .min_size = Size{820, 600},
      .centred = true,
  };
}

WindowConfig pill_window() {
  return {
      .label = std::string(PILL_WINDOW),
      .page = "pill.html",
      .title = "Orvane recording",
      .size = {184, 44},
      .resizable = false,
      .focus_on_create = false,
      .focusable = false,
      .decorations = false,
      .transparent = true,
      .shadow = false,
      .always_on_top = true,
      .on_all_desktops = true,
      .skip_taskbar = true,
  };
}

}  // namespace

AppContext build_app_context(const PageTable& pages) {
  // Pre-release and build stay empty, so identity.version is just "major.minor.patch".
  const PackageVersion version{.major = product::VERSION_MAJOR,
                               .minor = product::VERSION_MINOR,
                               .patch = product::VERSION_PATCH};
  // The settings window comes first and the pill window second, and the tests read them by index
  // in that order.
  return AppContext{
      .identity =
          {
              .product_name = "Orvane",
              .version = version_text(version),
              .identifier = "io.orvane.desktop",
          },
      .package =
          {
              .name = "Orvane",
              .version = version,
              .authors = "",
              .description =
                  "Hold a key, speak, release: dictation into any app, powered by Mistral.",
          },
      .windows = {settings_window(), pill_window()},
      .url_schemes = {.desktop_schemes = {"orvane"}},
      .default_window_icon = default_window_icon(),
      .security = {.content_security_policy = std::string(CONTENT_SECURITY_POLICY)},
      .permissions = {.origin = std::string(PAGE_ORIGIN),
                      .windows = {std::string(SETTINGS_WINDOW), std::string(PILL_WINDOW)}},
      .pages = pages,
  };
}

}  // namespace orvane::config
