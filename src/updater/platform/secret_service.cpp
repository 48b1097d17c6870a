/*
 * Keeps and finds secrets by schema and account through libsecret's blocking calls. Each call to
 * store or lookup has its own Watchdog, whose thread cancels the request when the time limit
 * passes. Errors, a cancelled request included, leave through fail() as SecretStoreUnavailable,
 * while a secret that does not exist is an ordinary empty answer from lookup.
 */
#include "updater/platform/secret_service.hpp"

#if !defined(_WIN32)

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "updater/platform/platform.hpp"

namespace kivanto::updater::secret_service {
namespace {

// libsecret keeps the schema's address; one per name for the life of the process.
const SecretSchema* schema_named(std::string_view name) {
  static std::mutex mutex;
  static std::string stored_name;
  static SecretSchema schema{};
  std::lock_guard lock(mutex);
  if (schema.name == nullptr || stored_name != name) {
    stored_name = std::string(name);
    schema = SecretSchema{};
    schema.name = stored_name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list.
    schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  return &schema;
}

// Cancels the call in progress when it has not ended within the time limit (a locked keyring may
// wait for a prompt for ever).
class Watchdog {
 public:
  Watchdog() : cancellable_(g_cancellable_new()) {
    // Started in the body, after the mutex, condition and flag have been built, so the thread
    // never meets an unfinished member.
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // The predicate copes with spurious wake-ups and with a call that ends before this wait
      // begins. Only a full time limit with done_ still false cancels.
      if (!changed_.wait_for(lock, SECRET_SERVICE_TIME_LIMIT, [this] { return done_; })) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  // An answer after 2 s wakes the thread at once instead of leaving it to sleep out the 25 s. The
  // join must come before the unref, or the thread could cancel a freed object.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Takes ownership of error, which may be null, and copies the message before freeing it. Only the
// Watchdog cancels here, so a cancelled call is reported as "no answer within 25 s".
[[noreturn]] void fail(GError* error) {
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    reason = "no answer within " + std::to_string(SECRET_SERVICE_TIME_LIMIT.count()) + " s";
  }
  if (error != nullptr) g_error_free(error);
  throw SecretStoreUnavailable(reason);
}

}  // namespace

void store(std::string_view schema, std::string_view account, std::string_view label, std::string_view secret) {
  // A string_view need not end in a null character, which the C calls rely on; hence the copies.
  const std::string account_text(account), label_text(label), secret_text(secret);
  Watchdog watchdog;
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema_named(schema), SECRET_COLLECTION_DEFAULT,
                                                     label_text.c_str(), secret_text.c_str(), watchdog.cancellable(),
                                                     &error, "account", account_text.c_str(), nullptr);
  if (!stored || error != nullptr) fail(error);
}

std::optional<std::string> lookup(std::string_view schema, std::string_view account) {
  const std::string account_text(account);
  Watchdog watchdog;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema_named(schema), watchdog.cancellable(), &error, "account",
                                             account_text.c_str(), nullptr);
  // Checked before the null test below, because null without an error means that no such secret is
  // stored.
  if (error != nullptr) {
    if (found != nullptr) secret_password_free(found);
    fail(error);
  }
  if (found == nullptr) return std::nullopt;
  std::string secret(found);
  // libsecret's own function wipes the memory before releasing it.
  secret_password_free(found);
  return secret;
}

}  // namespace kivanto::updater::secret_service

#endif
