/*
 * Implements tray icons on Linux with Ayatana AppIndicator. Each icon's image is written as a PNG
 * into a private runtime folder and passed to the indicator by absolute path. Its menu is built as
 * a GTK menu whose items report their id to the icon's handler. All access to icons_ and to GTK
 * goes through call_main_for, so it happens on the main thread. icons_ owns each Icon, and the
 * destructor drops the indicator references.
 */
#include "platform/linux/appindicator_tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "orvane/files.hpp"
#include "platform/linux/glib_util.hpp"
#include "platform/linux/xdg_folders.hpp"

namespace orvane::platform::linux_backend {

namespace {

// Per-item signal data: a pointer to the handler stored in the Icon, which stays put because the
// Icon is heap-held, and a copy of the item's id. free_item deletes it when the signal's closure
// is released.
struct ItemData {
  const TrayMenuHandler* handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer raw) {
  auto& data = *static_cast<ItemData*>(raw);
  // An empty handler makes activation a no-op.
  if (*data.handler) (*data.handler)(data.id);
}

void free_item(gpointer raw, GClosure*) {
  delete static_cast<ItemData*>(raw);
}

// Builds a new menu on each call; separators get no activate signal.
GtkWidget* build_menu(const Menu& menu, const TrayMenuHandler& handler) {
  GtkWidget* widget = gtk_menu_new();
  for (const MenuItem& item : menu.items) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      // Plain labels: an underscore in a text is a character, not a mnemonic.
      entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_activate),
                            new ItemData{&handler, item.id}, free_item, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  gtk_widget_show_all(widget);
  return widget;
}

// Rejects what check_tray_image does not accept, then reads the pixels as 8-bit RGBA rows of
// width*4 bytes, so a 16x16 image is 1024 bytes. The PNG is written to "<path>.tmp" and renamed
// over path, so the finished file replaces the old one in a single step.
std::expected<void, std::string> write_icon(const config::RgbaImage& image,
                                            const std::filesystem::path& path) {
  if (auto whole = check_tray_image(image); !whole) return whole;
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  // Released once the pixbuf has been made from it.
  g_bytes_unref(bytes);
  GError* error = nullptr;
  const auto temporary = path.string() + ".tmp";
  const bool saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved)
    return std::unexpected(fmt::format("could not write the tray image: {}", take_error(error)));
  if (auto moved = files::rename_over(temporary, path); !moved) {
    return std::unexpected(
        fmt::format("could not write the tray image: {}", files::os_error_text(moved.error())));
  }
  return {};
}

}  // namespace

AppIndicatorTray::~AppIndicatorTray() {
  for (auto& [id, icon] : icons_) g_object_unref(icon->indicator);
}

// Fails on a duplicate id. The file is "<runtime>/<name>/<name>-tray-<id>.png", and the
// indicator's id is "<name>-<id>".
std::expected<void, std::string> AppIndicatorTray::create(TrayIconOptions options,
                                                          TrayMenuHandler handler) {
  return loop_.call_main_for([&]() -> std::expected<void, std::string> {
    if (icons_.contains(options.id)) {
      return std::unexpected(fmt::format("a tray icon {} exists already", options.id));
    }
    auto base = folders_.private_runtime_dir();
    if (!base) return std::unexpected(base.error());
    const auto icon_folder = *base / name_;
    if (auto made = files::create_private_directories(icon_folder); !made) {
      return std::unexpected(fmt::format("could not create {}: {}", icon_folder.string(),
                                         files::os_error_text(made.error())));
    }
    const auto icon_file = icon_folder / fmt::format("{}-tray-{}.png", name_, options.id);
    if (auto written = write_icon(options.icon, icon_file); !written) return written;
    // An absolute file, not a name in an icon-theme path: the library's theme-path fallback
    // reads past the end of the theme's search path.
    AppIndicator* indicator =
        app_indicator_new(fmt::format("{}-{}", name_, options.id).c_str(), icon_file.c_str(),
                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return std::unexpected(std::string("could not create the tray icon"));
    app_indicator_set_title(indicator, options.tooltip.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The Icon is made before the menu so that item data point at the handler stored in the Icon,
    // not at the moved-from parameter.
    auto icon = std::make_unique<Icon>(Icon{indicator, std::move(handler)});
    app_indicator_set_menu(indicator, GTK_MENU(build_menu(options.menu, icon->handler)));
    icons_.emplace(options.id, std::move(icon));
    return {};
  });
}

bool AppIndicatorTray::exists(std::string_view id) {
  return loop_.call_main_for([&] { return icons_.contains(id); });
}

// Replaces the menu of an existing icon; the handler stays the one given to create.
std::expected<void, std::string> AppIndicatorTray::set_menu(std::string_view id, Menu menu) {
  return loop_.call_main_for([&]() -> std::expected<void, std::string> {
    auto found = icons_.find(id);
    if (found == icons_.end()) return std::unexpected(fmt::format("no tray icon {}", id));
    app_indicator_set_menu(found->second->indicator,
                           GTK_MENU(build_menu(menu, found->second->handler)));
    return {};
  });
}

}  // namespace orvane::platform::linux_backend
