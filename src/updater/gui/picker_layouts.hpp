#pragma once
// Titles, sizes, texts and columns of every source picker, shared by the flows and the render tool.

#include <QString>

#include "updater/gui/picker_window.hpp"

namespace kivanto::gui {

PickerLayout odpt_catalog_layout();
PickerLayout gtfs_catalog_layout();
// `target_date` as YYYY-MM-DD.
PickerLayout repository_feed_layout(const QString& target_date);
PickerLayout odpt_bus_dataset_layout(const QString& target_date);
PickerLayout jreast_station_layout();
PickerLayout jreast_route_layout();
PickerLayout tokyometro_direction_layout(const QString& station, const QString& line, const QString& revision);

}  // namespace kivanto::gui
