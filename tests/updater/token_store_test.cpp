// The ODPT token store: validation of what is saved, the Windows credential record as the store
// sees it (through the fake platform), and elsewhere the Secret Service with the environment
// winning. The real Secret Service is tested in keyring_test.cpp.

#include <functional>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/failure.hpp"
#include "updater/core/state.hpp"
#include "updater/core/token_store.hpp"
#include "updater_test_support.hpp"

namespace kivanto {
namespace {

using testing::FakePlatform;

const std::string kRefused = "ODPT tokenが空か、不正な空白を含みます";

std::string failure(const std::function<void()>& action) { return testing::failure_of<UpdaterError>(action); }

TEST(TokenStore, SavingValidatesTheTrimmedToken) {
  struct Case {
    std::string token;
    bool accepted;
  } cases[] = {
      {std::string(1024, 'a'), true},
      {std::string(1024, 'a') + "  ", true},
      {std::string(1025, 'a'), false},
      {"", false},
      {"   ", false},
      {"ab cd", false},
      {"ab\tcd", false},
      {"ab\xE3\x80\x80"
       "cd",
       false},  // ideographic space
      {"\xE3\x80\x80"
       "abcd\xE3\x80\x80",
       true},  // trimmed away
      {"\xFF", false},
  };
  for (const char* platform_name : {"linux", "win32"}) {
    for (const Case& c : cases) {
      FakePlatform platform;
      platform.platform_name = platform_name;
      platform.credentials[std::string(updater::CREDENTIAL_TARGET)] = {"ODPT_CONSUMER_KEY", "earlier"};
      std::string message;
      try {
        updater::save_odpt_token(c.token, platform);
      } catch (const UpdaterError& error) {
        message = error.what();
      }
      EXPECT_EQ(message, c.accepted ? "" : kRefused) << platform_name << " " << c.token.size();
      if (!c.accepted) {
        EXPECT_EQ(platform.credentials.begin()->second.blob, "earlier");
        EXPECT_TRUE(platform.secrets.empty());
        EXPECT_FALSE(platform.variables.contains("ODPT_CONSUMER_KEY"));
      }
    }
  }
}

TEST(TokenStore, ElsewhereTheTokenLivesInTheSecretServiceAndTheEnvironmentWins) {
  FakePlatform platform;
  const std::pair<std::string, std::string> key{"Pellaro.KivantoTokyo.ODPT", "ODPT_CONSUMER_KEY"};
  updater::save_odpt_token("  トークンabc123  ", platform);
  EXPECT_EQ(platform.secrets.at(key), "トークンabc123");
  EXPECT_TRUE(platform.variables.empty());
  EXPECT_TRUE(platform.credentials.empty());
  EXPECT_EQ(updater::load_odpt_token(platform), "トークンabc123");
  // Set for one run, the variable wins, as it is, unchecked.
  platform.variables["ODPT_CONSUMER_KEY"] = " with space ";
  EXPECT_EQ(updater::load_odpt_token(platform), " with space ");
  platform.variables.erase("ODPT_CONSUMER_KEY");
  // A stored value that cannot be a token is refused as on Windows.
  for (const std::string& bad : {std::string(), std::string("a b"), std::string("\xFF")}) {
    platform.secrets[key] = bad;
    EXPECT_EQ(failure([&] { updater::load_odpt_token(platform); }), "保存されたODPT tokenが不正です") << bad;
  }
  platform.secrets.clear();
  EXPECT_EQ(updater::load_odpt_token(platform), std::nullopt);
  EXPECT_EQ(platform.credential_reads, 0);
}

TEST(TokenStore, WithoutASecretServiceTheTokenIsRefusedAndTheVariableNamed) {
  FakePlatform platform;
  platform.secret_service_failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  EXPECT_EQ(failure([&] { updater::save_odpt_token("abc", platform); }),
            "ODPT tokenをシステムのキーリングへ保存できません（Cannot autolaunch D-Bus without X11 $DISPLAY）。"
            "tokenは環境変数ODPT_CONSUMER_KEYに設定してください");
  // Nothing pretends to hold it.
  EXPECT_TRUE(platform.variables.empty());
  EXPECT_EQ(updater::load_odpt_token(platform), std::nullopt);
  platform.variables["ODPT_CONSUMER_KEY"] = "from-env";
  EXPECT_EQ(updater::load_odpt_token(platform), "from-env");
}

TEST(TokenStore, WindowsCredentialRecordAndRoundTrip) {
  FakePlatform platform;
  platform.platform_name = "win32";
  EXPECT_EQ(updater::load_odpt_token(platform), std::nullopt);
  for (const std::string& token : {std::string("トークン𠮷abc"), std::string(512, 'k')}) {
    updater::save_odpt_token(" " + token + " ", platform);
    const auto& stored = platform.credentials.at("Pellaro.KivantoTokyo.ODPT");
    EXPECT_EQ(stored.user_name, "ODPT_CONSUMER_KEY");
    EXPECT_EQ(stored.blob, updater::detail::utf16le_bytes(token));
    EXPECT_EQ(updater::load_odpt_token(platform), token);
    EXPECT_TRUE(platform.variables.empty());
  }
  // "ト" is U+30C8, "𠮷" a surrogate pair.
  EXPECT_EQ(updater::detail::utf16le_bytes("ト𠮷"), std::string("\xC8\x30\x42\xD8\xB7\xDF", 6));
}

TEST(TokenStore, WindowsFailuresAndInvalidStoredValues) {
  FakePlatform platform;
  platform.platform_name = "win32";
  platform.write_error = 1312;
  EXPECT_THROW(
      {
        try {
          updater::save_odpt_token("abc", platform);
        } catch (const UpdaterError& error) {
          EXPECT_STREQ(error.what(), "Windows資格情報へtokenを保存できません: 1312");
          throw;
        }
      },
      UpdaterError);
  platform.read_error = 5;
  try {
    updater::load_odpt_token(platform);
    ADD_FAILURE();
  } catch (const UpdaterError& error) {
    EXPECT_STREQ(error.what(), "Windows資格情報からtokenを読めません: 5");
  }
  platform.read_error = 0;
  for (const std::string& blob : {std::string("a\0b", 3), std::string(), updater::detail::utf16le_bytes("a b"),
                                  updater::detail::utf16le_bytes("a\xE3\x80\x80"), std::string("\x00\xD8", 2)}) {
    platform.credentials["Pellaro.KivantoTokyo.ODPT"] = {"other", blob};
    try {
      updater::load_odpt_token(platform);
      ADD_FAILURE() << blob.size();
    } catch (const UpdaterError& error) {
      EXPECT_STREQ(error.what(), "保存されたODPT tokenが不正です");
    }
  }
}

}  // namespace
}  // namespace kivanto
