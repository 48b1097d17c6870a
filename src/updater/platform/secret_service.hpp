#pragma once
// The desktop's Secret Service (org.freedesktop.secrets: GNOME Keyring, KWallet and the like)
// through libsecret, for the POSIX platform. Every call gives up after SECRET_SERVICE_TIME_LIMIT,
// so that a keyring that waits for a password prompt nobody can answer never holds a run.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kivanto::updater::secret_service {

inline constexpr std::chrono::seconds SECRET_SERVICE_TIME_LIMIT{25};

// SecretStoreUnavailable with libsecret's reason when the service cannot be used.
void store(std::string_view schema, std::string_view account, std::string_view label, std::string_view secret);
std::optional<std::string> lookup(std::string_view schema, std::string_view account);

}  // namespace kivanto::updater::secret_service
