// The state files: where they live, the default document, loading and saving the configuration
// document and the settings with their exact bytes and refusals, and the log.

#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "support/failure.hpp"
#include "support/test_support.hpp"
#include "updater/core/state.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using updater::ConfigDocument;

std::string message_of(const std::function<void()>& action) { return testing::failure_of<UpdaterError>(action); }

TEST(StateDirectory, LocalAppDataOrHomeFallback) {
  struct Case {
    updater::ProcessEnvironment environment;
    fs::path expected;
  } cases[] = {
      {{{"LOCALAPPDATA", "/data/local"}, {"HOME", "/home/u"}}, "/data/local/Pellaro/KivantoTokyo"},
      {{{"LOCALAPPDATA", ""}, {"HOME", "/home/u"}}, "/home/u/AppData/Local/Pellaro/KivantoTokyo"},
      {{{"HOME", "/home/u"}}, "/home/u/AppData/Local/Pellaro/KivantoTokyo"},
  };
  for (const Case& c : cases) EXPECT_EQ(updater::state_directory(c.environment), c.expected);
}

TEST(StateDirectory, WithoutHomeTheAccountsHomeFolderServes) {
  // No HOME (or an empty one): the user database names the home folder, never a relative path.
  for (const updater::ProcessEnvironment& environment :
       {updater::ProcessEnvironment{}, updater::ProcessEnvironment{{"HOME", ""}, {"LOCALAPPDATA", ""}}}) {
    const fs::path directory = updater::state_directory(environment);
    EXPECT_TRUE(directory.is_absolute()) << directory;
    EXPECT_EQ(directory, updater::home_directory({}) / "AppData" / "Local" / "Pellaro" / "KivantoTokyo");
  }
  EXPECT_EQ(updater::home_directory({{"HOME", "/home/u"}, {"USERPROFILE", "C:\\Users\\u"}}), "/home/u");
}

TEST(StateDirectory, FileNames) {
  const fs::path d = "/s";
  EXPECT_EQ(updater::config_path(d), "/s/kivanto.json");
  EXPECT_EQ(updater::settings_path(d), "/s/updater.json");
  EXPECT_EQ(updater::output_path(d), "/s/KivantoData.pdb");
  EXPECT_EQ(updater::log_path(d), "/s/update.log");
}

TEST(ConfigDocumentTest, DefaultDocumentBytes) {
  EXPECT_EQ(updater::serialize_document(updater::default_config_document("/s")),
            "{\n"
            "  \"version\": 1,\n"
            "  \"timezone\": \"Asia/Tokyo\",\n"
            "  \"timeout\": 20,\n"
            "  \"profile\": \"personal\",\n"
            "  \"holiday_url\": \"https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv\",\n"
            "  \"holiday_cache\": \"/s/holidays.csv\",\n"
            "  \"odpt_token_env\": \"ODPT_CONSUMER_KEY\",\n"
            "  \"challenge_opt_in\": false,\n"
            "  \"routes\": []\n"
            "}\n");
}

TEST(ConfigDocumentTest, MissingFileGivesDefaultForItsFolderAndWritesNothing) {
  testing::TempDir dir;
  const fs::path path = dir / "kivanto.json";
  for (int round = 0; round < 2; ++round) {
    const ConfigDocument document = updater::load_config_document(path);
    EXPECT_EQ(document, updater::default_config_document(dir.path()));
    EXPECT_EQ(document["holiday_cache"], (dir / "holidays.csv").string());
    EXPECT_FALSE(fs::exists(path));
  }
}

ConfigDocument sixteen_routes(const fs::path& dir) {
  ConfigDocument document = updater::default_config_document(dir);
  for (int i = 0; i < 16; ++i) {
    document["routes"].push_back({{"provider", "csv"},
                                  {"mode", "rail"},
                                  {"operator", "o"},
                                  {"line", "l"},
                                  {"station", "s" + std::to_string(i)},
                                  {"direction", "d"},
                                  {"path", "a.csv"}});
  }
  return document;
}

std::string sixteen_routes_bytes(const fs::path& dir) { return updater::serialize_document(sixteen_routes(dir)); }

TEST(ConfigDocumentTest, RefusalsOfStoredFiles) {
  testing::TempDir dir;
  const fs::path path = dir / "kivanto.json";
  struct Case {
    std::string bytes;
    std::string expected_prefix;
  } cases[] = {
      {"[1, 2]", "設定の形式が不正です"},
      {"\"text\"", "設定の形式が不正です"},
      {"42", "設定の形式が不正です"},
      {"{\"version\": 1, \"version\": 1}", "設定を読み込めません: duplicate JSON key: version"},
      {"{\"profile\": \"\xFF\"}", "設定を読み込めません: "},
      {"{\"version\": 1,", "設定を読み込めません: "},
      {"{\"version\": 2, \"routes\": []}", "設定が不正です: "},
      {"{\"version\": 1, \"routes\": [], \"colour\": 1}", "設定が不正です: unknown config keys: colour"},
      {"{\"version\": 1, \"routes\": [{\"provider\": \"csv\", \"provider\": \"csv\"}]}",
       "設定を読み込めません: duplicate JSON key: provider"},
      {"\xEF\xBB\xBF{\"version\": 1, \"routes\": []}", "設定を読み込めません: "},
      {sixteen_routes_bytes(dir.path()), "設定が不正です: routes cannot contain more than 15 entries"},
  };
  for (const Case& c : cases) {
    testing::write_bytes(path, c.bytes);
    const std::string message = message_of([&] { updater::load_config_document(path); });
    // A message ending in ": " is a prefix that the reader's own words follow; any other is whole.
    if (c.expected_prefix.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.expected_prefix) && message.size() > c.expected_prefix.size())
          << c.bytes << " -> " << message;
    } else {
      EXPECT_EQ(message, c.expected_prefix) << c.bytes;
    }
    EXPECT_EQ(testing::read_bytes(path), c.bytes);
  }
}

TEST(ConfigDocumentTest, KeepsFileOrderAndSavesPrettyUnescaped) {
  testing::TempDir dir;
  const fs::path path = dir / "kivanto.json";
  testing::write_bytes(dir / "a.csv",
                       "\xEF\xBB\xBF"
                       "calendar,departure\nweekday,5:00\n");
  const std::string stored =
      "{\"routes\":[{\"station\":\"六本木\",\"provider\":\"csv\",\"mode\":\"rail\",\"operator\":\"都営地下鉄\","
      "\"line\":\"大江戸線\",\"direction\":\"都庁前方面\",\"path\":\"a.csv\"}],\"version\":1,\"timeout\":10}";
  testing::write_bytes(path, stored);
  const ConfigDocument document = updater::load_config_document(path);
  EXPECT_EQ(document.begin().key(), "routes");
  updater::save_config_document(document, path);
  EXPECT_EQ(testing::read_bytes(path),
            "{\n"
            "  \"routes\": [\n"
            "    {\n"
            "      \"station\": \"六本木\",\n"
            "      \"provider\": \"csv\",\n"
            "      \"mode\": \"rail\",\n"
            "      \"operator\": \"都営地下鉄\",\n"
            "      \"line\": \"大江戸線\",\n"
            "      \"direction\": \"都庁前方面\",\n"
            "      \"path\": \"a.csv\"\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 1,\n"
            "  \"timeout\": 10\n"
            "}\n");
  EXPECT_EQ(updater::load_config_document(path), document);
}

TEST(ConfigDocumentTest, RefusedSaveLeavesTheFileUnchanged) {
  testing::TempDir dir;
  const fs::path path = dir / "kivanto.json";
  updater::save_config_document(updater::default_config_document(dir.path()), path);
  const std::string before = testing::read_bytes(path);
  const std::string message = message_of([&] { updater::save_config_document(sixteen_routes(dir.path()), path); });
  EXPECT_TRUE(message.starts_with("設定を保存できません: ")) << message;
  EXPECT_GT(message.size(), std::string("設定を保存できません: ").size());
  EXPECT_EQ(testing::read_bytes(path), before);
}

// Fails one step of the replacement, as a crash or a full disk would.
class FailingOps : public FileOps {
 public:
  explicit FailingOps(std::string step) : step_(std::move(step)) {}
  void create_directories(const fs::path& d) override { system_file_ops().create_directories(d); }
  int create_exclusive(const fs::path& p) override { return system_file_ops().create_exclusive(p); }
  void write_all(int h, std::string_view bytes) override {
    if (step_ == "write") {
      system_file_ops().write_all(h, bytes.substr(0, bytes.size() / 2));  // half written, then the failure
      throw OsError(28, "write");
    }
    system_file_ops().write_all(h, bytes);
  }
  void sync(int h) override {
    if (step_ == "sync") throw OsError(5, "fsync");
    system_file_ops().sync(h);
  }
  void close(int h) override { system_file_ops().close(h); }
  void rename(const fs::path& from, const fs::path& to) override {
    if (step_ == "rename") throw OsError(5, to.string());
    system_file_ops().rename(from, to);
  }
  void sync_directory(const fs::path& d) override { system_file_ops().sync_directory(d); }
  void remove_quietly(const fs::path& p) noexcept override { system_file_ops().remove_quietly(p); }

 private:
  std::string step_;
};

TEST(ConfigDocumentTest, InterruptedSavesKeepThePreviousFiles) {
  for (const char* step : {"write", "sync", "rename"}) {
    testing::TempDir dir;
    const fs::path config = dir / "kivanto.json";
    const fs::path settings = dir / "updater.json";
    updater::save_config_document(updater::default_config_document(dir.path()), config);
    updater::save_settings({{"Alice"}}, settings);
    const std::string config_before = testing::read_bytes(config);
    const std::string settings_before = testing::read_bytes(settings);

    ConfigDocument changed = updater::default_config_document(dir.path());
    changed["timeout"] = 30;
    FailingOps ops(step);
    EXPECT_TRUE(
        message_of([&] { updater::save_config_document(changed, config, &ops); }).starts_with("設定を保存できません: "))
        << step;
    EXPECT_TRUE(message_of([&] {
                  updater::save_settings({{"Bob"}}, settings, &ops);
                }).starts_with("Updater設定を保存できません: "))
        << step;
    EXPECT_EQ(testing::read_bytes(config), config_before) << step;
    EXPECT_EQ(testing::read_bytes(settings), settings_before) << step;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << step;
  }
}

TEST(SettingsTest, LoadNormalisesNames) {
  testing::TempDir dir;
  const fs::path path = dir / "updater.json";
  testing::write_bytes(path, "{\"version\": 1, \"palm_users\": [\" Alice \", \"Alice\", \"\", \"Bob\"], \"x\": 0}");
  EXPECT_EQ(updater::load_settings(path).palm_users, (std::vector<std::string>{"Alice", "Bob"}));
  EXPECT_TRUE(updater::load_settings(dir / "missing.json").palm_users.empty());
  // The ordinary reader: a repeated member counts with its last value, unknown members are
  // ignored, and an ideographic space is white space like any other.
  testing::write_bytes(path,
                       "{\"version\": 2, \"version\": 1, \"palm_users\": [\"A\"], \"palm_users\": "
                       "[\"\xE3\x80\x80\", \"\xE3\x80\x80山田\"], \"extra\": {}}");
  EXPECT_EQ(updater::load_settings(path).palm_users, (std::vector<std::string>{"山田"}));
}

TEST(SettingsTest, Refusals) {
  testing::TempDir dir;
  const fs::path path = dir / "updater.json";
  struct Case {
    std::string bytes;
    std::string expected_prefix;
  } cases[] = {
      {"{\"version\": \"1\", \"palm_users\": []}", "Updater設定の版が不正です"},
      {"{\"version\": 2, \"palm_users\": []}", "Updater設定の版が不正です"},
      {"{\"version\": true, \"palm_users\": []}", "Updater設定の版が不正です"},
      {"{\"palm_users\": []}", "Updater設定の版が不正です"},
      {"[1]", "Updater設定の版が不正です"},
      {"{\"version\": 1}", "Palmユーザー設定が不正です"},
      {"{\"version\": 1, \"palm_users\": \"Alice\"}", "Palmユーザー設定が不正です"},
      {"{\"version\": 1, \"palm_users\": [\"Alice\", 3]}", "Palmユーザー設定が不正です"},
      {"\xEF\xBB\xBF{\"version\": 1, \"palm_users\": []}", "Updater設定を読み込めません: "},
      {"{\"version\": 1, \"palm_users\": [\"\xC3\"]}", "Updater設定を読み込めません: "},
      {"{\"version\": 1, ", "Updater設定を読み込めません: "},
      // The JSON library takes a NUL byte for the end of the input; nothing may follow the value.
      {std::string("{\"version\": 1, \"palm_users\": []}\0]]] junk", 41), "Updater設定を読み込めません: "},
      {std::string("{\"version\": 1, \"palm_users\": [\"Al\0ice\"]}", 40), "Updater設定を読み込めません: "},
  };
  for (const Case& c : cases) {
    testing::write_bytes(path, c.bytes);
    const std::string message = message_of([&] { updater::load_settings(path); });
    EXPECT_TRUE(message.starts_with(c.expected_prefix)) << c.bytes << " -> " << message;
    if (c.expected_prefix.ends_with(": ")) {
      EXPECT_GT(message.size(), c.expected_prefix.size()) << c.bytes;
    }
  }
  testing::write_bytes(path, std::string("{\"version\": 1, \"palm_users\": []}\n\0]]] junk", 42));
  EXPECT_EQ(message_of([&] { updater::load_settings(path); }),
            "Updater設定を読み込めません: unexpected NUL byte at line 2, column 1");
  // A float equal to 1 is the number 1.
  testing::write_bytes(path, "{\"version\": 1.0, \"palm_users\": []}");
  EXPECT_TRUE(updater::load_settings(path).palm_users.empty());
}

TEST(SettingsTest, SavedBytes) {
  testing::TempDir dir;
  const fs::path path = dir / "updater.json";
  EXPECT_EQ(updater::save_settings({}, path), path);
  EXPECT_EQ(testing::read_bytes(path), "{\n  \"version\": 1,\n  \"palm_users\": []\n}\n");
  EXPECT_TRUE(updater::load_settings(path).palm_users.empty());
  updater::save_settings({{"山田 太郎", " Bob ", "山田 太郎"}}, path);
  EXPECT_EQ(testing::read_bytes(path),
            "{\n  \"version\": 1,\n  \"palm_users\": [\n    \"山田 太郎\",\n    \"Bob\"\n  ]\n}\n");
}

std::tm local_reading(int year, int month, int day, int hour, int minute, int second) {
  std::tm reading{};
  reading.tm_year = year - 1900;
  reading.tm_mon = month - 1;
  reading.tm_mday = day;
  reading.tm_hour = hour;
  reading.tm_min = minute;
  reading.tm_sec = second;
  return reading;
}

TEST(LogTest, TimestampCarriesTheLocalOffset) {
  struct Case {
    std::time_t now;
    std::tm local;  // the local reading of `now`
    std::string expected;
  } cases[] = {
      // 2026-04-01T03:00:05 in Tokyo is 2026-03-31T18:00:05Z.
      {1774980005, local_reading(2026, 4, 1, 3, 0, 5), "2026-04-01T03:00:05+09:00"},
      {1774980005, local_reading(2026, 3, 31, 18, 0, 5), "2026-03-31T18:00:05+00:00"},
      // Newfoundland, three and a half hours behind, across the change of day.
      {1774980005, local_reading(2026, 3, 31, 14, 30, 5), "2026-03-31T14:30:05-03:30"},
      // Kolkata, five and a half hours ahead.
      {0, local_reading(1970, 1, 1, 5, 30, 0), "1970-01-01T05:30:00+05:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(updater::detail::log_timestamp(c.now, c.local), c.expected);
}

TEST(LogTest, OneLinePerEntryWithLocalTimestamp) {
  testing::TempDir dir;
  const fs::path folder = dir / "new" / "state";
  updater::append_log("first\r\nsecond", folder);
  updater::append_log(std::string("nul\0here", 8), folder);
  const std::string log = testing::read_bytes(folder / "update.log");
  const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) (.*)\n)");
  std::smatch match;
  std::string rest = log;
  std::vector<std::string> messages;
  while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
    messages.push_back(match[2]);
    rest = match.suffix();
  }
  EXPECT_EQ(rest, "");
  EXPECT_EQ(messages, (std::vector<std::string>{"first  second", "nul?here"}));
}

}  // namespace
}  // namespace kivanto
