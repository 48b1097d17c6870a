// The flows whose sources read operator web sites and catalogues: JR East, Tokyo Metro, the ODPT
// data catalogue's bus feeds and the GTFS Data Repository.

#include "updater/gui/setup_window.hpp"

namespace kivanto::gui {

void SetupWindow::jreast_clicked() {
  if (route_limit_reached(this)) return;
  if (profile_value() != QStringLiteral("personal")) {
    dialogs_.error(this, QStringLiteral("JR東日本"),
                   QStringLiteral("JR東日本公式時刻表の取込は個人用profileだけで利用できます"));
    return;
  }
}

void SetupWindow::tokyo_metro_clicked() {
  if (route_limit_reached(this)) return;
  if (profile_value() != QStringLiteral("personal")) {
    dialogs_.error(this, QStringLiteral("東京メトロ"),
                   QStringLiteral("東京メトロ公開時刻表の取込は個人用profileだけで利用できます"));
    return;
  }
}

void SetupWindow::odpt_bus_gtfs_clicked() {
  if (route_limit_reached(this)) return;
}

void SetupWindow::gtfs_repository_clicked() {
  if (route_limit_reached(this)) return;
}

}  // namespace kivanto::gui
