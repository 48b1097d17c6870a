// The ODPT token through the desktop's real Secret Service (run_keyring_test.sh provides it): what
// the window stores is where the desktop's own tools find it, every update run reads it, and the
// environment variable still wins.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "support/https_test_server.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"
#include "updater/core/state.hpp"
#include "updater/core/token_store.hpp"
#include "updater/platform/platform.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;

// Reads the item through a separate program and by its attributes, so a test does not merely
// confirm that the updater can read back its own writing. The exit status is not looked at;
// callers compare the printed text exactly.
std::string secret_tool_lookup() {
  const auto result = testing::run_process(
      {"/usr/bin/secret-tool", "lookup", "xdg:schema", "Pellaro.KivantoTokyo.ODPT", "account", "ODPT_CONSUMER_KEY"});
  return result.out;
}

// Expects saving to fail, where the Keyring tests below expect it to succeed, so the two suites
// need different environments.
TEST(KeyringMissing, TheTokenCannotBeStoredAndTheVariableIsNamed) {
  updater::Platform& platform = updater::system_platform();
  ::unsetenv("ODPT_CONSUMER_KEY");
  try {
    updater::save_odpt_token("tok-NOWHERE", platform);
    // Reached only when saving throws nothing. An exception of another type is not caught here and
    // fails the test through the framework.
    ADD_FAILURE() << "stored without a keyring";
  } catch (const UpdaterError& error) {
    const std::string message = error.what();
    // Only the start and the end are fixed; the reason between them, after the opening bracket, is
    // left open.
    EXPECT_TRUE(message.starts_with("ODPT tokenをシステムのキーリングへ保存できません（")) << message;
    EXPECT_TRUE(message.ends_with("tokenは環境変数ODPT_CONSUMER_KEYに設定してください")) << message;
  }
  // A failed save must not put the token into the environment of this process instead.
  EXPECT_EQ(std::getenv("ODPT_CONSUMER_KEY"), nullptr);
  // An update run goes on without a stored token.
  EXPECT_EQ(updater::load_odpt_token(platform), std::nullopt);
}

TEST(Keyring, TheStoredTokenIsTheDesktopsAndTheVariableWins) {
  updater::Platform& platform = updater::system_platform();
  ::unsetenv("ODPT_CONSUMER_KEY");
  // Needs a keyring without this item. The test after this one leaves its token stored, so on a
  // shared keyring this one has to run first.
  EXPECT_EQ(updater::load_odpt_token(platform), std::nullopt);
  updater::save_odpt_token("  tok-KEYRING-1  ", platform);
  // The spaces around the token are gone in the keyring itself, not just after loading.
  EXPECT_EQ(secret_tool_lookup(), "tok-KEYRING-1");
  EXPECT_EQ(updater::load_odpt_token(platform), "tok-KEYRING-1");
  // Not a copy in the environment: only the keyring holds it.
  EXPECT_EQ(std::getenv("ODPT_CONSUMER_KEY"), nullptr);
  // Stored again, replaced, not added beside.
  updater::save_odpt_token("トークン-2", platform);
  EXPECT_EQ(secret_tool_lookup(), "トークン-2");
  // Searches by account alone, without the schema, so an item stored under another schema would be
  // counted as well.
  const auto listed = testing::run_process({"/usr/bin/secret-tool", "search", "--all", "account", "ODPT_CONSUMER_KEY"});
  std::size_t items = 0;
  // Each item in the listing is headed by its object path in square brackets, so counting "[/"
  // counts items; a second one stored beside the first would give 2.
  for (std::size_t at = listed.out.find("[/"); at != std::string::npos; at = listed.out.find("[/", at + 1)) ++items;
  EXPECT_EQ(items, 1u) << listed.out << listed.err;
  ::setenv("ODPT_CONSUMER_KEY", "from-environment", 1);
  // The keyring still holds the second token at this point, so this shows precedence and not a
  // fallback.
  EXPECT_EQ(updater::load_odpt_token(platform), "from-environment");
  ::unsetenv("ODPT_CONSUMER_KEY");
}

TEST(Keyring, ALaterUpdateRunSendsTheStoredToken) {
  // Stored by this process and read by the updater started below, which shares nothing with it but
  // the keyring.
  updater::save_odpt_token("tok-KEYRING-RUN", updater::system_platform());
  testing::HttpsTestServer server({"api.odpt.org"});
  testing::TempDir home;
  // The updater is told only HOME, so the state has to lie where it looks for it from there.
  const fs::path state = home.path() / "AppData" / "Local" / "Pellaro" / "KivantoTokyo";
  fs::create_directories(state);
  testing::write_bytes(state / "holidays.csv", testing::read_bytes(testing::source_dir("examples/holidays.csv")));
  updater::ConfigDocument document = updater::default_config_document(state);
  // A host under the reserved .invalid domain never resolves, so no holiday request can reach the
  // server, where every request is expected to carry the token.
  document["holiday_url"] = "https://holidays.kivanto.invalid:8443/syukujitsu.csv";
  document["routes"].push_back({{"provider", "odpt"},
                                {"mode", "bus"},
                                {"operator", "都営"},
                                {"line", "都01"},
                                {"station", "六本木"},
                                {"direction", "新橋"},
                                {"source", "ODPT"},
                                {"api_base", "https://api.odpt.org/api/v4"},
                                {"license_class", "odpt_basic"},
                                {"publication_policy", "personal_only"},
                                {"station_id", "odpt.BusstopPole:Toei.Roppongi.1.1"},
                                {"line_id", "odpt.BusroutePattern:Toei.To01.1.1"},
                                {"direction_id", "odpt.BusDirection:Toei.Shimbashi"}});
  updater::save_config_document(document, state / "kivanto.json");
  testing::ProcessOptions options;
  options.environment = server.client_environment();
  options.environment["HOME"] = home.path().string();
  options.environment["LOCALAPPDATA"] = std::nullopt;
  // Without this, a variable set in the calling environment would take precedence over the stored
  // token.
  options.environment["ODPT_CONSUMER_KEY"] = std::nullopt;
  for (const char* mode : {"--update-now", "--scheduled"}) {
    SCOPED_TRACE(mode);
    // Forgets the requests of the previous mode, so each mode has to send its own.
    server.reset();
    testing::run_process({KIVANTO_UPDATER_EXE, mode}, options);
    const auto requests = server.requests();
    // The loop below would pass without checking anything if no request had been made. The exit
    // status of the run is not checked; what counts is what was sent.
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
      // The parameter name is acl:consumerKey with its colon percent-encoded.
      EXPECT_NE(request["target"].get<std::string>().find("acl%3AconsumerKey=tok-KEYRING-RUN"), std::string::npos)
          << request["target"];
    }
  }
  // Nothing of it reaches the state files.
  for (const auto& entry : fs::directory_iterator(state)) {
    // Covers the files directly in the state directory, the configuration among them;
    // subdirectories are not entered.
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing::read_bytes(entry.path()).find("tok-KEYRING-RUN"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace kivanto
