// Ownership helpers for GLib values.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace orvane::platform::linux_backend {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GObjectDeleter {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// The error's message, freeing it; "unknown error" for none.
inline std::string take_error(GError* error) {
  if (error == nullptr) return "unknown error";
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

}  // namespace orvane::platform::linux_backend
