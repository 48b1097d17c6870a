// The flows of the sources that read catalogues and operator web sites: the ODPT data catalogue's
// bus feeds, the GTFS Data Repository, JR East and Tokyo Metro.

#include <cstdio>

#include "sources/tokyometro/tokyometro_addresses.hpp"
#include "core/errors.hpp"
#include "updater/gui/picker_layouts.hpp"
#include "updater/gui/picker_window.hpp"
#include "updater/gui/setup_window.hpp"
#include "updater/core/feed_validity.hpp"

namespace kivanto::gui {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString date_text(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return QString::fromLatin1(text);
}

QString normalize_numbering(const QString& typed) {
  return QString::fromStdString(tokyometro::normalize_typed_numbering(typed.toStdString()));
}

// ---- ODPT data catalogue: bus GTFS ----

void SetupWindow::odpt_bus_gtfs_clicked() {
  if (route_limit_reached(this)) return;
  const auto query = dialogs_.ask_text(this, QStringLiteral("ODPT配布バスGTFS"),
                                       QStringLiteral("事業者名などを入力してください（例: 京王バス、空欄で一覧）"));
  if (!query) return;
  const auto target_date = tokyo_today();
  SetupServices* services = &services_;
  const std::string text = query->toStdString();
  run_task<std::vector<catalog::DatasetEntry>>(
      QStringLiteral("ODPT配布バスGTFSを検索中..."), QStringLiteral("ODPT配布GTFS検索完了"),
      QStringLiteral("ODPT配布GTFS検索失敗"), QStringLiteral("ODPT配布GTFS"),
      [services, text](TaskControl&) { return services->fetch_odpt_bus_datasets(text); },
      [this, target_date](std::vector<catalog::DatasetEntry> entries) {
        if (entries.empty()) {
          dialogs_.information(this, QStringLiteral("ODPT配布GTFS"),
                               QStringLiteral("条件に一致するバスGTFSがありません"));
          return;
        }
        choose_odpt_bus_dataset(std::move(entries), target_date);
      });
}

PickerWindow* SetupWindow::choose_odpt_bus_dataset(std::vector<catalog::DatasetEntry> entries,
                                                   std::chrono::year_month_day target_date) {
  std::vector<QStringList> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) rows.push_back({q(entry.title), q(entry.summary)});
  auto shared = std::make_shared<const std::vector<catalog::DatasetEntry>>(std::move(entries));
  auto accept = [this, shared, target_date](PickerWindow& picker, std::size_t position) {
    // The route limit is applied when a row of the feed is added, not here.
    const std::string page_url = (*shared)[position].page_url;
    picker.close();
    SetupServices* services = &services_;
    struct Resolved {
      catalog::ResolvedFeed feed;
      std::vector<CatalogEntry> entries;
    };
    run_task<Resolved>(
        QStringLiteral("ODPT配布GTFSを10秒間隔で確認中..."), QStringLiteral("ODPT配布GTFS解析完了"),
        QStringLiteral("ODPT配布GTFS解析失敗"), QStringLiteral("ODPT配布GTFS"),
        [services, page_url, target_date](TaskControl& control) {
          // The search a moment ago read the catalogue too.
          services->wait_for_catalog_crawl_delay(control);
          Resolved resolved{services->resolve_odpt_bus_dataset(page_url, target_date, control), {}};
          std::optional<std::string> token;
          if (resolved.feed.dataset.license_class == "odpt_basic") {
            token = services->load_odpt_token();
            if (!token) throw UpdaterError("このGTFSにはODPT tokenが必要です。先にtokenを設定してください");
          }
          control.step("GTFSをダウンロード・解析中");
          resolved.entries = services->fetch_gtfs_catalog_entries(resolved.feed.feed_url, true, token);
          return resolved;
        },
        [this, page_url, target_date](Resolved resolved) {
          if (!feed_may_be_added(this, QStringLiteral("ODPT配布GTFS"), resolved.feed.resource.valid_to, target_date)) {
            return;
          }
          if (resolved.entries.empty()) {
            dialogs_.information(this, QStringLiteral("GTFSカタログ"), QStringLiteral("候補がありません"));
            return;
          }
          GtfsChoice choice;
          choice.source = resolved.feed.feed_url;
          choice.is_url = true;
          choice.license_class = resolved.feed.dataset.license_class;
          choice.odpt_dataset_url = page_url;
          choose_gtfs_catalog(std::move(resolved.entries), choice);
        });
  };
  auto* picker = new PickerWindow(this, odpt_bus_dataset_layout(date_text(target_date)), std::move(rows), accept);
  picker->show();
  return picker;
}

// ---- GTFS Data Repository ----

void SetupWindow::gtfs_repository_clicked() {
  if (route_limit_reached(this)) return;
  const auto target_date = tokyo_today();
  SetupServices* services = &services_;
  run_task<std::vector<GtfsRepositoryFeed>>(
      QStringLiteral("GTFSデータリポジトリを検索中..."), QStringLiteral("GTFSデータリポジトリ検索完了"),
      QStringLiteral("GTFSデータリポジトリ検索失敗"), QStringLiteral("GTFSデータリポジトリ"),
      [services, target_date](TaskControl&) { return services->discover_gtfs_repository_feeds(target_date); },
      [this, target_date](std::vector<GtfsRepositoryFeed> feeds) {
        if (feeds.empty()) {
          dialogs_.information(
              this, QStringLiteral("GTFSデータリポジトリ"),
              QStringLiteral("%1に東京都で利用できるCC0/CC BYのfeedはありません").arg(date_text(target_date)));
          return;
        }
        choose_gtfs_repository_feed(std::move(feeds), target_date);
      });
}

PickerWindow* SetupWindow::choose_gtfs_repository_feed(std::vector<GtfsRepositoryFeed> feeds,
                                                       std::chrono::year_month_day target_date) {
  std::vector<QStringList> rows;
  rows.reserve(feeds.size());
  for (const auto& feed : feeds) {
    const auto end = updater::feed_end(feed.valid_to, target_date);
    rows.push_back({q(feed.organization_name), q(feed.feed_name), q(feed.license_id),
                    QStringLiteral("%1 - %2").arg(date_text(feed.valid_from), date_text(feed.valid_to)) +
                        QString::fromStdString(updater::feed_end_mark(end))});
  }
  auto shared = std::make_shared<const std::vector<GtfsRepositoryFeed>>(std::move(feeds));
  auto accept = [this, shared, target_date](PickerWindow& picker, std::size_t position) {
    if (route_limit_reached(&picker)) return;
    const GtfsRepositoryFeed feed = (*shared)[position];
    if (!feed_may_be_added(&picker, QStringLiteral("GTFSデータリポジトリ"), feed.valid_to, target_date)) return;
    picker.close();
    SetupServices* services = &services_;
    run_task<std::vector<CatalogEntry>>(
        q(feed.feed_name) + QStringLiteral("を解析中..."), QStringLiteral("GTFSカタログ解析完了"),
        QStringLiteral("GTFSカタログ解析失敗"), QStringLiteral("GTFSデータリポジトリ"),
        [services, url = feed.download_url](TaskControl& control) {
          control.step("GTFSをダウンロード・解析中");
          return services->fetch_gtfs_catalog_entries(url, true, std::nullopt);
        },
        [this, feed](std::vector<CatalogEntry> entries) {
          if (entries.empty()) {
            dialogs_.information(this, QStringLiteral("GTFSカタログ"), QStringLiteral("候補がありません"));
            return;
          }
          GtfsChoice choice;
          choice.source = feed.download_url;
          choice.is_url = true;
          choice.license_class = "open";
          choice.repository = updater::RepositoryFeedRef{feed.organization_id, feed.feed_id, feed.download_url};
          choose_gtfs_catalog(std::move(entries), choice);
        });
  };
  auto* picker = new PickerWindow(this, repository_feed_layout(date_text(target_date)), std::move(rows), accept);
  picker->show();
  return picker;
}

// ---- JR East ----

void SetupWindow::jreast_clicked() {
  if (route_limit_reached(this)) return;
  if (profile_value() != QStringLiteral("personal")) {
    dialogs_.error(this, QStringLiteral("JR東日本"),
                   QStringLiteral("JR東日本公式時刻表の取込は個人用profileだけで利用できます"));
    return;
  }
  if (!dialogs_.ask_yes_no(this, QStringLiteral("JR東日本公式時刻表"),
                           QStringLiteral("JR東日本の公開時刻表ページを、個人利用向けに低頻度で取得します。\n"
                                          "取得結果そのものを再配布せず、サイト変更時には更新が停止する場合があります。"
                                          "\n\n続行しますか？"))) {
    return;
  }
  const auto query = dialogs_.ask_text(this, QStringLiteral("JR東日本 駅検索"),
                                       QStringLiteral("駅名を入力してください（例: 東京、新宿）"));
  if (!query || query->isEmpty()) return;
  SetupServices* services = &services_;
  run_task<std::vector<jreast::StationEntry>>(
      QStringLiteral("JR東日本の駅を検索中..."), QStringLiteral("JR東日本 駅検索完了"),
      QStringLiteral("JR東日本 駅検索失敗"), QStringLiteral("JR東日本"),
      [services, text = query->toStdString()](TaskControl&) { return services->fetch_jreast_station_entries(text); },
      [this](std::vector<jreast::StationEntry> entries) {
        if (entries.empty()) {
          dialogs_.information(this, QStringLiteral("JR東日本"), QStringLiteral("条件に一致する駅がありません"));
          return;
        }
        choose_jreast_station(std::move(entries));
      });
}

PickerWindow* SetupWindow::choose_jreast_station(std::vector<jreast::StationEntry> entries) {
  std::vector<QStringList> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    QStringList lines;
    for (const auto& line : entry.lines) lines << q(line);
    rows.push_back({q(entry.name), q(entry.prefecture), lines.join(QStringLiteral("、"))});
  }
  auto shared = std::make_shared<const std::vector<jreast::StationEntry>>(std::move(entries));
  auto accept = [this, shared](PickerWindow& picker, std::size_t position) {
    const jreast::StationEntry station = (*shared)[position];
    picker.close();
    SetupServices* services = &services_;
    run_task<std::vector<jreast::RouteEntry>>(
        q(station.name) + QStringLiteral("駅の路線を取得中..."), QStringLiteral("JR東日本 路線一覧取得完了"),
        QStringLiteral("JR東日本 路線一覧取得失敗"), QStringLiteral("JR東日本"),
        [services, url = station.page_url](TaskControl&) { return services->fetch_jreast_route_entries(url); },
        [this](std::vector<jreast::RouteEntry> routes) {
          if (routes.empty()) {
            dialogs_.information(this, QStringLiteral("JR東日本"), QStringLiteral("選択できる路線・方面がありません"));
            return;
          }
          choose_jreast_route(std::move(routes));
        });
  };
  auto* picker = new PickerWindow(this, jreast_station_layout(), std::move(rows), accept);
  picker->show();
  return picker;
}

PickerWindow* SetupWindow::choose_jreast_route(std::vector<jreast::RouteEntry> entries) {
  std::vector<QStringList> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) rows.push_back({q(entry.line), q(entry.direction)});
  auto shared = std::make_shared<const std::vector<jreast::RouteEntry>>(std::move(entries));
  auto accept = [this, shared](PickerWindow& picker, std::size_t position) {
    if (route_limit_reached(&picker)) return;
    Document entry;
    try {
      entry = services_.route_from_jreast((*shared)[position]);
    } catch (...) {
      dialogs_.error(&picker, QStringLiteral("JR東日本"), QString::fromStdString(current_failure_message()));
      return;
    }
    accept_entry(picker, std::move(entry), QStringLiteral("JR東日本"), {}, false);
  };
  auto* picker = new PickerWindow(this, jreast_route_layout(), std::move(rows), accept);
  picker->show();
  return picker;
}

// ---- Tokyo Metro ----

void SetupWindow::tokyo_metro_clicked() {
  if (route_limit_reached(this)) return;
  if (profile_value() != QStringLiteral("personal")) {
    dialogs_.error(this, QStringLiteral("東京メトロ"),
                   QStringLiteral("東京メトロ公開時刻表の取込は個人用profileだけで利用できます"));
    return;
  }
  if (!dialogs_.ask_yes_no(
          this, QStringLiteral("東京メトロ公開時刻表"),
          QStringLiteral("東京メトロの印刷用公開時刻表を低頻度で取得します。\n"
                         "ODPT tokenは不要です。取得した時刻表やPDBは再配布しません。\n\n続行しますか？"))) {
    return;
  }
  const auto typed = dialogs_.ask_text(this, QStringLiteral("東京メトロ 駅を指定"),
                                       QStringLiteral("駅ナンバリングを入力してください（例: Y21、M17、Mb03）"));
  if (!typed || typed->isEmpty()) return;
  const QString numbering = normalize_numbering(*typed);
  try {
    tokyometro::validate_numbering(numbering.toStdString());
  } catch (...) {
    dialogs_.error(this, QStringLiteral("東京メトロ"), QString::fromStdString(current_failure_message()));
    return;
  }
  start_tokyometro_preview(numbering.toStdString());
}

}  // namespace kivanto::gui
