// A command handler for page tests that answers from a JSON file, read again at every call so
// a test can change the answers by replacing the file:
//   {"app_version": {"ok": "0.1.1"}, "get_settings": {"error": "disk full"}}
#pragma once

#include <filesystem>

#include "orvane/page_host/page_host.hpp"

namespace orvane::page_host {

// A command the file does not name is answered with the error "command {name} not found";
// an unreadable file or entry answers an error that says so.
CommandHandler scripted_answers(std::filesystem::path file);

}  // namespace orvane::page_host
