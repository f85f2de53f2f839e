// The Secret Service backend of CredentialBackend (see credential_backend.h),
// over libsecret's password API.
//
// Items use the schema "VelmorDataSMB.Credential" with the attributes
// "target", "comment" and "user"; the secret is the item's password. Items
// go to the default collection. The service encrypts them at rest.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

#include "core/log_mgr.h"
#include "security/credential_backend.h"
#include "security/credential_store.h"

namespace zeph {
namespace {

constexpr const char* kTag = "CredentialStore";
constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
// Limits each D-Bus call of SecretServiceAnswers, which makes at most two, to this many
// milliseconds.
constexpr int kProbeTimeoutMs = 1000;

const SecretSchema* Schema() {
  // The schema is static, so the pointer handed to libsecret stays valid for the whole process.
  // The entry with a null name ends the attribute list.
  static const SecretSchema schema = {
      "VelmorDataSMB.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Owns a GError and turns it into a status (logged without any secret).
Status FromError(GError* error, const char* what) {
  // Frees the error and always returns kFail; a null error also yields kFail.
  if (!error) return kFail;
  LogWarn(kTag, "Secret service %s failed: %s", what, error->message);
  g_error_free(error);
  return kFail;
}

// Keys and values are g_strdup copies that the table frees itself on unref.
GHashTable* NewAttributes() { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free); }

void AddAttribute(GHashTable* table, const char* name, const std::string& value) {
  g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
}

std::string AttributeOf(GHashTable* table, const char* name) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
  // A missing attribute reads as an empty string.
  return value ? value : "";
}

// Every public method takes mu_, so Put's clear-then-store cannot interleave with another call on
// the same backend.
class SecretServiceBackend final : public CredentialBackend {
 public:
  const char* name() const override { return "secret-service"; }

  Status Put(const StoredCredential& c) override {
    std::lock_guard<std::mutex> lock(mu_);
    GHashTable* attributes = NewAttributes();
    AddAttribute(attributes, "target", c.target);
    AddAttribute(attributes, "comment", c.comment);
    AddAttribute(attributes, "user", c.userName);
    // Replace: an item with the same target but other attributes would
    // otherwise stay beside the new one.
    ClearLocked(c.target, nullptr);
    GError* error = nullptr;
    // The item's label is the target. The secret is passed as a C string, so it ends at its first
    // zero byte.
    const gboolean ok = secret_password_storev_sync(Schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                    c.target.c_str(), c.secret.c_str(), nullptr, &error);
    g_hash_table_unref(attributes);
    return ok ? kOk : FromError(error, "store");
  }

  Status Get(std::string_view target, StoredCredential* out) const override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<StoredCredential> found;
    // Several items may match; the first one in the search result is returned.
    Status s = SearchLocked(target, true, &found);
    if (Failed(s)) return s;
    if (found.empty()) return kCredentialNotFound;
    *out = std::move(found.front());
    return kOk;
  }

  Status Remove(std::string_view target) override {
    std::lock_guard<std::mutex> lock(mu_);
    bool removed = false;
    Status s = ClearLocked(std::string(target), &removed);
    if (Failed(s)) return s;
    // removed comes from libsecret's return value, which is true when at least one item was
    // deleted.
    return removed ? kOk : kCredentialNotFound;
  }

  Status List(std::string_view prefix, std::vector<StoredCredential>* out) const override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<StoredCredential> all;
    // Loads every item of the schema, secrets included, and filters by prefix here; an empty
    // prefix keeps all of them.
    Status s = SearchLocked({}, false, &all);
    if (Failed(s)) return s;
    out->clear();
    for (auto& c : all) {
      if (c.target.compare(0, prefix.size(), prefix) == 0) out->push_back(std::move(c));
    }
    return kOk;
  }

 private:
  Status ClearLocked(const std::string& target, bool* removed) const {
    GHashTable* attributes = NewAttributes();
    AddAttribute(attributes, "target", target);
    GError* error = nullptr;
    // Deletes every item of the schema whose target attribute matches.
    const gboolean ok = secret_password_clearv_sync(Schema(), attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    // An error counts as failure whatever ok says, and *removed is left unwritten.
    if (error) return FromError(error, "clear");
    if (removed) *removed = ok;
    return kOk;
  }

  // Items of the schema, with `target` when `exact`, secrets included.
  Status SearchLocked(std::string_view target, bool exact, std::vector<StoredCredential>* out) const {
    GHashTable* attributes = NewAttributes();
    if (exact) AddAttribute(attributes, "target", std::string(target));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match rather than the first. UNLOCK may prompt to unlock the
    // collection, and LOAD_SECRETS loads the values together with the items.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                      SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_password_searchv_sync(Schema(), attributes, flags, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
      g_list_free_full(items, g_object_unref);
      return FromError(error, "search");
    }
    for (GList* it = items; it; it = it->next) {
      auto* item = static_cast<SecretRetrievable*>(it->data);
      // The attribute table is a new reference and is released right after the three attributes
      // are copied.
      GHashTable* found = secret_retrievable_get_attributes(item);
      StoredCredential c;
      c.target = AttributeOf(found, "target");
      c.comment = AttributeOf(found, "comment");
      c.userName = AttributeOf(found, "user");
      g_hash_table_unref(found);
      GError* valueError = nullptr;
      SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &valueError);
      // A read error on any item ends the whole search with kFail, after the list of items is
      // freed.
      if (valueError) {
        g_list_free_full(items, g_object_unref);
        return FromError(valueError, "read");
      }
      if (value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        c.secret.assign(bytes, length);
        secret_value_unref(value);
      }
      // Items without a target attribute are dropped.
      if (!c.target.empty()) out->push_back(std::move(c));
    }
    g_list_free_full(items, g_object_unref);
    return kOk;
  }

  mutable std::mutex mu_;
};

// True when the bus answers that the secret service runs or can be started.
bool SecretServiceAnswers() {
  // Without a session bus address there is no bus to ask, so the probe returns false without
  // connecting.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  bool answers = false;
  // First asks the bus whether some process currently owns the secrets name.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kProbeTimeoutMs, nullptr, &error);
  if (reply) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    answers = owned;
  } else if (error) {
    g_clear_error(&error);
  }
  if (!answers) {
    // If nothing owns it, checks whether the bus can start the service on demand by listing
    // activatable names.
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs,
                                        nullptr, &error);
    if (reply) {
      GVariantIter* names = nullptr;
      g_variant_get(reply, "(as)", &names);
      const gchar* name = nullptr;
      while (g_variant_iter_loop(names, "&s", &name)) {
        if (g_strcmp0(name, kSecretsBusName) == 0) answers = true;
      }
      g_variant_iter_free(names);
      g_variant_unref(reply);
    } else if (error) {
      g_clear_error(&error);
    }
  }
  g_object_unref(bus);
  return answers;
}

}  // namespace

// Returns nullptr when the probe finds no secret service on the session bus.
std::unique_ptr<CredentialBackend> MakeSecretServiceCredentialBackend() {
  if (!SecretServiceAnswers()) return nullptr;
  return std::make_unique<SecretServiceBackend>();
}

}  // namespace zeph
