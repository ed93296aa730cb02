#pragma once
// The report's choices as the report options and the report window show them: the query-method group (the
// five top-10 boxes, their "Detail" boxes, "Check ALL" and the sort order) and the port list of the traffic trend.

#include <QString>

#include <array>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QListWidget;
class QWidget;

namespace kro::console {

struct TQueryMethodBoxes {
    QGroupBox* Group = nullptr;
    // Detect device, filter, source IP, destination IP, destination port; the first checked.
    std::array<QCheckBox*, 5> Query{};
    std::array<QCheckBox*, 5> Detail{};
    QCheckBox* QryAll = nullptr;
    QButtonGroup* SortOrder = nullptr; // ids 0 to 3, 0 checked
};
TQueryMethodBoxes AddQueryMethodGroup(QWidget& Parent, const QString& MDSTitle);

struct TPortChoice {
    QGroupBox* Group = nullptr;
    QListWidget* List = nullptr; // Items unchecked items "Port  1" ..., PerColumn to a column
    QCheckBox* All = nullptr;
};
TPortChoice AddPortGroup(QWidget& Parent, int Items, int PerColumn);

} // namespace kro::console
