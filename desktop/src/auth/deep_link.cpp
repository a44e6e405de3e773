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
    // The code and its verifier go to the service that issued the code, and only while the
    // address still names it: sent elsewhere, they would let that service sign in as the user.
    if (api::service_origin(state::settings_snapshot(state).api_base_url) !=
        api::service_origin(pending->api_base_url)) {
      fail_sign_in(app, SERVICE_CHANGED);
      continue;
    }
    app.platform().runtime->spawn_blocking(
        [&app, client = api::ApiClient(pending->api_base_url, std::nullopt),
         code = std::move(*code), verifier = pending->code_verifier] {
          exchange_sign_in_code(app, client, code, verifier);
        });
  }
}

}  // namespace orvane::auth
