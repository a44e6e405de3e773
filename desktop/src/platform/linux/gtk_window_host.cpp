/*
 * Keeps the program's GTK top-level windows in a map by label and runs every operation on them on
 * the main thread through the event loop, answering an unknown label with an error. create builds
 * and realizes a window around a placeholder holder widget, tells the page host to expect a view,
 * and schedules the web view to be added from a low-priority idle source. When a window is
 * destroyed, it leaves both the map and the page host. Sizes and positions cross this interface in
 * physical pixels and are divided or multiplied by the GDK scale factor; a size requested but not
 * yet configured is kept on the window object, where center can read it.
 */
#include "platform/linux/gtk_window_host.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <tuple>
#include <utility>

#include "orvane/config/app_context.hpp"
#include "platform/linux/webkit_page_host.hpp"

namespace orvane::platform::linux_backend {

namespace {

using Result = std::expected<void, std::string>;

// The size asked of a window by set_size that it has not been configured to yet.
constexpr const char* PENDING_SIZE = "orvane-pending-size";

std::string no_window(std::string_view label) {
  return fmt::format("no window labelled {}", label);
}

// The factor is clamped to at least 1, so the divisions in set_size and set_position never divide
// by zero.
int scale_of(GtkWidget* window) {
  return std::max(1, gtk_widget_get_scale_factor(window));
}

// GDK on X11 scales every window alike.
int display_scale() {
  // Reads only the first monitor's factor; a missing display or monitor gives 1.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// Multiplies logical coordinates by the scale, and clamps negative widths and heights to 0; for
// example, {10, 20, 800x600} at scale 2 becomes {20, 40, 1600x1200}.
Rect physical(const GdkRectangle& logical, int scale) {
  return {{logical.x * scale, logical.y * scale},
          {static_cast<std::uint32_t>(std::max(0, logical.width) * scale),
           static_cast<std::uint32_t>(std::max(0, logical.height) * scale)}};
}

// Gives the monitor's full geometry and its work area in physical pixels, together with its scale;
// a null monitor yields an empty optional.
std::optional<Monitor> describe(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle area;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work_area);
  return Monitor{physical(area, scale), physical(work_area, scale), static_cast<double>(scale)};
}

// Returns a new pixbuf that the caller must unref, or null when either dimension is not positive
// or the buffer is not exactly width*height*4 bytes; for example, a 16x16 icon needs 1024 bytes of
// 8-bit RGBA.
GdkPixbuf* pixbuf_of(const config::RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  // g_bytes_new copied the pixels, and the pixbuf keeps its own reference to the bytes, so
  // dropping this reference leaves the pixbuf valid.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// Holds the static GTK signal and idle handlers as a nested type, which lets them reach the host's
// private maps and handler.
struct GtkWindowHost::Callbacks {
  // One Data per window, shared by its delete-event and destroy handlers; it is freed only through
  // the delete-event connection's destroy notify.
  struct Data {
    GtkWindowHost* owner;
    std::string label;
  };

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer raw) {
    auto& data = *static_cast<Data*>(raw);
    // With no handler installed, FALSE lets GTK go on and destroy the window; with a handler, its
    // prevent_close decides whether the window stays.
    if (!data.owner->handler_) return FALSE;
    const auto response =
        data.owner->handler_(data.label, WindowEvent{WindowEvent::Kind::CloseRequested});
    return response.prevent_close ? TRUE : FALSE;
  }

  // Runs on every destruction, whether user-initiated or from gtk_widget_destroy, so the label
  // stops resolving and the page host drops its view.
  static void on_destroy(GtkWidget*, gpointer raw) {
    auto& data = *static_cast<Data*>(raw);
    data.owner->windows_.erase(data.label);
    data.owner->pages_.forget_view(data.label);
  }

  static void free_data(gpointer raw, GClosure*) { delete static_cast<Data*>(raw); }

  // State for one scheduled view addition; the extra window reference keeps the pointer valid even
  // if the window is destroyed before the idle source runs.
  struct LaterView {
    GtkWindowHost* owner;
    GtkWidget* window;  // a reference of its own
    std::string label;
    std::string uri;
    bool transparent;
    guint source = 0;
  };

  static gboolean add_view(gpointer raw) {
    auto& later = *static_cast<LaterView*>(raw);
    GtkWindowHost& owner = *later.owner;
    // The source id is removed from later_views_ first, because returning G_SOURCE_REMOVE ends the
    // source and the destructor must not remove it again.
    std::erase(owner.later_views_, later.source);
    auto found = owner.windows_.find(later.label);
    // When the window is gone, or the label now names a different window, nothing is added; the
    // held reference makes this pointer comparison meaningful.
    if (found == owner.windows_.end() || found->second != later.window) return G_SOURCE_REMOVE;
    GtkWidget* view =
        GTK_WIDGET(owner.pages_.create_view(later.label, later.uri, later.transparent));
    GtkWidget* holder = gtk_bin_get_child(GTK_BIN(later.window));
    // A layout, used for non-resizable windows, does not size its child, so the view receives the
    // holder's requested size and is placed at 0,0; a box stretches the view to fill it.
    if (GTK_IS_LAYOUT(holder)) {
      int width = 0;
      int height = 0;
      gtk_widget_get_size_request(holder, &width, &height);
      gtk_widget_set_size_request(view, width, height);
      gtk_layout_put(GTK_LAYOUT(holder), view, 0, 0);
    } else {
      gtk_box_pack_start(GTK_BOX(holder), view, TRUE, TRUE, 0);
    }
    gtk_widget_show(view);
    return G_SOURCE_REMOVE;
  }

  // GLib calls this after add_view returns, or when the source is removed, so the window reference
  // and the LaterView are released exactly once.
  static void free_later_view(gpointer raw) {
    auto* later = static_cast<LaterView*>(raw);
    g_object_unref(later->window);
    delete later;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer) {
    // Any configure event means the window has taken a real size, so the pending size is dropped;
    // setting null runs the destroy notify that set_size attached.
    g_object_set_data(G_OBJECT(widget), PENDING_SIZE, nullptr);
    return FALSE;
  }
};

// Idle sources are removed first, so add_view never runs against a destroyed host. on_destroy is
// disconnected before each destroy, so destruction does not erase from the map being iterated or
// call into the page host.
GtkWindowHost::~GtkWindowHost() {
  for (guint source : std::exchange(later_views_, {})) g_source_remove(source);
  auto windows = std::move(windows_);
  for (auto& [label, window] : windows) {
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&Callbacks::on_destroy),
                                         nullptr);
    gtk_widget_destroy(window);
  }
}

// Runs fn on the main thread with the labelled widget; fn's return type must be an expected, so
// that an unknown label can be returned as no_window.
template <class F>
auto GtkWindowHost::with_window(std::string_view label, F fn)
    -> decltype(fn(std::declval<GtkWidget*>())) {
  using R = decltype(fn(std::declval<GtkWidget*>()));
  return loop_.call_main_for([&]() -> R {
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    return fn(found->second);
  });
}

Result GtkWindowHost::create(const config::WindowConfig& definition,
                             const config::RgbaImage& icon) {
  return loop_.call_main_for([&]() -> Result {
    if (windows_.contains(definition.label)) {
      return std::unexpected(fmt::format("a window labelled {} exists already", definition.label));
    }
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, definition.title.c_str());
    gtk_window_set_default_size(window, definition.size.width, definition.size.height);
    // Geometry hints are set only when some limit exists, and each hint flag marks which fields of
    // the struct GTK should read.
    if (definition.min_size || definition.max_size) {
      GdkGeometry geometry{};
      int hints = 0;
      if (definition.min_size) {
        geometry.min_width = definition.min_size->width;
        geometry.min_height = definition.min_size->height;
        hints |= GDK_HINT_MIN_SIZE;
      }
      if (definition.max_size) {
        geometry.max_width = definition.max_size->width;
        geometry.max_height = definition.max_size->height;
        hints |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_resizable(window, definition.resizable);
    gtk_window_set_decorated(window, definition.decorations);
    gtk_window_set_deletable(window, definition.closable);
    gtk_window_set_keep_above(window, definition.always_on_top);
    gtk_window_set_keep_below(window, definition.always_on_bottom);
    if (definition.on_all_desktops) gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, definition.skip_taskbar);
    gtk_window_set_accept_focus(window, definition.focusable);
    // The window takes focus on first showing only when it is both focusable and asked to do so on
    // creation.
    gtk_window_set_focus_on_map(window, definition.focusable && definition.focus_on_create);
    if (definition.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // This explicit move is issued after any centring request, so a window with both settings also
    // gets the configured position.
    if (definition.position)
      gtk_window_move(window, definition.position->x, definition.position->y);
    if (definition.transparent) {
      // Without an RGBA visual, the window keeps the default visual but is still app-paintable.
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
        gtk_widget_set_visual(widget, rgba);
      }
      gtk_widget_set_app_paintable(widget, TRUE);
    }
    // An invalid icon gives no pixbuf and leaves the default icon; gtk_window_set_icon keeps its
    // own reference, so this one is dropped.
    if (GdkPixbuf* pixbuf = pixbuf_of(icon)) {
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }

    auto* data = new Callbacks::Data{this, definition.label};
    g_signal_connect_data(widget, "delete-event", G_CALLBACK(&Callbacks::on_delete), data,
                          &Callbacks::free_data, GConnectFlags{});
    // The destroy handler shares data without a destroy notify, so data stays alive until the
    // delete-event connection is dropped when the window is finalized.
    g_signal_connect(widget, "destroy", G_CALLBACK(&Callbacks::on_destroy), data);
    g_signal_connect(widget, "configure-event", G_CALLBACK(&Callbacks::on_configure), nullptr);

    // The page's view comes later, into a holder that stands in its place meanwhile. A window
    // the user cannot resize takes its size from its content: a holder of that size, which a
    // page's own natural size does not stretch.
    GtkWidget* holder = definition.resizable ? gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)
                                             : gtk_layout_new(nullptr, nullptr);
    if (!definition.resizable) {
      gtk_widget_set_size_request(holder, definition.size.width, definition.size.height);
    }
    gtk_container_add(GTK_CONTAINER(widget), holder);
    gtk_widget_show(holder);
    // Realized, so the window exists for the system and knows its monitor before it is shown.
    gtk_widget_realize(widget);
    // The map stores the widget pointer without a reference of its own; the pointer stays valid
    // until on_destroy erases it.
    windows_.emplace(definition.label, widget);
    pages_.expect_view(definition.label);
    // The web view, and the page process the first one starts, once the main loop has nothing
    // more urgent: the shortcut and the tray are set up first.
    auto* later = new Callbacks::LaterView{this, GTK_WIDGET(g_object_ref(widget)), definition.label,
                                           config::page_url(definition), definition.transparent};
    // G_PRIORITY_LOW runs only after default-priority sources, which include the event loop's task
    // queue.
    later->source =
        g_idle_add_full(G_PRIORITY_LOW, &Callbacks::add_view, later, &Callbacks::free_later_view);
    later_views_.push_back(later->source);
    // A window that is not visible stays realized but unmapped until show is called.
    if (definition.visible) gtk_widget_show(widget);
    return {};
  });
}

bool GtkWindowHost::exists(std::string_view label) {
  return loop_.call_main_for([&] { return windows_.contains(label); });
}

Result GtkWindowHost::show(std::string_view label) {
  return with_window(label, [](GtkWidget* w) -> Result {
    gtk_widget_show(w);
    return {};
  });
}

Result GtkWindowHost::hide(std::string_view label) {
  return with_window(label, [](GtkWidget* w) -> Result {
    gtk_widget_hide(w);
    return {};
  });
}

Result GtkWindowHost::focus(std::string_view label) {
  return with_window(label, [](GtkWidget* w) -> Result {
    gtk_window_present(GTK_WINDOW(w));
    return {};
  });
}

Result GtkWindowHost::unminimize(std::string_view label) {
  return with_window(label, [](GtkWidget* w) -> Result {
    gtk_window_deiconify(GTK_WINDOW(w));
    return {};
  });
}

Result GtkWindowHost::center(std::string_view label) {
  return with_window(label, [](GtkWidget* w) -> Result {
    GdkWindow* gdk_window = gtk_widget_get_window(w);
    GdkDisplay* display = gtk_widget_get_display(w);
    // An unrealized window has no GdkWindow, so the primary monitor is used instead.
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return std::unexpected(std::string("the window is on no monitor"));
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // A resize just asked for has not reached the window yet; centre the size it will have.
    int width = 0;
    int height = 0;
    if (auto* pending =
            static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(w), PENDING_SIZE))) {
      std::tie(width, height) = *pending;
    } else {
      gtk_window_get_size(GTK_WINDOW(w), &width, &height);
    }
    // Centres within the work area in logical pixels; for example, a 0,0 1920x1050 area and an
    // 800x600 window give 560,225.
    gtk_window_move(GTK_WINDOW(w), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return {};
  });
}

Result GtkWindowHost::set_focusable(std::string_view label, bool focusable) {
  return with_window(label, [focusable](GtkWidget* w) -> Result {
    gtk_window_set_accept_focus(GTK_WINDOW(w), focusable);
    // Both flags change together, unlike at creation, where focus on map also depends on
    // focus_on_create.
    gtk_window_set_focus_on_map(GTK_WINDOW(w), focusable);
    return {};
  });
}

Result GtkWindowHost::set_ignore_mouse(std::string_view label, bool ignore) {
  return with_window(label, [ignore](GtkWidget* w) -> Result {
    // Kept by GTK and applied again whenever the window is realized or mapped.
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      // An empty input region lets every click pass through the window, while null restores the
      // default of the whole window taking input.
      gtk_widget_input_shape_combine_region(w, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(w, nullptr);
    }
    return {};
  });
}

Result GtkWindowHost::set_always_on_top(std::string_view label, bool on_top) {
  return with_window(label, [on_top](GtkWidget* w) -> Result {
    gtk_window_set_keep_above(GTK_WINDOW(w), on_top);
    return {};
  });
}

Result GtkWindowHost::set_size(std::string_view label, PhysicalSize size) {
  return with_window(label, [size](GtkWidget* w) -> Result {
    const int scale = scale_of(w);
    // Integer division truncates, with a floor of 1; for example, 1601x1201 at scale 2 becomes
    // 800x600. The new pair replaces any earlier pending pair through its destroy notify.
    const int width = std::max<int>(1, static_cast<int>(size.width) / scale);
    const int height = std::max<int>(1, static_cast<int>(size.height) / scale);
    gtk_window_resize(GTK_WINDOW(w), width, height);
    g_object_set_data_full(G_OBJECT(w), PENDING_SIZE, new std::pair<int, int>(width, height),
                           [](gpointer p) { delete static_cast<std::pair<int, int>*>(p); });
    return {};
  });
}

Result GtkWindowHost::set_position(std::string_view label, PhysicalPosition position) {
  return with_window(label, [position](GtkWidget* w) -> Result {
    const int scale = scale_of(w);
    // Division truncates toward zero, so -3 at scale 2 becomes -1.
    gtk_window_move(GTK_WINDOW(w), position.x / scale, position.y / scale);
    return {};
  });
}

std::expected<PhysicalSize, std::string> GtkWindowHost::outer_size(std::string_view label) {
  return with_window(label, [](GtkWidget* w) -> std::expected<PhysicalSize, std::string> {
    const int scale = scale_of(w);
    GdkWindow* gdk_window = gtk_widget_get_window(w);
    int width = 0;
    int height = 0;
    // A mapped window reports its frame extents, which include decorations; otherwise the size GTK
    // holds for the window is used.
    if (gdk_window != nullptr && gtk_widget_get_mapped(w)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(w), &width, &height);
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width) * scale),
                        static_cast<std::uint32_t>(std::max(0, height) * scale)};
  });
}

std::expected<std::optional<Monitor>, std::string> GtkWindowHost::current_monitor(
    std::string_view label) {
  return with_window(label, [](GtkWidget* w) -> std::expected<std::optional<Monitor>, std::string> {
    GdkWindow* gdk_window = gtk_widget_get_window(w);
    // A window not yet realized gives an empty optional rather than an error.
    if (gdk_window == nullptr) return std::optional<Monitor>();
    return describe(gdk_display_get_monitor_at_window(gtk_widget_get_display(w), gdk_window));
  });
}

std::expected<std::optional<Monitor>, std::string> GtkWindowHost::monitor_from_point(double x,
                                                                                     double y) {
  return loop_.call_main_for([&]() -> std::expected<std::optional<Monitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    const int scale = display_scale();
    // The physical point is divided by the display scale and floored, so negative coordinates
    // round down; for example, x=-1 at scale 2 gives -1, not 0.
    const int lx = static_cast<int>(std::floor(x / scale));
    const int ly = static_cast<int>(std::floor(y / scale));
    // GDK answers the nearest monitor for a point outside all of them; that is not "containing".
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      // Edges are half-open, so a point on a right or bottom edge belongs to the neighbouring
      // monitor.
      if (lx >= area.x && lx < area.x + area.width && ly >= area.y && ly < area.y + area.height) {
        return describe(monitor);
      }
    }
    return std::optional<Monitor>();
  });
}

std::expected<std::optional<Monitor>, std::string> GtkWindowHost::primary_monitor() {
  return loop_.call_main_for([&]() -> std::expected<std::optional<Monitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    // describe turns a missing primary monitor into an empty optional.
    return describe(gdk_display_get_primary_monitor(display));
  });
}

std::expected<CursorPosition, std::string> GtkWindowHost::cursor_position() {
  return loop_.call_main_for([&]() -> std::expected<CursorPosition, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("no pointer"));
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    const int scale = display_scale();
    // GDK reports logical coordinates, which are scaled to physical pixels by the first monitor's
    // factor.
    return CursorPosition{x * scale, y * scale};
  });
}

void GtkWindowHost::set_event_handler(WindowEventHandler handler) {
  // call_main waits until the task has run, so capturing handler by reference stays valid.
  loop_.call_main([&] { handler_ = std::move(handler); });
}

// Unlike the other members, this reads windows_ directly, without going through the main thread;
// it returns 0 for an unknown label or a window with no GdkWindow.
unsigned long GtkWindowHost::x_window(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return 0;
  GdkWindow* gdk_window = gtk_widget_get_window(found->second);
  return gdk_window ? GDK_WINDOW_XID(gdk_window) : 0;
}

}  // namespace orvane::platform::linux_backend
