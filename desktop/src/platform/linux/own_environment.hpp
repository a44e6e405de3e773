// Settings the program makes in its own environment for itself and for the page processes that
// WebKit starts from it, which read theirs from there alone. The programs it starts for the user
// (the browser, the desktop's tools, an installer) get the environment as the user gave it.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform::linux_backend {

// Sets `name` to `value` unless the user has set it, and notes it as the program's own. Only
// while no other thread of the program runs.
void set_own_variable(const char* name, const char* value);

// The program's environment without the variables that set_own_variable added, as
// "NAME=value" entries.
std::vector<std::string> user_environment();

// The names of the variables that set_own_variable added.
const std::vector<std::string>& own_variable_names();

}  // namespace orvane::platform::linux_backend
