// The user's credential store (one secret text per service and account, with the origin it is
// meant for).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// A secret and the origin ("https://host" with ":port" when not the scheme's own) of the service
// it may be sent to, kept beside it; none for an entry stored without one.
struct Credential {
  std::string secret;
  std::optional<std::string> origin;

  friend bool operator==(const Credential&, const Credential&) = default;
};

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // None when the store has no such entry.
  virtual std::expected<std::optional<Credential>, std::string> read() = 0;
  // Replaces whatever the entry held, whatever its origin was.
  virtual std::expected<void, std::string> write(const Credential& credential) = 0;
  // An entry that does not exist counts as removed.
  virtual std::expected<void, std::string> remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual std::expected<std::unique_ptr<CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account) = 0;
};

}  // namespace orvane::platform
