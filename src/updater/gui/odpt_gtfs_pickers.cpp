// The ODPT API catalogue flows ("都営地下鉄", "都営バス", "その他ODPT") and the GTFS feed flow
// ("GTFS URL/ZIPから追加"), with the catalogue pickers they end in.

#include "core/hosts.hpp"
#include "core/pdb.hpp"
#include "core/timeouts.hpp"
#include "core/url.hpp"
#include "updater/gui/picker_layouts.hpp"
#include "updater/gui/picker_window.hpp"
#include "updater/gui/setup_window.hpp"
#include "updater/core/feed_validity.hpp"

namespace kivanto::gui {
namespace {

const char* const TOEI_OPERATOR = "odpt.Operator:Toei";

QString q(const std::string& text) { return QString::fromStdString(text); }

// The host as the route rules will judge it: split by the system's one URL splitter.
std::string url_hostname(const std::string& address) {
  const auto split = url::split_url(address);
  return split ? split->hostname() : std::string();
}

}  // namespace

PickerFilter catalog_filter(SetupServices& services, std::shared_ptr<const std::vector<CatalogEntry>> entries) {
  return [&services, entries](const QString& text) {
    return services.filter_catalog_entries(*entries, text.toStdString());
  };
}

void SetupWindow::toei_subway_clicked() {
  start_odpt_catalog("rail", std::string(ODPT_PUBLIC_BASE), "open", TOEI_OPERATOR);
}

void SetupWindow::toei_bus_clicked() {
  start_odpt_catalog("bus", std::string(ODPT_PUBLIC_BASE), "open", TOEI_OPERATOR);
}

void SetupWindow::catalog_clicked() {
  const Answer kind = dialogs_.ask_yes_no_cancel(
      this, QStringLiteral("ODPT交通種別"),
      QStringLiteral("鉄道とバスのどちらを登録しますか？\n\n  はい: 鉄道（東京メトロ・都営地下鉄など）\n"
                     "  いいえ: バス（都営バスなど）\n  キャンセル: 中止"));
  if (kind == Answer::cancel) return;
  const std::string mode = kind == Answer::yes ? "rail" : "bus";

  const bool authenticated =
      dialogs_.ask_yes_no(this, QStringLiteral("ODPTカタログ"), QStringLiteral("認証API（通常token）を使いますか？"));
  std::string api_base(authenticated ? ODPT_AUTH_BASE : ODPT_PUBLIC_BASE);
  std::string license_class = "open";
  if (authenticated) {
    const Answer data_class = dialogs_.ask_yes_no_cancel(
        this, QStringLiteral("ODPTデータ区分"),
        QStringLiteral("ODPTデータカタログで対象データの区分を確認してください。\n\nChallenge 2026限定データですか？\n"
                       "  はい: Challenge 2026\n  いいえ: ODPT基本ライセンス\n  キャンセル: 中止"));
    if (data_class == Answer::cancel) return;
    license_class = data_class == Answer::yes ? "challenge" : "odpt_basic";
    if (license_class == "challenge" &&
        !dialogs_.ask_yes_no(
            this, QStringLiteral("Challenge利用条件の確認"),
            QStringLiteral("このデータは単なる個人利用向けではありません。\n\n公共交通オープンデータチャレンジ2026へ"
                           "応募する意思があり、応募作品の開発目的だけに利用します。応募締切と2027年3月14日の"
                           "利用期限も確認しました。\n\n同意して続行しますか？"))) {
      return;
    }
  }
  QString prefill;
  if (!authenticated)
    prefill = QString::fromUtf8(TOEI_OPERATOR);
  else if (license_class == "odpt_basic" && mode == "rail")
    prefill = QStringLiteral("odpt.Operator:TokyoMetro");
  const auto operator_id =
      dialogs_.ask_text(this, QStringLiteral("ODPTカタログ"),
                        QStringLiteral("事業者IDで絞り込みます。必要なら変更または空欄にしてください。"), prefill);
  if (!operator_id) return;
  start_odpt_catalog(mode, api_base, license_class, operator_id->trimmed().toStdString());
}

void SetupWindow::start_odpt_catalog(const std::string& mode, const std::string& api_base,
                                     const std::string& license_class, const std::string& operator_id) {
  SetupServices* services = &services_;
  auto fetch = [this, services, mode, api_base, license_class, operator_id](std::optional<std::string> token) {
    run_task<std::vector<CatalogEntry>>(
        QStringLiteral("ODPTカタログを取得中..."), QStringLiteral("カタログ取得完了"),
        QStringLiteral("カタログ取得失敗"), QStringLiteral("ODPTカタログ"),
        [services, mode, api_base, operator_id, token](TaskControl&) {
          return services->fetch_odpt_catalog(mode, api_base, operator_id, token);
        },
        [this, api_base, license_class, token](std::vector<CatalogEntry> entries) {
          if (entries.empty()) {
            dialogs_.information(this, QStringLiteral("ODPTカタログ"),
                                 QStringLiteral("条件に一致する候補がありません"));
            return;
          }
          choose_catalog(std::move(entries), api_base, license_class, token);
        });
  };
  if (api_base == ODPT_PUBLIC_BASE) {
    fetch(std::nullopt);
    return;
  }
  with_stored_token([this, fetch](std::optional<std::string> token) {
    if (!token) {
      dialogs_.error(this, QStringLiteral("ODPT token"),
                     QStringLiteral("東京メトロ等の認証データにはODPT tokenが必要です。\n"
                                    "先に「ODPT token設定」で保存してください。"));
      return;
    }
    fetch(std::move(token));
  });
}

PickerWindow* SetupWindow::choose_catalog(std::vector<CatalogEntry> entries, const std::string& api_base,
                                          const std::string& license_class, const std::optional<std::string>& token) {
  auto shared = std::make_shared<const std::vector<CatalogEntry>>(std::move(entries));
  std::vector<QStringList> rows;
  rows.reserve(shared->size());
  for (const auto& entry : *shared) {
    rows.push_back(
        {q(entry.operator_name), q(entry.line), q(entry.station), q(entry.direction), q(entry.catalog_note)});
  }
  const PickerLayout layout = odpt_catalog_layout();
  auto accept = [this, shared, api_base, license_class, token](PickerWindow& picker, std::size_t position) {
    if (route_limit_reached(&picker)) return;
    int timeout = DEFAULT_TIMEOUT;
    const auto found = document_.find("timeout");
    if (found != document_.end() && found->is_number_integer()) timeout = found->get<int>();
    // A bus row may need the pole's timetables read to learn its direction: on a worker, like every
    // other network read, cancellable; the picker stays open until the route is added.
    QPointer<PickerWindow> over(&picker);
    SetupServices* services = &services_;
    run_task<CatalogEntry>(
        QStringLiteral("方面を確認中..."), QStringLiteral("方面確認完了"), QStringLiteral("方面確認失敗"),
        QStringLiteral("ODPTカタログ"),
        [services, row = (*shared)[position], api_base, token, timeout](TaskControl&) {
          return services->resolve_odpt_bus_catalog_entry(row, api_base, token, timeout);
        },
        [this, over, api_base, license_class](CatalogEntry resolved) {
          // A picker closed in the meantime (or by an earlier check's route) takes its choice with it.
          if (!over || !over->isVisible()) return;
          Document entry;
          try {
            entry = services_.route_from_catalog(resolved, api_base, license_class);
          } catch (...) {
            dialogs_.error(over, QStringLiteral("ODPTカタログ"), QString::fromStdString(current_failure_message()));
            return;
          }
          accept_entry(*over, std::move(entry), QStringLiteral("ODPTカタログ"), {}, true);
        },
        QPointer<QWidget>(over.data()));
  };
  auto* picker = new PickerWindow(this, layout, std::move(rows), accept, catalog_filter(services_, shared));
  picker->show();
  return picker;
}

void SetupWindow::gtfs_catalog_clicked() {
  const bool use_url =
      dialogs_.ask_yes_no(this, QStringLiteral("GTFSカタログ"),
                          QStringLiteral("HTTPSのGTFS URLを使いますか？\n「いいえ」でローカルZIPを選びます。"));
  GtfsChoice choice;
  bool needs_token = false;
  if (use_url) {
    const auto address = dialogs_.ask_text(this, QStringLiteral("GTFS URL"), QStringLiteral("GTFS ZIPのHTTPS URL"));
    if (!address || address->isEmpty()) return;
    choice.source = address->toStdString();
    choice.is_url = true;
    const std::string host = url_hostname(choice.source);
    if (host == hosts::ODPT_AUTH_API) {
      const Answer data_class = dialogs_.ask_yes_no_cancel(
          this, QStringLiteral("ODPT GTFSデータ区分"),
          QStringLiteral("Challenge 2026限定データですか？\n  はい: Challenge 2026\n  いいえ: ODPT基本ライセンス\n"
                         "  キャンセル: 中止"));
      if (data_class == Answer::cancel) return;
      choice.license_class = data_class == Answer::yes ? "challenge" : "odpt_basic";
      if (*choice.license_class == "challenge" &&
          !dialogs_.ask_yes_no(
              this, QStringLiteral("Challenge利用条件の確認"),
              QStringLiteral("応募作品の開発目的、応募締切、2027年3月14日の利用期限に同意して続行しますか？"))) {
        return;
      }
      needs_token = true;
    } else if (host == hosts::ODPT_PUBLIC_API) {
      choice.license_class = "open";
    }
  } else {
    const auto path = dialogs_.open_file(this, QStringLiteral("GTFS ZIPを選択"),
                                         {QStringLiteral("GTFS ZIP (*.zip)"), QStringLiteral("すべて (*.*)")});
    if (!path || path->isEmpty()) return;
    choice.source = path->toStdString();
    choice.is_url = false;
  }
  SetupServices* services = &services_;
  auto analyse = [this, services, choice](std::optional<std::string> token) {
    run_task<std::vector<CatalogEntry>>(
        QStringLiteral("GTFSカタログを解析中..."), QStringLiteral("GTFSカタログ解析完了"),
        QStringLiteral("GTFSカタログ解析失敗"), QStringLiteral("GTFSカタログ"),
        [services, choice, token](TaskControl& control) {
          control.step(choice.is_url ? "GTFSをダウンロード・解析中" : "GTFSを解析中");
          return services->fetch_gtfs_catalog_entries(choice.source, choice.is_url, token);
        },
        [this, choice](std::vector<CatalogEntry> entries) {
          if (entries.empty()) {
            dialogs_.information(this, QStringLiteral("GTFSカタログ"), QStringLiteral("候補がありません"));
            return;
          }
          choose_gtfs_catalog(std::move(entries), choice);
        });
  };
  if (needs_token) {
    with_stored_token(analyse);
  } else {
    analyse(std::nullopt);
  }
}

PickerWindow* SetupWindow::choose_gtfs_catalog(std::vector<CatalogEntry> entries, const GtfsChoice& choice) {
  auto shared = std::make_shared<const std::vector<CatalogEntry>>(std::move(entries));
  // The whole feed ends on one day, so every row carries the same mark; judged by the Tokyo date
  // the picker opened on, as the repository's picker does.
  const auto today = tokyo_today();
  std::vector<QStringList> rows;
  rows.reserve(shared->size());
  for (const auto& entry : *shared) {
    rows.push_back({q(entry.operator_name), q(entry.line), q(entry.station),
                    q(entry.direction) +
                        QString::fromStdString(updater::feed_end_mark(updater::feed_end(entry.valid_to, today)))});
  }
  const PickerLayout layout = gtfs_catalog_layout();
  auto accept = [this, shared, choice, today](PickerWindow& picker, std::size_t position) {
    if (route_limit_reached(&picker)) return;
    if (!feed_may_be_added(&picker, QStringLiteral("GTFS"), (*shared)[position].valid_to, today)) return;
    Document entry;
    try {
      entry = services_.route_from_gtfs_catalog((*shared)[position], choice.source, choice.is_url, choice.license_class,
                                                choice.repository, choice.odpt_dataset_url);
    } catch (...) {
      dialogs_.error(&picker, QStringLiteral("GTFS"), QString::fromStdString(current_failure_message()));
      return;
    }
    accept_entry(picker, std::move(entry), QStringLiteral("GTFS"), {}, true);
  };
  auto* picker = new PickerWindow(this, layout, std::move(rows), accept, catalog_filter(services_, shared));
  picker->show();
  return picker;
}

bool SetupWindow::accept_entry(PickerWindow& picker, Document entry, const QString& failure_title,
                               const std::function<void(Document&)>& adjust_candidate, bool sync_challenge) {
  Document candidate = document_;
  Document list = routes();
  list.push_back(entry);
  candidate["routes"] = std::move(list);
  if (adjust_candidate) adjust_candidate(candidate);
  try {
    if (sync_challenge) services_.sync_challenge_opt_in(candidate);
    services_.validate_document(candidate);
  } catch (...) {
    dialogs_.error(&picker, failure_title, QString::fromStdString(current_failure_message()));
    return false;
  }
  routes().push_back(std::move(entry));
  if (sync_challenge) services_.sync_challenge_opt_in(document_);
  picker.close();
  refresh_tree(static_cast<int>(routes().size()) - 1);
  save_now();
  return true;
}

}  // namespace kivanto::gui
