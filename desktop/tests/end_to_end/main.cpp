// The end-to-end tests' windows and clipboard live on the test runner's GTK main thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("DISPLAY") != nullptr) gtk_init_check(&argc, &argv);
  return RUN_ALL_TESTS();
}
