// The sign-in that waits for its callback; in memory only. Kept in the shared state, so it sits
// below the sign-in flow that makes and takes it.
#pragma once

#include <string>

namespace orvane::auth {

struct PendingSignIn {
  std::string code_verifier;
  std::string code_challenge;
  std::string state;
  // The apiBaseUrl it was started with: its code goes to that service or nowhere.
  std::string api_base_url;
  friend bool operator==(const PendingSignIn&, const PendingSignIn&) = default;
};

}  // namespace orvane::auth
