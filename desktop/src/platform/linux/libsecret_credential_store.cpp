#include "platform/linux/libsecret_credential_store.hpp"

#include <libsecret/secret.h>

#include "platform/linux/glib_util.hpp"

namespace orvane::platform::linux_backend {

namespace {

const SecretSchema* schema() {
  static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &generic;
}

class Entry final : public CredentialEntry {
 public:
  Entry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  std::expected<std::optional<std::string>, std::string> read() override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                    "account", account_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> text(secret);
    secret_password_free(secret);
    return text;
  }

  // Written by the sign-in, which this system does not have yet.
  std::expected<void, std::string> write(std::string_view) override {
    return std::unexpected(std::string("writing to the credential store is not available yet"));
  }
  std::expected<void, std::string> remove() override {
    return std::unexpected(std::string("removing from the credential store is not available yet"));
  }

 private:
  std::string service_;
  std::string account_;
};

}  // namespace

std::expected<std::unique_ptr<CredentialEntry>, std::string> LibsecretCredentialStore::open(
    std::string_view service, std::string_view account) {
  if (service.empty() || account.empty()) {
    return std::unexpected(std::string("a credential needs a service and an account"));
  }
  return std::make_unique<Entry>(std::string(service), std::string(account));
}

}  // namespace orvane::platform::linux_backend
