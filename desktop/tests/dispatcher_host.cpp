// orvane-dispatcher-host: the page test host answering with the program's own command
// dispatcher on the platform's test doubles, so a page test can follow a command down to the
// files it writes.
//
// Prints one line of JSON, {"origin", "token", "settingsFile"}, and serves until its standard
// input ends.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "orvane/page_host/page_host.hpp"
#include "startup.hpp"
#include "support/test_app.hpp"

int main() {
  using namespace orvane;
  testing::TestApp test;
  test.create_windows();
  if (auto setup = setup_app(test.app); !setup) {
    fmt::print(stderr, "orvane-dispatcher-host: set-up failed: {}\n", setup.error());
    return 1;
  }

  // The doubles belong to one thread at a time.
  std::mutex app_mutex;
  page_host::CommandHandler handler =
      [&](std::string_view, std::string_view command,
          const nlohmann::json& args) -> std::expected<nlohmann::json, std::string> {
    std::lock_guard lock(app_mutex);
    const auto reply = nlohmann::json::parse(test.call(command, args), nullptr, false);
    if (reply.is_object() && reply.contains("ok")) return reply["ok"];
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
      return std::unexpected(reply["error"].get<std::string>());
    }
    return std::unexpected(fmt::format("command {} gave no answer", command));
  };
  auto host = page_host::PageHost::start(testing::test_context(), std::move(handler));
  if (!host) {
    fmt::print(stderr, "orvane-dispatcher-host: {}\n", host.error());
    return 1;
  }
  fmt::print("{}\n", nlohmann::json{{"origin", (*host)->origin()},
                                    {"token", (*host)->token()},
                                    {"settingsFile", test.settings_file().string()}}
                         .dump());
  std::fflush(stdout);

  page_host::serve_until_input_ends();
  return 0;
}
