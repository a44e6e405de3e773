/*
 * Keeps one credential per service and account in the Secret Service, using libsecret's
 * synchronous calls. Each Entry searches the generic schema by its service and account. read takes
 * the most recently modified match. write stores the credential under its exact attributes, adding
 * origin when it has one, then deletes every match whose origin differs. remove clears by service
 * and account alone. Found items are held through GObjectPtr and attribute tables through
 * Attributes, so each is released on every return path.
 */
#include "platform/linux/libsecret_credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_util.hpp"

namespace orvane::platform::linux_backend {

namespace {

// The attribute name is shared by the schema, by the attributes built for a store, and by the
// lookup that reads an origin back.
constexpr const char* ORIGIN = "origin";

const SecretSchema* schema() {
  // DONT_MATCH_NAME lets a search find items whatever schema name they were stored under. The
  // attribute list ends with a null-named entry.
  static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {ORIGIN, SECRET_SCHEMA_ATTRIBUTE_STRING},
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

struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

struct SecretValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

std::optional<std::string> origin_of(SecretItem* item) {
  // secret_item_get_attributes hands back its own reference to the table, which is released when
  // the function returns. A missing origin attribute gives nullopt, not an empty string.
  const Attributes attributes(secret_item_get_attributes(item));
  const auto* origin = static_cast<const char*>(g_hash_table_lookup(attributes.get(), ORIGIN));
  return origin ? std::optional<std::string>(origin) : std::nullopt;
}

class Entry final : public CredentialEntry {
 public:
  Entry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  std::expected<std::optional<Credential>, std::string> read() override {
    // SEARCH_ALL returns every match instead of the first. UNLOCK asks for locked items to be
    // unlocked. LOAD_SECRETS fetches the values, so that secret_item_get_secret has one to return.
    auto found = items(static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                      SECRET_SEARCH_LOAD_SECRETS));
    if (!found) return std::unexpected(std::move(found.error()));
    // Two items are left only when a write could not remove the older: the newer one holds.
    SecretItem* newest = nullptr;
    for (const auto& item : *found) {
      // The comparison is strict, so when two items have equal modified times the first one found
      // is kept.
      if (!newest || secret_item_get_modified(item.get()) > secret_item_get_modified(newest)) {
        newest = item.get();
      }
    }
    // Finding no item is a successful empty result, not an error.
    if (newest == nullptr) return std::optional<Credential>();
    const std::unique_ptr<SecretValue, SecretValueFree> value(secret_item_get_secret(newest));
    // A null value means the secret could not be loaded, and that is reported as locked.
    if (!value) return std::unexpected(std::string("the secret is locked"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Constructing with an explicit length keeps every stored byte, exactly as stored.
    return std::optional<Credential>(
        Credential{.secret = std::string(bytes, length), .origin = origin_of(newest)});
  }

  std::expected<void, std::string> write(const Credential& credential) override {
    // The store takes a C string: a NUL inside would cut the secret short without a word.
    if (credential.secret.find('\0') != std::string::npos) {
      return std::unexpected(std::string("the secret contains a NUL character"));
    }
    // The label is the item's display name: account "user" with service "mail" gives "user.mail".
    const std::string label = account_ + "." + service_;
    const Attributes attributes = this->attributes(credential.origin);
    GError* error = nullptr;
    // Storing with exactly these attributes in the default collection replaces an item that has
    // the same attributes.
    const gboolean stored =
        secret_password_storev_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), credential.secret.c_str(), nullptr, &error);
    if (error != nullptr) return std::unexpected(take_error(error));
    if (!stored) return std::unexpected(std::string("the secret was not stored"));
    // An item replaces only one of exactly its attributes: one of another origin (or of none)
    // is still there, and goes now.
    auto found = items(SECRET_SEARCH_ALL);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const auto& item : *found) {
      if (origin_of(item.get()) == credential.origin) continue;
      // The first failed delete stops the loop and is reported, while items already deleted stay
      // deleted.
      if (!secret_item_delete_sync(item.get(), nullptr, &error)) {
        return std::unexpected(take_error(error));
      }
    }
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
  Attributes attributes(const std::optional<std::string>& origin) const {
    // secret_attributes_build takes name/value pairs ending in nullptr. The origin is added as
    // g_strdup copies that the table owns.
    Attributes built(secret_attributes_build(schema(), "service", service_.c_str(), "account",
                                             account_.c_str(), nullptr));
    if (origin) g_hash_table_insert(built.get(), g_strdup(ORIGIN), g_strdup(origin->c_str()));
    return built;
  }

  // Every item of this service and account, whatever else it carries.
  std::expected<std::vector<GObjectPtr<SecretItem>>, std::string> items(
      SecretSearchFlags flags) const {
    const Attributes attributes = this->attributes(std::nullopt);
    GError* error = nullptr;
    // A null service uses the default Secret Service connection.
    GList* found =
        secret_service_search_sync(nullptr, schema(), attributes.get(), flags, nullptr, &error);
    std::vector<GObjectPtr<SecretItem>> owned;
    // Every item is wrapped first, so its reference is released even when the search also set an
    // error, which is checked only afterwards.
    for (GList* at = found; at != nullptr; at = at->next) {
      owned.emplace_back(static_cast<SecretItem*>(at->data));
    }
    g_list_free(found);
    if (error != nullptr) return std::unexpected(take_error(error));
    return owned;
  }

  std::string service_;
  std::string account_;
};

}  // namespace

std::expected<std::unique_ptr<CredentialEntry>, std::string> LibsecretCredentialStore::open(
    std::string_view service, std::string_view account) {
  // An empty service or account is refused before the Secret Service is touched at all.
  if (service.empty() || account.empty()) {
    return std::unexpected(std::string("a credential needs a service and an account"));
  }
  return std::make_unique<Entry>(std::string(service), std::string(account));
}

}  // namespace orvane::platform::linux_backend
