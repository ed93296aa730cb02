/*
 * Builds two groups of report controls and returns raw pointers to them for the caller to read and
 * connect. The widgets belong to their Qt parents, so the pointers are good only while Parent and
 * the group live. No signals are connected and the groups are put in no outer layout here; both
 * are left to the caller, including what "Check ALL" does.
 */
#include "console/schedule/U_ReportChoices.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kro::console {

TQueryMethodBoxes AddQueryMethodGroup(QWidget& Parent, const QString& MDSTitle) {
    TQueryMethodBoxes b;
    b.Group = new QGroupBox(QStringLiteral("Query Method"), &Parent);
    auto* grid = new QGridLayout(b.Group);
    // The position in this array is the index into Query and Detail and also the grid row, so
    // reordering the captions changes what each index means.
    const std::array<QString, 5> captions{
        QStringLiteral("Detect Device -----------"), MDSTitle + QStringLiteral(" Filter ------------------"),
        QStringLiteral("Source IP ------------------"), QStringLiteral("Destination IP ------------"),
        QStringLiteral("Destination Port ---------")};
    for (std::size_t i = 0; i < captions.size(); ++i) {
        b.Query[i] = new QCheckBox(captions[i], b.Group);
        b.Detail[i] = new QCheckBox(QStringLiteral("Detail"), b.Group);
        grid->addWidget(b.Query[i], static_cast<int>(i), 0);
        grid->addWidget(b.Detail[i], static_cast<int>(i), 1);
    }
    b.Query[0]->setChecked(true);
    b.QryAll = new QCheckBox(QStringLiteral("Check ALL"), b.Group);
    // Placed in row 5, just below the five query rows 0 to 4.
    grid->addWidget(b.QryAll, static_cast<int>(captions.size()), 0);
    auto* sort = new QGroupBox(QStringLiteral("Sort Order"), b.Group);
    auto* sortGrid = new QGridLayout(sort);
    b.SortOrder = new QButtonGroup(&Parent);
    const std::array<const char*, 4> orders{"Drop Packet Count", "Packet / Sec", "Duration", "Detect Count"};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QRadioButton(QLatin1String(orders[static_cast<std::size_t>(i)]), sort);
        // The id is the position in orders, so callers can read the choice with checkedId. Buttons
        // fill two columns: id 2 lands in row 1, column 0.
        b.SortOrder->addButton(button, i);
        sortGrid->addWidget(button, i / 2, i % 2);
    }
    b.SortOrder->button(0)->setChecked(true);
    // Spans all query rows in the third column, beside the check boxes.
    grid->addWidget(sort, 0, 2, static_cast<int>(captions.size()), 1);
    return b;
}

TPortChoice AddPortGroup(QWidget& Parent, int Items, int PerColumn) {
    TPortChoice p;
    p.Group = new QGroupBox(QStringLiteral("Traffic Trend (Checked Ports Sum) "), &Parent);
    auto* layout = new QVBoxLayout(p.Group);
    p.List = new QListWidget(p.Group);
    p.List->setObjectName(QStringLiteral("CLB_Port"));
    // Filling downwards with wrapping starts a new column when the height is used up, so the
    // minimum height below decides how many ports fit in one.
    p.List->setFlow(QListView::TopToBottom);
    p.List->setWrapping(true);
    p.List->setUniformItemSizes(true);
    // Room for PerColumn text lines plus 40 pixels: 16 lines of 15 pixels give 280. It is a
    // minimum, so a taller list can hold more per column.
    p.List->setMinimumHeight(PerColumn * p.List->fontMetrics().height() + 40);
    for (int i = 1; i <= Items; ++i) {
        // The number is padded to two places, so 1 gives "Port  1" and 12 gives "Port 12". Port i
        // sits in list row i - 1.
        auto* item = new QListWidgetItem(QStringLiteral("Port %1").arg(i, 2), p.List);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An item shows a check box only once it has a check state, so this must be set even
        // though it is unchecked.
        item->setCheckState(Qt::Unchecked);
    }
    p.All = new QCheckBox(QStringLiteral("Check ALL"), p.Group);
    layout->addWidget(p.List);
    layout->addWidget(p.All);
    return p;
}

} // namespace kro::console
