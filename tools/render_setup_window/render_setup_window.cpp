// render-setup-window OUTPUT_DIR: draws the setup window (idle, at its smallest size with many Palm
// users, and busy with a cancellable task), the update log, the manual route editor, the Palm user
// picker and every source picker, filled with typical Japanese rows, into PNG files under the
// offscreen platform, once at 100 % and once at 150 % scaling ("<name>@100.png", "<name>@150.png"),
// so that anyone can look at the layout without a desktop.
//
// Each scale runs in a child process of its own, because Qt fixes the scale factor when the
// application starts.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include "updater/services/core_services.hpp"
#include "updater/gui/log_view.hpp"
#include "updater/gui/offscreen_screen.hpp"
#include "updater/gui/palm_user_picker.hpp"
#include "updater/gui/picker_layouts.hpp"
#include "updater/gui/picker_window.hpp"
#include "updater/gui/route_editor.hpp"
#include "updater/gui/setup_window.hpp"
#include "updater/gui/widgets.hpp"

namespace {

using kivanto::CatalogEntry;
using kivanto::gui::Document;

Document sample_document() {
  Document document = Document::object();
  document["version"] = 1;
  document["timezone"] = "Asia/Tokyo";
  document["timeout"] = 20;
  document["profile"] = "personal";
  document["routes"] = Document::array();
  const char* rows[][6] = {
      {"tokyometro", "rail", "東京メトロ", "有楽町線", "池袋", "新木場方面"},
      {"odpt", "rail", "東京都交通局", "都営大江戸線", "都庁前", "光が丘方面（都庁前経由）"},
      {"odpt", "bus", "東京都交通局", "都05-1 晴海埠頭～東京駅丸の内南口", "銀座四丁目", "東京駅丸の内南口行"},
      {"jreast", "rail", "JR東日本", "中央線快速", "新宿", "東京・神田方面（平日ダイヤ）"},
      {"gtfs", "bus", "京王電鉄バス", "宿51 新宿駅西口～若林営業所", "新宿駅西口", "若林営業所行"},
      {"csv", "rail", "東急電鉄", "東横線", "渋谷", "横浜・元町・中華街方面"},
  };
  for (const auto& row : rows) {
    Document route = Document::object();
    route["provider"] = row[0];
    route["mode"] = row[1];
    route["operator"] = row[2];
    route["line"] = row[3];
    route["station"] = row[4];
    route["direction"] = row[5];
    document["routes"].push_back(route);
  }
  return document;
}

// The real services with the sample document instead of a state directory; nothing is written.
class SampleServices : public kivanto::gui::CoreServices {
 public:
  explicit SampleServices(std::vector<std::string> users = {"山田 太郎", "Hanako"})
      : CoreServices("/nonexistent/kivanto-render"), users_(std::move(users)) {}
  void create_state_directory() override {}
  Document load_config_document() override { return sample_document(); }
  std::vector<std::string> load_palm_users() override { return users_; }
  void save_config_document(const Document&) override {}
  void save_palm_users(const std::vector<std::string>&) override {}

 private:
  std::vector<std::string> users_;
};

class SilentDialogs : public kivanto::gui::Dialogs {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString&, const QString& text) override { std::cerr << text.toStdString() << '\n'; }
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
  kivanto::gui::Answer ask_yes_no_cancel(QWidget*, const QString&, const QString&) override {
    return kivanto::gui::Answer::cancel;
  }
  std::optional<QString> ask_text(QWidget*, const QString&, const QString&, const QString&, bool) override {
    return std::nullopt;
  }
  std::optional<QString> open_file(QWidget*, const QString&, const QStringList&) override { return std::nullopt; }
};

void save(QWidget& widget, const std::filesystem::path& directory, const std::string& name, const std::string& scale) {
  widget.show();
  QApplication::processEvents();
  const std::filesystem::path file = directory / (name + "@" + scale + ".png");
  if (!widget.grab().save(QString::fromStdString(file.string()), "PNG")) {
    throw std::runtime_error("cannot write " + file.string());
  }
  std::cout << file.string() << '\n';
}

std::vector<CatalogEntry> sample_catalog(std::size_t count) {
  std::vector<CatalogEntry> rows;
  const char* stations[] = {"銀座四丁目", "新橋駅前", "東京駅丸の内南口", "晴海三丁目", "勝どき駅前"};
  for (std::size_t i = 0; i < count; ++i) {
    CatalogEntry row;
    row.mode = "bus";
    row.operator_name = "東京都交通局";
    row.line = "都05-1 晴海埠頭～東京駅丸の内南口";
    row.station = stations[i % 5];
    row.direction = i % 2 ? "東京駅丸の内南口行" : "晴海埠頭行";
    row.catalog_note = i % 3 ? "" : "のりば2（3系統）";
    rows.push_back(row);
  }
  return rows;
}

int render(const std::filesystem::path& directory, const std::string& scale) {
  kivanto::gui::apply_japanese_font();
  SampleServices services;
  SilentDialogs dialogs;
  kivanto::gui::SetupWindow window(services, dialogs);
  if (!window.start()) return 1;
  window.refresh_tree(1);
  save(window, directory, "setup_window", scale);

  {
    // At its smallest, with more Palm users than the frame has room for.
    SampleServices crowded({"山田 太郎", "Hanako", "佐藤 花子", "Palm Desktop ユーザー 4", "Palm Desktop ユーザー 5"});
    kivanto::gui::SetupWindow smallest(crowded, dialogs);
    if (!smallest.start()) return 1;
    smallest.resize(smallest.minimumSize());
    save(smallest, directory, "setup_window_smallest", scale);
  }

  // The same while a catalogue task waits out its crawl delay: the countdown in the status line
  // and the cancel beside it. The wait comes before any request, and the cancel ends it.
  auto* datasets = window.choose_odpt_bus_dataset(
      {{"都営バス GTFS", "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei", "都営バス", {}}},
      std::chrono::year{2026} / std::chrono::December / 15);
  datasets->table()->setCurrentItem(datasets->table()->topLevelItem(0));
  datasets->action_button()->click();
  for (int round = 0; round < 500 && !window.status_text().contains(QStringLiteral("あと")); ++round) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  save(window, directory, "setup_window_busy", scale);
  window.cancel_tasks();
  // A task counts until its outcome has been handed to the window: events must flow meanwhile.
  while (kivanto::gui::background_workers() > 0) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  QApplication::processEvents();

  kivanto::gui::LogWindow log(
      &window, QStringLiteral("2026-12-14T03:00:04+09:00 updated routes=6 queued=2 failed=0 warnings=1\n"
                              "2026-12-14T03:00:04+09:00 warning: route[2]: 休日ダイヤの便がありません\n"
                              "2026-12-15T03:00:06+09:00 update failed: ODPT API request failed: HTTP 503 "
                              "(https://api.odpt.org/api/v4/odpt:TrainTimetable.json?acl:consumerKey=REDACTED)\n"));
  log.setAttribute(Qt::WA_DeleteOnClose, false);
  save(log, directory, "update_log", scale);

  kivanto::gui::RouteEditor editor(&window, services, dialogs, window.document(), 0);
  save(editor, directory, "route_editor", scale);

  kivanto::gui::PalmUserDialog users(&window, {"山田 太郎", "Hanako", "佐藤 花子", "PalmUser4", "鈴木一郎"},
                                     {"山田 太郎"});
  users.place();
  save(users, directory, "palm_users", scale);

  auto* odpt = window.choose_catalog(sample_catalog(1500), "https://api-public.odpt.org/api/v4", "open", {});
  save(*odpt, directory, "odpt_catalog", scale);
  odpt->filter_entry()->setText(QStringLiteral("銀座 晴海"));

  auto* gtfs = window.choose_gtfs_catalog(sample_catalog(12), {"https://example.jp/feed.zip", true, {}, {}, {}});
  save(*gtfs, directory, "gtfs_catalog", scale);

  const auto picker = [&](const kivanto::gui::PickerLayout& layout, std::vector<QStringList> rows,
                          const std::string& name) {
    kivanto::gui::PickerWindow window_of_rows(&window, layout, std::move(rows), [](auto&, std::size_t) {});
    window_of_rows.setAttribute(Qt::WA_DeleteOnClose, false);
    save(window_of_rows, directory, name, scale);
  };
  picker(kivanto::gui::repository_feed_layout(QStringLiteral("2026-12-15")),
         {{QStringLiteral("京王電鉄バス株式会社"), QStringLiteral("京王バス・西東京バス 路線バスGTFS"),
           QStringLiteral("CC BY 4.0"), QStringLiteral("2026-10-01 - 2027-03-31")},
          {QStringLiteral("小田急バス株式会社"), QStringLiteral("小田急バス 路線バス時刻表"), QStringLiteral("CC0 1.0"),
           QStringLiteral("2026-12-01 - 2027-05-31")}},
         "repository_feeds");
  picker(kivanto::gui::odpt_bus_dataset_layout(QStringLiteral("2026-12-15")),
         {{QStringLiteral("京王バス 路線バス GTFS-JP"),
           QStringLiteral("京王電鉄バス・京王バスの路線バス情報（GTFS-JP形式）。ODPT基本ライセンス。")},
          {QStringLiteral("関東バス 路線バス GTFS"), QStringLiteral("関東バスの時刻表・停留所データ。公開データ。")}},
         "odpt_bus_datasets");
  picker(kivanto::gui::jreast_station_layout(),
         {{QStringLiteral("新宿"), QStringLiteral("東京都"),
           QStringLiteral("山手線、中央線快速、中央・総武線各駅停車、埼京線、湘南新宿ライン、成田エクスプレス")},
          {QStringLiteral("新宿"), QStringLiteral("東京都"), QStringLiteral("中央本線（特急）")}},
         "jreast_stations");
  picker(kivanto::gui::jreast_route_layout(),
         {{QStringLiteral("山手線"), QStringLiteral("渋谷・品川方面（内回り）")},
          {QStringLiteral("中央線快速"), QStringLiteral("東京・神田方面")}},
         "jreast_routes");
  picker(kivanto::gui::tokyometro_direction_layout(QStringLiteral("池袋"), QStringLiteral("有楽町線"),
                                                   QStringLiteral("2026年3月14日")),
         {{QStringLiteral("A"), QStringLiteral("新木場方面"), QStringLiteral("182本"), QStringLiteral("151本")},
          {QStringLiteral("B"), QStringLiteral("和光市方面"), QStringLiteral("180本"), QStringLiteral("150本")}},
         "tokyometro_directions");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: render-setup-window OUTPUT_DIR\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  if (argc == 4 && std::string(argv[2]) == "--scale") {
    const std::string scale = argv[3];
    // A 1920x1080 laptop screen: at 150 % it leaves about 690 logical pixels, less than the
    // window's own height, so that picture shows the window fitted to the screen.
    kivanto::gui::use_offscreen_screen(1920, 1080, directory / ("screen@" + scale + ".json"));
    qputenv("QT_SCALE_FACTOR", scale == "150" ? "1.5" : "1");
    QApplication application(argc, argv);
    try {
      return render(directory, scale);
    } catch (const std::exception& failure) {
      std::cerr << "render-setup-window: " << failure.what() << '\n';
      return 1;
    }
  }
  int status = 0;
  for (const char* scale : {"100", "150"}) {
    const int child = QProcess::execute(
        QString::fromLocal8Bit(argv[0]),
        {QString::fromStdString(directory.string()), QStringLiteral("--scale"), QString::fromLatin1(scale)});
    if (child != 0) status = 1;
  }
  return status;
}
