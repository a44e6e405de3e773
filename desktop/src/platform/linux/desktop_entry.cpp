/*
 * Builds and writes desktop entry files. exec_argument quotes one path for an Exec line, and
 * escape_value escapes text for a string value. render_desktop_entry joins both with the entry's
 * fixed keys, and write_desktop_file puts the text in place by renaming a synced temporary file
 * over the target, unless the target already holds the same text.
 */
#include "platform/linux/desktop_entry.hpp"

#include <fmt/format.h>

#include "orvane/files.hpp"
#include "orvane/text.hpp"

namespace orvane::platform::linux_backend {

std::expected<std::string, std::string> exec_argument(std::string_view argument) {
  // Text that is not UTF-8, or that holds a NUL, fails as a whole rather than being altered, so
  // the program never receives a changed path.
  if (!text::is_valid_utf8(argument) || argument.find('\0') != std::string_view::npos) {
    return std::unexpected(
        fmt::format("the path {:?} cannot be written in a desktop entry", std::string(argument)));
  }
  std::string quoted = "\"";
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string escape_value(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::expected<std::string, std::string> render_desktop_entry(const DesktopEntry& entry) {
  // The quoted program then also passes through escape_value, which doubles every backslash
  // exec_argument added: a$b becomes "a\$b" and is written as "a\\$b".
  auto program = exec_argument(entry.program.string());
  if (!program) return std::unexpected(program.error());
  // exec_suffix and extra_lines are inserted unescaped, and extra_lines supplies its own trailing
  // newlines, so the text that follows the Terminal line is exactly what the caller gave.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}{}\n"
      "Terminal=false\n"
      "{}",
      escape_value(entry.name), escape_value(*program), entry.exec_suffix, entry.extra_lines);
}

std::expected<bool, std::string> write_desktop_file(const std::filesystem::path& path,
                                                    std::string_view text) {
  // A file that is missing or cannot be read counts as different and is rewritten; returning false
  // means nothing on disk changed.
  if (auto current = files::read_file(path); current && *current == text) return false;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return std::unexpected(fmt::format("could not create {}: {}", path.parent_path().string(),
                                       files::os_error_text(error)));
  }
  auto temporary = path;
  temporary += ".tmp";
  if (auto written = files::write_file_synced(temporary, text, 0644); !written) {
    return std::unexpected(fmt::format("could not write {}: {}", temporary.string(),
                                       files::os_error_text(written.error())));
  }
  // After a failed rename the temporary file is removed; a failure of that removal is not
  // reported, and the rename's error is the one returned.
  if (auto moved = files::rename_over(temporary, path); !moved) {
    std::filesystem::remove(temporary, error);
    return std::unexpected(
        fmt::format("could not write {}: {}", path.string(), files::os_error_text(moved.error())));
  }
  return true;
}

}  // namespace orvane::platform::linux_backend
