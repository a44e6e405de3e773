/*
 * Opens URLs and files with the user's default handler through GIO. open_path turns a path into a
 * file URI and hands it to open_url, which launches the handler with the program's own environment
 * variables removed.
 */
#include "platform/linux/gio_url_opener.hpp"

#include <gio/gio.h>

#include "platform/linux/glib_util.hpp"
#include "platform/linux/own_environment.hpp"

namespace orvane::platform::linux_backend {

std::expected<void, std::string> GioUrlOpener::open_url(std::string_view url) {
  // The view is copied into a std::string because GLib needs a NUL-terminated string, which a
  // string_view need not be.
  const std::string text(url);
  // The handler (a browser, a file's program) gets the user's environment, not the program's.
  GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
  for (const std::string& name : own_variable_names()) {
    g_app_launch_context_unsetenv(launch.get(), name.c_str());
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), launch.get(), &error)) {
    return std::unexpected(take_error(error));
  }
  return {};
}

std::expected<void, std::string> GioUrlOpener::open_path(const std::filesystem::path& path) {
  GError* error = nullptr;
  // The path is made absolute first, because g_filename_to_uri accepts only absolute file names
  // and sets an error for a relative one.
  GCharPtr uri(g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error));
  if (!uri) return std::unexpected(take_error(error));
  return open_url(uri.get());
}

}  // namespace orvane::platform::linux_backend
