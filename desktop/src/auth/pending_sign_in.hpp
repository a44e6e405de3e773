// The sign-in that waits for its callback; in memory only.
#pragma once

#include <string>

namespace orvane::auth {

struct PendingSignIn {
  std::string code_verifier;
  std::string code_challenge;
  std::string state;
  friend bool operator==(const PendingSignIn&, const PendingSignIn&) = default;
};

}  // namespace orvane::auth
