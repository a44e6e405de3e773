// An application on the test doubles, with its roaming folder in a temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "audio/capture.hpp"
#include "orvane/config/app_context.hpp"
#include "support.hpp"
#include "support/fake_platform.hpp"

namespace orvane::testing {

// The configuration of this build, made once.
const config::AppContext& test_context();

class TestApp {
 public:
  TestApp();

  // The windows of the configuration, as the shell makes them before set-up.
  void create_windows();
  // create_windows, then set-up, which must succeed.
  void start();

  std::filesystem::path app_folder() const { return home.path() / "io.orvane.desktop"; }
  std::filesystem::path settings_file() const { return app_folder() / "settings.json"; }
  void write_settings(std::string_view text) const;

  // A page's command call as the page host makes it. `reply` holds the reply text once the
  // program answers; a name the handler does not take is answered as the host answers it.
  struct PageCall {
    bool handled = false;
    std::shared_ptr<std::optional<std::string>> reply;
  };
  PageCall start_call(std::string_view name, nlohmann::json args = nlohmann::json::object());
  // start_call, then the runtime's ready tasks: the reply text, {"ok":…} or {"error":…}.
  std::string call(std::string_view name, nlohmann::json args = nlohmann::json::object());

  TempDir home;
  FakePlatform fakes;
  App app;
};

// Loud enough for the dictation's gate at any length.
std::vector<float> speech(std::size_t count, float amplitude = 0.5f);

// A recording as Stop hands it on, of `samples` and no live stream.
audio::ActiveRecording recording_of(std::vector<float> samples, std::uint32_t rate = 16000,
                                    std::uint16_t channels = 1);

// A monitor whose area is its work area.
platform::Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width,
                             std::uint32_t height, double scale = 1.0);

}  // namespace orvane::testing
