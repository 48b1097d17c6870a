#include "updater/gui/route_editor.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/hosts.hpp"
#include "core/provider.hpp"
#include "updater/gui/background.hpp"
#include "updater/gui/widgets.hpp"
#include "updater/services/route_list.hpp"

namespace kivanto::gui {
namespace {

const char* const CHALLENGE_CONSENT =
    "このデータは単なる個人利用向けではありません。\n\n"
    "公共交通オープンデータチャレンジ2026へ応募する意思があり、応募作品の開発目的だけに利用します。"
    "応募締切と2027年3月14日の利用期限も確認しました。\n\n同意して登録しますか？";

void remove_members(Document& entry, std::initializer_list<const char*> members) {
  for (const char* member : members) entry.erase(member);
}

bool has(const Document& entry, const char* member) { return entry.contains(member); }

// The editor's order, the default first. The table's names are literals, so their data ends in a NUL.
std::vector<const char*> provider_choices() {
  std::vector<const char*> names;
  for (const Provider provider :
       {Provider::csv, Provider::odpt, Provider::gtfs, Provider::jreast, Provider::tokyometro}) {
    names.push_back(provider_name(provider).data());
  }
  return names;
}

}  // namespace

const std::vector<RouteField>& route_fields() {
  static const std::vector<RouteField> fields = {
      {"provider", "取得元", provider_choices()},
      {"mode", "交通種別", {"rail", "bus"}},
      {"operator", "事業者名", {}},
      {"line", "路線・系統名", {}},
      {"station", "駅・停留所名", {}},
      {"direction", "方面", {}},
      {"path", "CSV/GTFS ZIP path", {}},
      {"api_base", "ODPT API base", {}},
      {"feed_url", "GTFS ZIP / 東京メトロPDF URL", {}},
      {"operator_id", "事業者ID", {}},
      {"line_id", "路線・系統ID", {}},
      {"station_id", "駅・停留所ID", {}},
      {"direction_id", "方面ID (GTFSは0/1、メトロはA/B)", {}},
      {"repository_org_id", "GTFSリポジトリ提供者ID", {}},
      {"repository_feed_id", "GTFSリポジトリfeed ID", {}},
      {"odpt_dataset_url", "ODPT配布GTFS dataset URL", {}},
      {"station_page_url", "JR東日本 駅時刻表URL", {}},
      {"publication_policy", "公開区分", {"personal_only", "public_allowed"}},
      {"license_class", "ライセンス区分", {"open", "odpt_basic", "challenge", "local"}},
      {"source", "Palm表示用出典(ASCII)", {}},
  };
  return fields;
}

FieldValues initial_field_values(const Document* existing) {
  const auto& fields = route_fields();
  FieldValues values;
  values.reserve(fields.size());
  for (const auto& field : fields) {
    QString value = existing ? QString::fromStdString(route_member(*existing, field.member)) : QString();
    const std::string member = field.member;
    if (value.isEmpty()) {
      if (member == "provider")
        value = QString::fromUtf8(provider_name(Provider::csv).data(),
                                  static_cast<qsizetype>(provider_name(Provider::csv).size()));
      else if (member == "mode")
        value = QStringLiteral("rail");
      else if (member == "publication_policy")
        value = QStringLiteral("personal_only");
      else if (member == "license_class")
        value = QStringLiteral("local");
      else if (member == "source") {
        const std::string provider = existing ? route_member(*existing, "provider") : std::string();
        value = provider.empty() ? QStringLiteral("CSV") : QString::fromStdString(provider).toUpper();
      }
    }
    values.push_back(value);
  }
  return values;
}

EntryOutcome route_entry_from_fields(const FieldValues& values) {
  const auto& fields = route_fields();
  Document entry = Document::object();
  for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    const QString trimmed = values[i].trimmed();
    if (!trimmed.isEmpty()) entry[fields[i].member] = trimmed.toStdString();
  }
  for (const char* name : {"operator", "line", "station", "direction"}) {
    if (!has(entry, name)) return {std::nullopt, QStringLiteral("表示名4項目を入力してください")};
  }
  const std::optional<Provider> provider = parse_provider(route_member(entry, "provider"));
  if (provider == Provider::csv) {
    if (!has(entry, "path")) return {std::nullopt, QStringLiteral("CSV pathを指定してください")};
    remove_members(entry, {"api_base", "feed_url", "operator_id", "line_id", "station_id", "direction_id",
                           "repository_org_id", "repository_feed_id", "odpt_dataset_url", "station_page_url"});
  } else if (provider == Provider::odpt) {
    remove_members(
        entry, {"path", "feed_url", "repository_org_id", "repository_feed_id", "odpt_dataset_url", "station_page_url"});
    if (!has(entry, "api_base")) entry["api_base"] = std::string(ODPT_PUBLIC_BASE);
    if (!has(entry, "station_id") || !has(entry, "direction_id")) {
      return {std::nullopt, QStringLiteral("ODPTの駅/停留所IDと方面IDが必要です")};
    }
  } else if (provider == Provider::jreast) {
    if (!has(entry, "station_page_url")) return {std::nullopt, QStringLiteral("JR東日本の駅時刻表URLが必要です")};
    entry["mode"] = "rail";
    entry["publication_policy"] = "personal_only";
    entry["license_class"] = "local";
    entry["source"] = "JREastWeb";
    remove_members(entry, {"path", "api_base", "feed_url", "operator_id", "line_id", "station_id", "direction_id",
                           "repository_org_id", "repository_feed_id", "odpt_dataset_url"});
  } else if (provider == Provider::tokyometro) {
    const std::string direction = route_member(entry, "direction_id");
    if (!has(entry, "feed_url") || !has(entry, "station_id") || (direction != "A" && direction != "B")) {
      return {std::nullopt, QStringLiteral("東京メトロPDF URL、駅ナンバリング、方面A/Bが必要です")};
    }
    entry["mode"] = "rail";
    entry["operator"] = "東京メトロ";
    entry["publication_policy"] = "personal_only";
    entry["license_class"] = "local";
    entry["source"] = "TokyoMetroPDF";
    remove_members(entry, {"path", "api_base", "operator_id", "line_id", "repository_org_id", "repository_feed_id",
                           "odpt_dataset_url", "station_page_url"});
  } else if (provider == Provider::gtfs) {
    entry.erase("station_page_url");
    if (has(entry, "api_base")) {
      const std::string typed = route_member(entry, "api_base");
      entry.erase("api_base");
      // A feed address typed into the API field is what the user meant as the feed.
      if (!has(entry, "feed_url")) entry["feed_url"] = typed;
    }
    if (!has(entry, "path") && !has(entry, "feed_url")) {
      return {std::nullopt, QStringLiteral("GTFS ZIP pathまたはURLを指定してください")};
    }
  }
  return {std::move(entry), QString()};
}

RouteEditor::RouteEditor(QWidget* parent, SetupServices& services, Dialogs& dialogs, const Document& document,
                         std::optional<int> existing)
    : QDialog(parent), services_(services), dialogs_(dialogs), document_(document), existing_(existing) {
  setWindowTitle(QStringLiteral("登録を編集"));
  setWindowModality(Qt::ApplicationModal);

  const Document* route = nullptr;
  if (existing_) {
    const auto routes = document_.find("routes");
    if (routes != document_.end() && routes->is_array() && static_cast<std::size_t>(*existing_) < routes->size()) {
      route = &(*routes)[static_cast<std::size_t>(*existing_)];
    }
  }
  const FieldValues initial = initial_field_values(route);

  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(4);
  const auto& fields = route_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int row = static_cast<int>(i);
    auto* label_box = new QHBoxLayout;
    label_box->setContentsMargins(0, 0, 0, 0);
    label_box->setSpacing(0);
    auto* label = new QLabel(QString::fromUtf8(fields[i].label), this);
    label_box->addWidget(label);
    label_box->addSpacing(8);
    label_box->addStretch(1);
    grid->addLayout(label_box, row, 0);
    QWidget* input = nullptr;
    if (!fields[i].choices.empty()) {
      auto* box = new QComboBox(this);
      for (const char* choice : fields[i].choices) box->addItem(QString::fromUtf8(choice));
      const int found = box->findText(initial[i]);
      box->setCurrentIndex(found >= 0 ? found : 0);
      input = box;
    } else {
      auto* entry = new QLineEdit(initial[i], this);
      entry->setMinimumWidth(text_width(entry, 58));
      input = entry;
    }
    input->setObjectName(QString::fromUtf8(fields[i].member));
    // A screen reader names each input by its label.
    label->setBuddy(input);
    input->setAccessibleName(label->text());
    grid->addWidget(input, row, 1);
    inputs_.push_back(input);
    if (std::string(fields[i].member) == "path") {
      auto* browse = new QPushButton(QStringLiteral("参照..."), this);
      auto* browse_box = new QHBoxLayout;
      browse_box->setContentsMargins(6, 0, 0, 0);
      browse_box->addWidget(browse);
      grid->addLayout(browse_box, row, 2);
      auto* path_entry = static_cast<QLineEdit*>(input);
      connect(browse, &QPushButton::clicked, this, [this, path_entry] {
        if (const auto chosen = dialogs_.open_file(this, QStringLiteral("CSV/GTFS ZIP path"), {})) {
          path_entry->setText(*chosen);
        }
      });
    }
  }
  grid->setColumnStretch(1, 1);
  outer->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 10, 0, 0);
  buttons->setSpacing(6);
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { try_accept(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Sized to its content; the inputs take whatever the user widens it by.
  resize(sizeHint());
}

void RouteEditor::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

FieldValues RouteEditor::values() const {
  FieldValues values;
  for (QWidget* input : inputs_) {
    if (auto* box = qobject_cast<QComboBox*>(input))
      values.push_back(box->currentText());
    else
      values.push_back(static_cast<QLineEdit*>(input)->text());
  }
  return values;
}

void RouteEditor::set_value(const char* member, const QString& value) {
  for (QWidget* input : inputs_) {
    if (input->objectName() != QString::fromUtf8(member)) continue;
    if (auto* box = qobject_cast<QComboBox*>(input))
      box->setCurrentText(value);
    else
      static_cast<QLineEdit*>(input)->setText(value);
  }
}

bool RouteEditor::try_accept() {
  auto outcome = route_entry_from_fields(values());
  if (!outcome.entry) {
    dialogs_.error(this, QStringLiteral("入力エラー"), outcome.error);
    return false;
  }
  Document entry = std::move(*outcome.entry);

  const Document* old_route = nullptr;
  const auto routes = document_.find("routes");
  const bool have_routes = routes != document_.end() && routes->is_array();
  if (existing_ && have_routes && static_cast<std::size_t>(*existing_) < routes->size()) {
    old_route = &(*routes)[static_cast<std::size_t>(*existing_)];
  }
  if (route_member(entry, "license_class") == "challenge" &&
      (old_route == nullptr || route_member(*old_route, "license_class") != "challenge")) {
    if (!dialogs_.ask_yes_no(this, QStringLiteral("Challenge利用条件の確認"), QString::fromUtf8(CHALLENGE_CONSENT))) {
      return false;
    }
  }

  Document candidate = document_;
  Document list = have_routes ? *routes : Document::array();
  if (old_route != nullptr)
    list[static_cast<std::size_t>(*existing_)] = entry;
  else
    list.push_back(entry);
  candidate["routes"] = std::move(list);
  try {
    services_.sync_challenge_opt_in(candidate);
    services_.validate_document(candidate);
  } catch (...) {
    dialogs_.error(this, QStringLiteral("入力エラー"), QString::fromStdString(current_failure_message()));
    return false;
  }
  result_ = std::move(entry);
  accept();
  return true;
}

}  // namespace kivanto::gui
