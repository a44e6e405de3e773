/*
 * Sets environment variables that the user has not set, and remembers their names so that the
 * environment for user-facing programs can be rebuilt without them. set_own_variable writes
 * through GLib and records the name in a function-local list. user_environment walks environ and
 * drops each entry whose name is on that list.
 */
#include "platform/linux/own_environment.hpp"

#include <glib.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace orvane::platform::linux_backend {

namespace {

// Written before the program's threads start, read afterwards: never both at once.
std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_own_variable(const char* name, const char* value) {
  // A variable that is present, even with an empty value, belongs to the user: it is neither
  // changed nor recorded.
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, TRUE);
  added().emplace_back(name);
}

std::vector<std::string> user_environment() {
  const auto& own = added();
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' yields its whole text as the name.
    const std::string_view name = text.substr(0, text.find('='));
    // Entries are copied whole and in environ's order.
    if (std::find(own.begin(), own.end(), name) == own.end()) entries.emplace_back(text);
  }
  return entries;
}

const std::vector<std::string>& own_variable_names() {
  return added();
}

}  // namespace orvane::platform::linux_backend
