#include "platform/linux/egl_vendors.hpp"

#include <EGL/egl.h>
#include <glib.h>

#include <optional>
#include <string>

namespace orvane::platform::linux_backend {

namespace {

// glvnd's choice of vendor files, each of which names a driver: a list of files, or else a
// list of folders holding them.
constexpr const char* VENDOR_FILES = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* VENDOR_FOLDERS = "__EGL_VENDOR_LIBRARY_DIRS";
// Never a folder, so it never holds a vendor file.
constexpr const char* NO_FOLDER = "/dev/null";

class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = g_getenv(name)) value_ = value;
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;
  ~SavedVariable() {
    if (value_) {
      g_setenv(name_, value_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

}  // namespace

void load_no_egl_driver() {
  const SavedVariable files(VENDOR_FILES);
  const SavedVariable folders(VENDOR_FOLDERS);
  g_unsetenv(VENDOR_FILES);
  g_setenv(VENDOR_FOLDERS, NO_FOLDER, TRUE);
  // The client extensions are those of every vendor: glvnd loads its vendor list for them.
  (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
}

}  // namespace orvane::platform::linux_backend
