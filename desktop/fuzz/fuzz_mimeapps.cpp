// Any text as mimeapps.list through the reader of the default handler: it names at most one
// desktop file, with no ";" in it; the first line for the type in a "[Default Applications]"
// group decides, so one put before the text wins, one put after it counts only where the text
// names none, and one in another group changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "platform/linux/mimeapps.hpp"

using orvane::fuzz::check;
using orvane::platform::linux_backend::default_application;

namespace {

constexpr std::string_view TYPE = "x-scheme-handler/orvane";

std::string group(std::string_view name, std::string_view file) {
  return "[" + std::string(name) + "]\n" + std::string(TYPE) + "=" + std::string(file) + ";\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto found = default_application(text, TYPE);
  if (found) {
    check(found->find(';') == std::string_view::npos &&
          found->find('\n') == std::string_view::npos);
    check(text.find(*found) != std::string::npos);
  }
  const auto named = [](const std::optional<std::string_view>& file) {
    return file ? std::optional<std::string>(*file) : std::nullopt;
  };
  check(default_application(group("Default Applications", "first.desktop") + text, TYPE) ==
        "first.desktop");
  check(named(default_application(group("Added Associations", "other.desktop") + text, TYPE)) ==
        named(found));
  check(named(default_application(text + "\n" + group("Default Applications", "last.desktop"),
                                  TYPE)) ==
        (found ? named(found) : std::optional<std::string>("last.desktop")));
  return 0;
}
