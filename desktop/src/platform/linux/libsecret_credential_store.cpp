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

  std::expected<void, std::string> write(std::string_view secret) override {
    // The store takes a C string: a NUL inside would cut the secret short without a word.
    if (secret.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("the secret contains a NUL character"));
    }
    const std::string text(secret);
    const std::string label = account_ + "." + service_;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
        "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    if (!stored) return std::unexpected(std::string("the secret was not stored"));
    return {};
  }

  // An entry that is not there has nothing to remove: that is no failure.
  std::expected<void, std::string> remove() override {
    GError* error = nullptr;
    (void)secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                     "account", account_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    return {};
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
