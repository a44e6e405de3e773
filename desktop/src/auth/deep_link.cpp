#include "auth/deep_link.hpp"

#include "app/app.hpp"
#include "app/state.hpp"
#include "auth/sign_in.hpp"
#include "orvane/log.hpp"
#include "orvane/signin.hpp"

namespace orvane::auth {

void handle_deep_link(App& app, const std::vector<std::string>& urls) {
  const auto logger = log::get("orvane_lib::auth");
  state::AppState& state = app.state();
  for (const std::string& url : urls) {
    const std::optional<PendingSignIn> pending = state.pending_sign_in.get();
    if (!pending) {
      logger->warn("ignoring deep link without a pending sign-in");
      continue;
    }
    auto code = parse_sign_in_callback(url, pending->state);
    if (!code) {
      logger->warn("rejected deep link: {}", sign_in_callback_error_message(code.error()));
      continue;
    }
    state.pending_sign_in.set(std::nullopt);
    app.platform().runtime->spawn_blocking([&app, client = state::api_client_from_state(state),
                                            code = std::move(*code),
                                            verifier = pending->code_verifier] {
      exchange_sign_in_code(app, client, code, verifier);
    });
  }
}

}  // namespace orvane::auth
