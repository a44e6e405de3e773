#include "platform/linux/xdg_url_scheme.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orvane/files.hpp"
#include "orvane/text.hpp"
#include "platform/linux/desktop_entry.hpp"
#include "platform/linux/mimeapps.hpp"
#include "platform/linux/xdg_folders.hpp"

namespace orvane::platform::linux_backend {

namespace {

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme_name(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// Whether the user's mimeapps.list names `file_name` first as the default handler of `mime_type`,
// as xdg-mime leaves it.
bool is_default_handler(const std::filesystem::path& mimeapps, std::string_view mime_type,
                        std::string_view file_name) {
  auto text = files::read_file(mimeapps);
  return text && default_application(*text, mime_type) == file_name;
}

}  // namespace

std::expected<void, std::string> XdgUrlScheme::register_schemes(
    const std::vector<std::string>& schemes) {
  if (schemes.empty()) return {};
  std::string mime_types;
  for (const auto& scheme : schemes) {
    if (!is_scheme_name(scheme))
      return std::unexpected(fmt::format("invalid URL scheme {:?}", scheme));
    mime_types += fmt::format("x-scheme-handler/{};", text::ascii_lowercase(scheme));
  }
  auto program = folders_.executable();
  if (!program) return std::unexpected(program.error());
  auto data = folders_.data_home();
  if (!data) return std::unexpected(data.error());

  const std::string file_name = identifier_ + ".desktop";
  auto entry =
      render_desktop_entry({.name = product_name_,
                            .program = *program,
                            .exec_suffix = " %u",
                            .extra_lines = "NoDisplay=true\nMimeType=" + mime_types + "\n"});
  if (!entry) return std::unexpected(entry.error());
  auto written = write_desktop_file(*data / "applications" / file_name, *entry);
  if (!written) return std::unexpected(written.error());
  // Nothing changed and every scheme is ours already: no process to start.
  auto config = folders_.roaming_app_data();
  if (!*written && config && std::ranges::all_of(schemes, [&](const std::string& scheme) {
        return is_default_handler(*config / "mimeapps.list",
                                  "x-scheme-handler/" + text::ascii_lowercase(scheme), file_name);
      })) {
    return {};
  }

  for (const auto& scheme : schemes) {
    auto result = processes_.run(
        "xdg-mime", {"default", file_name, "x-scheme-handler/" + text::ascii_lowercase(scheme)},
        {});
    if (!result) return std::unexpected(fmt::format("could not run xdg-mime: {}", result.error()));
    if (result->exit_code != 0) {
      return std::unexpected(fmt::format("xdg-mime failed ({}): {}", result->exit_code,
                                         text::trim_unicode_whitespace(result->standard_error)));
    }
  }
  return {};
}

}  // namespace orvane::platform::linux_backend
