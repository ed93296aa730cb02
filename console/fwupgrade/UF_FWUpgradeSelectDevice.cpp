/*
 * Lets the operator pick one model and tick devices of it, and hands both back through Execute.
 * The device list is read under its lock, first to count the offered devices by model, then in
 * ChooseModel to list those of the chosen model. The ticks in the tree are the selection itself:
 * Ticked reads them back with the identifiers kept in a hidden column, and UpdateCount derives the
 * stored count, the header comment and the state of Next from them. Code that changes a tick must
 * therefore call UpdateCount afterwards.
 */
#include "console/fwupgrade/UF_FWUpgradeSelectDevice.h"

#include "console/core/U_KRO_OBJ.h"

#include "common/CU_Utils.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace kro::console {

namespace {

// HeaderClick compares the header text with this one to decide what a click does, so the two
// captions are state as well as labels.
const QString kSelectAll = QStringLiteral("Select All");
const QString kUnselectAll = QStringLiteral("Unselect All");

// The model counts and the device rows both use this filter, so a model's count agrees with its
// rows as long as the list does not change in between. IsDevice is tested first because the cast
// below is only valid for a device.
bool Offered(const TManageObj& Object) {
    if (!Object.IsDevice || !Object.IsTVEDevice()) {
        return false;
    }
    const auto& device = static_cast<const TKRODevice&>(Object);
    return !device.IsBackboneModel();
}

// A copy of what one row shows, taken under the list's lock so that the rows can be built after
// Unlock.
struct TOffered {
    std::int32_t ID;
    QString Name;
    int Parent;
    QString Version;
};

} // namespace

TFM_FWUpgradeSelectDevice::TFM_FWUpgradeSelectDevice(QWidget* Owner, TDeviceList* List, const TFirmwareTaskRec& Task,
                                                     const std::vector<std::int32_t>& Devices)
    : TFM_BaseWin(Owner, 760, 480), FList(List), FTask(Task), FRetry(Task.TaskID != 0) {
    setObjectName(QStringLiteral("FM_FWUpgradeSelectDevice"));
    setWindowTitle(QStringLiteral("  Firmware upgrade - Select Target Device"));
    SetHeaderHeight(50);
    QWidget* body = AddBody(50);
    TL_ModelList = new QTreeWidget(body);
    TL_ModelList->setObjectName(QStringLiteral("TL_ModelList"));
    TL_ModelList->setHeaderLabels({QStringLiteral("No"), QString(), QStringLiteral("Model"), QStringLiteral("Count")});
    TL_ModelList->setColumnHidden(col_ModelNo, true);
    TL_ModelList->setRootIsDecorated(false);
    TL_DeviceList = new QTreeWidget(body);
    TL_DeviceList->setObjectName(QStringLiteral("TL_DeviceList"));
    TL_DeviceList->setHeaderLabels({QStringLiteral("No"), QString(), QStringLiteral("      Device"),
                                    QStringLiteral("Group"), QStringLiteral("Version"), QStringLiteral("State"),
                                    kSelectAll});
    // The hidden column carries the device identifier as text; Ticked converts it back to a
    // number.
    TL_DeviceList->setColumnHidden(Col_ID, true);
    TL_DeviceList->setRootIsDecorated(false);
    // The name takes the room the other columns leave, so that the tick column is always in view.
    QHeaderView* columns = TL_DeviceList->header();
    columns->setStretchLastSection(false);
    for (const int column : {col_No, Col_Group, col_Ver, col_State, col_Select}) {
        columns->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    columns->setSectionResizeMode(Col_Name, QHeaderView::Stretch);
    TL_DeviceList->header()->setSectionsClickable(true);
    // The filter lets the dialog see the space key before the tree does.
    TL_DeviceList->installEventFilter(this);
    connect(TL_DeviceList->header(), &QHeaderView::sectionClicked, this, [this](int Section) {
        if (Section == col_Select) {
            HeaderClick();
        }
    });
    connect(TL_DeviceList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* Row, int Column) {
        if (Column == col_Select) {
            ToggleRow(Row);
        }
    });
    BTN_Next = new QPushButton(QStringLiteral("&Next "), body);
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), body);
    // Next stays disabled until UpdateCount finds a tick, so pressing it cannot accept an empty
    // selection.
    BTN_Next->setEnabled(false);
    connect(BTN_Next, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* lists = new QHBoxLayout;
    lists->addWidget(TL_ModelList, 1);
    lists->addWidget(TL_DeviceList, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_Next);
    buttons->addWidget(BTN_Cancel);
    auto* layout = new QVBoxLayout(body);
    layout->addLayout(lists, 1);
    layout->addLayout(buttons);

    // Must run before the retry branch clears FTask.ModelCode, since FillModels compares with that
    // code to highlight the retried model.
    FillModels();
    if (FRetry) {
        const int model = FTask.ModelCode;
        // ChooseModel returns at once for the model already in FTask, so the code is cleared
        // first; otherwise the retry would start with an empty device list.
        FTask.ModelCode = kFirmwareNoModel;
        ChooseModel(model);
        for (int i = 0; i < TL_DeviceList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = TL_DeviceList->topLevelItem(i);
            // Only listed devices can be ticked: an identifier in Devices that has no row is
            // passed over and is not in the result.
            if (std::find(Devices.begin(), Devices.end(), row->text(Col_ID).toInt()) != Devices.end()) {
                row->setCheckState(col_Select, Qt::Checked);
            }
        }
        TL_ModelList->setEnabled(false);
        // Setting check states from code does not refresh the count or enable Next.
        UpdateCount();
    } else {
        if (TL_ModelList->topLevelItemCount() > 0) {
            TL_ModelList->setCurrentItem(TL_ModelList->topLevelItem(0));
            ChooseModel(TL_ModelList->topLevelItem(0)->text(col_ModelNo).toInt());
        }
        // With no model to offer, ChooseModel is not called, and this line supplies the "0 / 0"
        // comment.
        SetComment(QStringLiteral("Selected device : %1 / %2").arg(0).arg(TL_DeviceList->topLevelItemCount()));
    }
    // Connected last, so that setting the current row during the build does not call ChooseModel
    // through the signal.
    connect(TL_ModelList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Row) {
        if (Row != nullptr) {
            ChooseModel(Row->text(col_ModelNo).toInt());
        }
    });
}

// On cancel Task and Devices keep what the caller passed in. On Next only the model and the count
// change in Task; its other fields stay as they were.
bool TFM_FWUpgradeSelectDevice::Execute(QWidget* Owner, TDeviceList* List, TFirmwareTaskRec& Task,
                                        std::vector<std::int32_t>& Devices) {
    TFM_FWUpgradeSelectDevice form(Owner, List, Task, Devices);
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    Devices = form.Ticked();
    Task.ModelCode = form.Task().ModelCode;
    Task.DeviceCount = static_cast<std::int32_t>(Devices.size());
    return true;
}

void TFM_FWUpgradeSelectDevice::FillModels() {
    // The map sorts by model code, so the rows come in ascending code order, and a model without
    // an offered device gets no row.
    std::map<int, int> counts;
    if (FList != nullptr) {
        for (const auto& object : FList->Lock()) {
            if (Offered(*object)) {
                ++counts[static_cast<const TKRODevice&>(*object).ModelCode()];
            }
        }
        FList->Unlock();
    }
    for (const auto& [code, count] : counts) {
        auto* row = new QTreeWidgetItem(TL_ModelList);
        // The new item already belongs to the tree, so the count includes it and numbering starts
        // at 1.
        row->setText(col_No1, QString::number(TL_ModelList->topLevelItemCount()));
        row->setText(col_ModelNo, QString::number(code));
        row->setText(col_Model, ModelDisplayName(code));
        row->setText(col_Count, QString::number(count));
        if (FRetry && code == FTask.ModelCode) {
            TL_ModelList->setCurrentItem(row);
        }
    }
}

void TFM_FWUpgradeSelectDevice::ChooseModel(int ModelCode) {
    if (ModelCode == FTask.ModelCode) {
        return;
    }
    TL_DeviceList->clear();
    // The code is kept in one byte and must be at most 255; 300 would be stored as 44, and the
    // comparison above would no longer match it.
    FTask.ModelCode = static_cast<std::uint8_t>(ModelCode);
    SetTitle(QStringLiteral("Selected Model : ") + ModelDisplayName(ModelCode));
    std::vector<TOffered> offered;
    if (FList != nullptr) {
        // Names of groups are read after the list's lock is given back.
        for (const auto& object : FList->Lock()) {
            if (Offered(*object) && static_cast<const TKRODevice&>(*object).ModelCode() == ModelCode) {
                const auto& device = static_cast<const TKRODevice&>(*object);
                // The version bytes are stored low byte first: 0 to 3 hold the last number, 4 and
                // 5 the middle one, 6 and 7 the first. The bytes 44, 1, 0, 0, 2, 0, 1, 0 give 44 +
                // 256 = 300 for the last number and "1.2.300" as text.
                const std::array<std::uint8_t, 8> v = device.GetFirmwareVersion();
                const std::int32_t patch = v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24);
                offered.push_back(
                    {device.DEVICE_ID, device.Manage_Name, device.GetParentID(),
                     QStringLiteral("%1.%2.%3").arg(v[6] | (v[7] << 8)).arg(v[4] | (v[5] << 8)).arg(patch)});
            }
        }
        FList->Unlock();
    }
    for (const TOffered& o : offered) {
        auto* row = new QTreeWidgetItem(TL_DeviceList);
        row->setText(col_No, QString::number(TL_DeviceList->topLevelItemCount()));
        row->setText(Col_ID, QString::number(o.ID));
        row->setText(Col_Name, o.Name);
        // FList needs no null check here, because offered is empty without a list.
        row->setText(Col_Group, FList->GetNameByID(o.Parent));
        row->setText(col_Ver, o.Version);
        // The tick changes only through the list's own click and key handling.
        row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
        // A check state must be set even for an unticked row, as Qt draws a check box only where
        // the item has one.
        row->setCheckState(col_Select, Qt::Unchecked);
    }
    TL_DeviceList->headerItem()->setText(col_Select, kSelectAll);
    UpdateCount();
}

// The caption decides, not the ticks: with "Select All" showing and 3 of 5 rows ticked, a click
// ticks all 5 and the caption turns to "Unselect All".
void TFM_FWUpgradeSelectDevice::HeaderClick() {
    const bool all = TL_DeviceList->headerItem()->text(col_Select) == kSelectAll;
    TL_DeviceList->headerItem()->setText(col_Select, all ? kUnselectAll : kSelectAll);
    for (int i = 0; i < TL_DeviceList->topLevelItemCount(); ++i) {
        TL_DeviceList->topLevelItem(i)->setCheckState(col_Select, all ? Qt::Checked : Qt::Unchecked);
    }
    UpdateCount();
}

void TFM_FWUpgradeSelectDevice::ToggleRow(QTreeWidgetItem* Row) {
    if (Row == nullptr) {
        return;
    }
    Row->setCheckState(col_Select, Row->checkState(col_Select) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    // Once the last tick is gone, "Unselect All" would have nothing to clear, so the caption goes
    // back. While a tick remains the caption is left alone.
    if (Ticked().empty()) {
        TL_DeviceList->headerItem()->setText(col_Select, kSelectAll);
    }
    UpdateCount();
}

bool TFM_FWUpgradeSelectDevice::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == TL_DeviceList && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Space) {
        // With no focused row currentItem is null, which ToggleRow ignores. Returning true keeps
        // the key from the tree's own handling.
        ToggleRow(TL_DeviceList->currentItem());
        return true;
    }
    return TFM_BaseWin::eventFilter(Watched, Event);
}

std::vector<std::int32_t> TFM_FWUpgradeSelectDevice::Ticked() const {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < TL_DeviceList->topLevelItemCount(); ++i) {
        if (TL_DeviceList->topLevelItem(i)->checkState(col_Select) == Qt::Checked) {
            ids.push_back(TL_DeviceList->topLevelItem(i)->text(Col_ID).toInt());
        }
    }
    return ids;
}

// Recounts from the rows rather than adjusting a running number, so it is right after a single
// toggle, a header click or a new model alike.
void TFM_FWUpgradeSelectDevice::UpdateCount() {
    const std::size_t ticked = Ticked().size();
    FTask.DeviceCount = static_cast<std::int32_t>(ticked);
    BTN_Next->setEnabled(ticked > 0);
    SetComment(QStringLiteral("Selected device : %1 / %2").arg(ticked).arg(TL_DeviceList->topLevelItemCount()));
}

} // namespace kro::console
