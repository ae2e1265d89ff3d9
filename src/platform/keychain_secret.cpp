// The Secret Service backend. Items carry the attributes "service" and
// "account"; the schema name is not matched, so items written by other
// Secret Service tools under the same attributes are found too.
#include <libsecret/secret.h>

#include "platform/keychain.hpp"

namespace zavro::platform::keychain {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.zavro.helix.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Turns a GError into KeychainError, freeing it.
[[noreturn]] void raise(GError* error) {
  std::string description = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  throw KeychainError(std::move(description));
}

class SecretServiceKeychain : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

  std::optional<std::string> read(std::string_view account) override {
    std::string name = checked(account);
    GError* error = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(), nullptr);
    if (error) raise(error);
    if (!secret) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::string value(bytes, length);
    secret_value_unref(secret);
    return value;
  }

  void write(std::string_view account, std::string_view secret) override {
    std::string name = checked(account);
    std::string label = service_ + ": " + name;
    // Stored by length, not as a C string, so no byte of the secret is lost.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                          "text/plain");
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
        service_.c_str(), "account", name.c_str(), nullptr);
    secret_value_unref(value);
    if (error) raise(error);
    if (!stored) throw KeychainError("the Secret Service did not store the item");
  }

  bool remove(std::string_view account) override {
    std::string name = checked(account);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                  service_.c_str(), "account", name.c_str(), nullptr);
    if (error) raise(error);
    return removed;
  }

 private:
  static std::string checked(std::string_view account) {
    if (account.empty()) throw KeychainError("account name is empty", true);
    // The attribute is a C string: an embedded NUL would address another item.
    if (account.find('\0') != std::string_view::npos)
      throw KeychainError("account name contains a NUL character", true);
    return std::string(account);
  }

  std::string service_;
};

}  // namespace

std::shared_ptr<Keychain> secret_service(std::string service) {
  return std::make_shared<SecretServiceKeychain>(std::move(service));
}

}  // namespace zavro::platform::keychain
