// The Tokyo Metro direction picker, over the edition and PDF preview of the Tokyo Metro source.

#include "core/errors.hpp"
#include "updater/gui/setup_window.hpp"

namespace kivanto::gui {

void SetupWindow::start_tokyometro_preview(const std::string& numbering) {
  // The Tokyo Metro source is not part of this build yet: say so instead of fetching.
  set_status(QString::fromStdString(numbering) + QStringLiteral(" の公式PDFを取得中..."));
  set_status(QStringLiteral("東京メトロ公式PDF取得失敗"));
  dialogs_.error(this, QStringLiteral("東京メトロ"), QStringLiteral("東京メトロ公式PDFの取得はこの版では利用できません"));
}

}  // namespace kivanto::gui
