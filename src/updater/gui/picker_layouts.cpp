#include "updater/gui/picker_layouts.hpp"

#include "core/payload.hpp"

namespace kivanto::gui {

PickerLayout odpt_catalog_layout() {
  return {QStringLiteral("ODPTカタログから選択"),
          980,
          480,
          {},
          {{QStringLiteral("事業者"), 140},
           {QStringLiteral("路線・系統"), 190},
           {QStringLiteral("駅・停留所"), 190},
           {QStringLiteral("方面"), 190},
           {QStringLiteral("のりば/備考"), 120}},
          QStringLiteral("追加")};
}

PickerLayout gtfs_catalog_layout() {
  return {QStringLiteral("GTFSカタログから選択"),
          900,
          480,
          {},
          {{QStringLiteral("事業者"), 150},
           {QStringLiteral("路線・系統"), 190},
           {QStringLiteral("駅・停留所"), 190},
           {QStringLiteral("方面"), 120}},
          QStringLiteral("追加")};
}

PickerLayout repository_feed_layout(const QString& target_date) {
  return {QStringLiteral("GTFSデータリポジトリから選択"),
          920,
          440,
          QStringLiteral("東京都・%1に有効なfeed（最大%2路線まで登録）").arg(target_date).arg(MAX_ROUTES),
          {{QStringLiteral("提供者"), 210},
           {QStringLiteral("feed"), 270},
           {QStringLiteral("ライセンス"), 100},
           {QStringLiteral("有効期間"), 210}},
          QStringLiteral("路線・停留所を選ぶ")};
}

PickerLayout odpt_bus_dataset_layout(const QString& target_date) {
  return {QStringLiteral("ODPT配布バスGTFS"),
          900,
          450,
          QStringLiteral("%1に有効期間が確認できるBasic/公開GTFSだけを登録します").arg(target_date),
          {{QStringLiteral("データセット"), 310}, {QStringLiteral("説明"), 560}},
          QStringLiteral("時刻表を確認")};
}

PickerLayout jreast_station_layout() {
  return {QStringLiteral("JR東日本 駅を選択"),
          820,
          420,
          {},
          {{QStringLiteral("駅"), 150}, {QStringLiteral("都県"), 100}, {QStringLiteral("路線"), 530}},
          QStringLiteral("路線を選ぶ")};
}

PickerLayout jreast_route_layout() {
  return {QStringLiteral("JR東日本 路線・方面を選択"),
          760,
          460,
          QStringLiteral("平日と土曜・休日の公式時刻表を登録します（個人用のみ）"),
          {{QStringLiteral("路線"), 260}, {QStringLiteral("方面"), 450}},
          QStringLiteral("追加")};
}

PickerLayout tokyometro_direction_layout(const QString& station, const QString& line, const QString& revision) {
  return {QStringLiteral("東京メトロ 方面を選択"),
          720,
          360,
          QStringLiteral("%1駅 / %2\u3000印刷用時刻表 %3版（個人用のみ）").arg(station, line, revision),
          {{QStringLiteral("方面ID"), 70},
           {QStringLiteral("方面"), 360},
           {QStringLiteral("平日"), 100},
           {QStringLiteral("土休日"), 100}},
          QStringLiteral("追加")};
}

}  // namespace kivanto::gui
