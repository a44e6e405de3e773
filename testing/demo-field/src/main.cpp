// orvane-demo-field WIDTH HEIGHT: a window titled "Dictate here" at the top left of the screen,
// a text area with the keyboard focus and a "Clear" button below it. Unlike a dialog it has no
// key that closes it: Escape, which cancels a recording, is only a key in the text area. Ends on
// SIGTERM or SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

bool parse_size(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0;
  int height = 0;
  if (argc != 3 || !parse_size(argv[1], width) || !parse_size(argv[2], height)) {
    std::fprintf(stderr, "usage: orvane-demo-field WIDTH HEIGHT\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "orvane-demo-field: no display\n");
    return 1;
  }
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Dictate here");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  // The field lasts as long as the demo, also when a window manager asks it to close.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);

  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(text), 6);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(text), 6);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), text);

  GtkWidget* clear = gtk_button_new_with_label("Clear");
  gtk_widget_set_can_focus(clear, FALSE);  // a click leaves the focus in the text area
  g_signal_connect_swapped(clear, "clicked", G_CALLBACK(+[](GtkTextView* view) {
                             gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), "", 0);
                           }),
                           text);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_container_add(GTK_CONTAINER(buttons), clear);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(column), 8);
  gtk_box_pack_start(GTK_BOX(column), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  gtk_widget_grab_focus(text);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
