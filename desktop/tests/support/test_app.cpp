/*
 * Builds the application on the fake platform with its folders under a temporary home, and drives
 * it as the shell and a page would. start creates the configuration's windows, runs set-up and
 * drains the runtime's ready tasks. call sends a command through the page host's handler and
 * drains those tasks again, so a reply posted by a task is in place when read. The reply goes
 * through a RecordingSink writing into a shared optional that the returned PageCall also holds, so
 * it outlives the CommandCall.
 */
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "startup.hpp"

namespace orvane::testing {

const config::AppContext& test_context() {
  // A function-local static, built on first use and then shared by every TestApp.
  static const config::AppContext context =
      config::build_app_context(config::embedded_page_table());
  return context;
}

// Needs home and fakes declared before app, so both exist when app is constructed.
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
  // What set-up left to the blocking pool (the URL scheme's registration) is done before the
  // test's own steps, as it is long before a user's first action.
  fakes.runtime->run_ready();
}

void TestApp::write_settings(std::string_view text) const {
  std::filesystem::create_directories(app_folder());
  std::ofstream(settings_file(), std::ios::binary) << text;
}

namespace {

class RecordingSink final : public platform::ReplySink {
 public:
  explicit RecordingSink(std::shared_ptr<std::optional<std::string>> reply)
      : reply_(std::move(reply)) {}
  void send(std::string reply) override { *reply_ = std::move(reply); }

 private:
  std::shared_ptr<std::optional<std::string>> reply_;
};

}  // namespace

TestApp::PageCall TestApp::start_call(std::string_view name, nlohmann::json args) {
  PageCall started{.reply = std::make_shared<std::optional<std::string>>()};
  platform::CommandCall call{
      .window = "settings",
      .name = std::string(name),
      .args = std::move(args),
      .reply = platform::CommandReply(std::make_unique<RecordingSink>(started.reply))};
  started.handled = fakes.page_host->handler(call);
  // A handler that declines without answering would leave the call unanswered; this answers it
  // with the not-found error instead.
  if (!started.handled && !call.reply.answered()) {
    call.reply.error("command " + call.name + " not found");
  }
  return started;
}

std::string TestApp::call(std::string_view name, nlohmann::json args) {
  PageCall started = start_call(name, std::move(args));
  fakes.runtime->run_ready();
  // If nothing answered even after the ready tasks ran, a placeholder is returned instead.
  return started.reply->value_or("<no answer>");
}

std::vector<float> speech(std::size_t count, float amplitude) {
  std::vector<float> samples(count);
  // The sign alternates each sample: count 4 with 0.5 gives 0.5, -0.5, 0.5, -0.5.
  for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 == 0 ? amplitude : -amplitude;
  return samples;
}

audio::ActiveRecording recording_of(std::vector<float> samples, std::uint32_t rate,
                                    std::uint16_t channels) {
  auto shared = std::make_shared<audio::SharedSamples>();
  shared->values = std::move(samples);
  return {.stream = nullptr, .samples = shared, .sample_rate = rate, .channels = channels};
}

platform::Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width,
                             std::uint32_t height, double scale) {
  const platform::Rect area{{x, y}, {width, height}};
  return {area, area, scale};
}

}  // namespace orvane::testing
