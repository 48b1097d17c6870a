#include "updater/core/token_store.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "updater/core/state.hpp"

namespace kivanto::updater {

using namespace kivanto::text;  // NOLINT: UTF-8 helpers

namespace detail {

std::string utf16le_bytes(std::string_view utf8) {
  const auto code_points = decode_utf8(utf8);
  std::string bytes;
  if (!code_points) return bytes;
  auto unit = [&](char16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  };
  for (char32_t c : *code_points) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      unit(static_cast<char16_t>(0xD800 + (v >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  return bytes;
}

std::optional<std::string> utf8_from_utf16le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto at = [&](std::size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = at(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= units) return std::nullopt;
      const char16_t low = at(k + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace detail

namespace {

bool has_whitespace(std::u32string_view text) {
  for (char32_t c : text)
    if (is_unicode_whitespace(c)) return true;
  return false;
}

}  // namespace

std::string secret_store_refusal(std::string_view reason) {
  return "ODPT tokenをシステムのキーリングへ保存できません（" + std::string(reason) + "）。tokenは環境変数" +
         std::string(TOKEN_ENVIRONMENT_NAME) + "に設定してください";
}

void save_odpt_token(std::string_view token, Platform& platform) {
  static const char* kRefused = "ODPT tokenが空か、不正な空白を含みます";
  if (!is_valid_utf8(token)) throw UpdaterError(kRefused);
  const std::string trimmed(trim(token));
  const auto code_points = decode_utf8(trimmed);
  if (trimmed.empty() || !code_points || code_points->size() > MAX_TOKEN_LENGTH || has_whitespace(*code_points))
    throw UpdaterError(kRefused);
  if (platform.name() != "win32") {
    try {
      platform.store_secret(CREDENTIAL_TARGET, TOKEN_ENVIRONMENT_NAME, trimmed);
    } catch (const SecretStoreUnavailable& failure) {
      throw UpdaterError(secret_store_refusal(failure.what()));
    }
    return;
  }
  const CredentialStatus written =
      platform.write_credential(CREDENTIAL_TARGET, TOKEN_ENVIRONMENT_NAME, detail::utf16le_bytes(trimmed));
  if (!written.ok())
    throw UpdaterError("Windows資格情報へtokenを保存できません: " + std::to_string(written.system_code));
}

std::optional<std::string> load_odpt_token(Platform& platform) {
  if (platform.name() != "win32") {
    // A token set for this run in the environment wins over the stored one.
    const ProcessEnvironment environment = platform.environment();
    const auto it = environment.find(std::string(TOKEN_ENVIRONMENT_NAME));
    if (it != environment.end()) return it->second;
    std::optional<std::string> stored;
    try {
      stored = platform.lookup_secret(CREDENTIAL_TARGET, TOKEN_ENVIRONMENT_NAME);
    } catch (const SecretStoreUnavailable&) {
      // No keyring to ask (a server, a session without one): no stored token, as before there
      // was a store; the routes that need one say so.
      return std::nullopt;
    }
    if (!stored) return std::nullopt;
    const auto code_points = decode_utf8(*stored);
    if (!code_points || code_points->empty() || has_whitespace(*code_points))
      throw UpdaterError("保存されたODPT tokenが不正です");
    return stored;
  }
  const CredentialRead read = platform.read_credential(CREDENTIAL_TARGET);
  if (read.status.outcome == CredentialStatus::Outcome::not_found) return std::nullopt;
  if (!read.status.ok())
    throw UpdaterError("Windows資格情報からtokenを読めません: " + std::to_string(read.status.system_code));
  const auto token = detail::utf8_from_utf16le(read.blob);
  const auto code_points = token ? decode_utf8(*token) : std::nullopt;
  if (!code_points || code_points->empty() || has_whitespace(*code_points))
    throw UpdaterError("保存されたODPT tokenが不正です");
  return token;
}

}  // namespace kivanto::updater
