// Desktop entry files (.desktop) that start the program: the URL-scheme handler and the login
// entry. A path with spaces, quotes, "$" or "%" must reach the program unchanged, so every
// argument is quoted and escaped by the format's rules.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::platform::linux_backend {

// One argument of an Exec line, quoted; fails for text that is not UTF-8 or holds a NUL.
std::expected<std::string, std::string> exec_argument(std::string_view argument);

// `text` as the value of a string key: backslashes and control characters escaped.
std::string escape_value(std::string_view text);

struct DesktopEntry {
  std::string name;
  std::filesystem::path program;
  std::string exec_suffix;  // field codes after the program, " %u"; empty for none
  std::string extra_lines;  // further "Key=value\n" lines
};

// The file's text.
std::expected<std::string, std::string> render_desktop_entry(const DesktopEntry& entry);

// Writes `text` to `path` through a synced temporary file, creating the folder; a file that
// holds exactly `text` already is left alone. True when the file was written.
std::expected<bool, std::string> write_desktop_file(const std::filesystem::path& path,
                                                    std::string_view text);

}  // namespace orvane::platform::linux_backend
