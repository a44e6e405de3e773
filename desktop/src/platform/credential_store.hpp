// The user's credential store (one secret text per service and account).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // None when the store has no such entry.
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  virtual std::expected<void, std::string> write(std::string_view secret) = 0;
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
