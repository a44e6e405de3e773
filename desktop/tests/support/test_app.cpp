#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib.hpp"

namespace orvane::testing {

const config::AppContext& test_context() {
  static const config::AppContext context =
      config::build_app_context(config::embedded_page_table());
  return context;
}

TestApp::TestApp() : app(fakes.platform, test_context()) {
  fakes.folders->roaming = home.path();
  fakes.folders->temp = home.path() / "tmp";
  fakes.folders->fresh = home.path() / "downloads";
  configure_shell(app);
}

void TestApp::create_windows() {
  for (const auto& window : test_context().windows) {
    ASSERT_TRUE(fakes.windows->create(window, test_context().default_window_icon));
  }
}

void TestApp::start() {
  create_windows();
  auto setup = setup_app(app);
  ASSERT_TRUE(setup) << setup.error();
}

void TestApp::write_settings(std::string_view text) const {
  std::filesystem::create_directories(app_folder());
  std::ofstream(settings_file(), std::ios::binary) << text;
}

platform::Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width,
                             std::uint32_t height, double scale) {
  const platform::Rect area{{x, y}, {width, height}};
  return {area, area, scale};
}

}  // namespace orvane::testing
