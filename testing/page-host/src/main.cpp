// orvane-page-host [--answers FILE]: serves the embedded pages for page tests.
//
// Prints one line of JSON, {"origin": "http://127.0.0.1:PORT", "token": "…"}, to its standard
// output, which only the process that started it reads, and serves until its standard input
// ends, so it never outlives a test runner that dies.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "orvane/config/app_context.hpp"
#include "orvane/page_host/page_host.hpp"
#include "orvane/page_host/scripted_answers.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  std::optional<std::filesystem::path> answers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
      answers = argv[++i];
    } else {
      fmt::print(stderr, "usage: orvane-page-host [--answers FILE]\n");
      return 2;
    }
  }

  const auto context = config::build_app_context(config::embedded_page_table());
  page_host::CommandHandler handler =
      answers ? page_host::scripted_answers(*answers)
              : [](std::string_view, std::string_view command,
                   const nlohmann::json&) -> std::expected<nlohmann::json, std::string> {
    return std::unexpected(fmt::format("command {} not found", command));
  };
  auto host = page_host::PageHost::start(context, std::move(handler));
  if (!host) {
    fmt::print(stderr, "orvane-page-host: {}\n", host.error());
    return 1;
  }
  fmt::print("{}\n",
             nlohmann::json{{"origin", (*host)->origin()}, {"token", (*host)->token()}}.dump());
  std::fflush(stdout);

  page_host::serve_until_input_ends();
  return 0;
}
