// The Secret Service through libsecret. A session without a Secret Service is an error, never a
// reason to keep secrets anywhere else.
#pragma once

#include "platform/credential_store.hpp"

namespace orvane::platform::linux_backend {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  // Items carry the attributes "service", "account" and, for a credential that has one, "origin";
  // an item found by the first two alone is read as a credential without an origin.
  std::expected<std::unique_ptr<CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account) override;
};

}  // namespace orvane::platform::linux_backend
