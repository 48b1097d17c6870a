#pragma once
// The user's ODPT access token. It is never written into the configuration, the settings or the
// log: on Windows it is one generic credential of the Credential Manager (target
// CREDENTIAL_TARGET, user name "ODPT_CONSUMER_KEY", blob UTF-16LE); elsewhere one secret of the
// desktop's Secret Service (schema CREDENTIAL_TARGET, attribute "account" = "ODPT_CONSUMER_KEY"),
// with the "ODPT_CONSUMER_KEY" environment variable winning where it is set.

#include <optional>
#include <string>
#include <string_view>

#include "updater/platform/platform.hpp"

namespace kivanto::updater {

inline constexpr std::string_view TOKEN_ENVIRONMENT_NAME = "ODPT_CONSUMER_KEY";
inline constexpr std::size_t MAX_TOKEN_LENGTH = 1024;  // code points

// Trims the token and stores it. Refused (nothing changes) when empty, longer than 1024 code
// points or holding Unicode white space: "ODPT tokenが空か、不正な空白を含みます"; a failed
// credential write: "Windows資格情報へtokenを保存できません: <code>"; off Windows, no usable Secret
// Service: secret_store_refusal(reason), and the environment is left alone.
void save_odpt_token(std::string_view token, Platform& platform);

// The stored token, or none. Windows: a missing credential is none; another read error is
// "Windows資格情報からtokenを読めません: <code>"; a stored blob that is not UTF-16LE, is empty or
// holds white space is "保存されたODPT tokenが不正です". Elsewhere: the environment variable as it
// is, unchecked, when set; else the Secret Service's (checked as on Windows), none without one.
std::optional<std::string> load_odpt_token(Platform& platform);

// "ODPT tokenをシステムのキーリングへ保存できません（<reason>）。tokenは環境変数ODPT_CONSUMER_KEYに設定してください"
std::string secret_store_refusal(std::string_view reason);

namespace detail {

// UTF-8 to UTF-16LE bytes and back (strict: an odd byte count or a lone surrogate is none).
std::string utf16le_bytes(std::string_view utf8);
std::optional<std::string> utf8_from_utf16le(std::string_view bytes);

}  // namespace detail
}  // namespace kivanto::updater
