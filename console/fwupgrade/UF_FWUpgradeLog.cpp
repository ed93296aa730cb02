/*
 * Shows firmware upgrade log entries as a three-level tree: task, then device, then message. A
 * date range is split into calendar months, each read from its own log table, and the rows found
 * are merged into the one tree. Rows are matched by an identifier kept as text in a hidden column,
 * so a task or device that turns up in several months keeps a single row under its parent.
 * Database access, device names and the current date come through the hooks, and several of these
 * may be unset.
 */
#include "console/fwupgrade/UF_FWUpgradeLog.h"

#include "console/fwupgrade/U_FWUpgradePages.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Utils.h"
#include "common/FirmwareRecords.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace kro::console {

namespace {

const QString kLogPrefix = QStringLiteral("KROLog_");

// Entries of the upgrade itself (type 2) past its start (codes 0 and 1).
QString Condition(bool First, bool Last) {
    // The placeholders written here must match what LoadMonth binds: pDate1 appears only with a
    // lower bound, pDate2 only with an upper one. Both bounds are inclusive.
    if (First && Last) {
        return QStringLiteral("WHERE (LogType=2) and (LogDate Between :pDate1 and :pDate2) and (LogCode>1)");
    }
    if (First) {
        return QStringLiteral("WHERE (LogType=2) and (LogDate>=:pDate1) and (LogCode>1)");
    }
    if (Last) {
        return QStringLiteral("WHERE (LogType=2) and (LogDate<=:pDate2) and (LogCode>1)");
    }
    return QStringLiteral("WHERE (LogType=2) and (LogCode>1)");
}

} // namespace

// Builds the widgets and the default range but reads nothing; the list stays empty until LoadRange
// runs.
TFM_FWUpgradeLog::TFM_FWUpgradeLog(TFWUpgradeLogHooks Hooks, QWidget* Parent)
    : QWidget(Parent), FHooks(std::move(Hooks)) {
    setObjectName(QStringLiteral("FM_FWUpgradeLog"));
    TL_Log = new QTreeWidget(this);
    TL_Log->setObjectName(QStringLiteral("TL_Log"));
    TL_Log->setHeaderLabels({QStringLiteral("Log"), QStringLiteral("Time"), QStringLiteral("Model"),
                             QStringLiteral("Image File Name"), QString()});
    // Hidden from the operator, but TaskRow and ChildWithID find existing rows by the text in this
    // column.
    TL_Log->setColumnHidden(Col_ID, true);
    DE_Date1 = new QDateEdit(this);
    DE_Date1->setObjectName(QStringLiteral("DE_Date1"));
    DE_Date2 = new QDateEdit(this);
    DE_Date2->setObjectName(QStringLiteral("DE_Date2"));
    for (QDateEdit* edit : {DE_Date1, DE_Date2}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
    }
    const QDate today = FHooks.Today ? FHooks.Today() : QDate::currentDate();
    // The range starts at the first of the current month, so on 2024-03-15 it runs from 2024-03-01
    // to 2024-03-15 and touches one month's table.
    DE_Date1->setDate(QDate(today.year(), today.month(), 1));
    DE_Date2->setDate(today);
    Btn_Refresh = new QPushButton(QStringLiteral("Refresh"), this);
    Btn_Refresh->setObjectName(QStringLiteral("Btn_Refresh"));
    connect(Btn_Refresh, &QPushButton::clicked, this, &TFM_FWUpgradeLog::Refresh);

    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("Range"), this));
    range->addWidget(DE_Date1);
    range->addWidget(new QLabel(QStringLiteral("-"), this));
    range->addWidget(DE_Date2);
    range->addWidget(Btn_Refresh);
    range->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(TL_Log, 1);
}

TFM_FWUpgradeLog* TFM_FWUpgradeLog::CreateInSheet(QWidget* Sheet, TFWUpgradeLogHooks Hooks) {
    auto* page = new TFM_FWUpgradeLog(std::move(Hooks), Sheet);
    PlaceInSheet(Sheet, page);
    page->LoadRange(page->DE_Date1->date(), page->DE_Date2->date());
    page->show();
    return page;
}

void TFM_FWUpgradeLog::Refresh() {
    // The button rests during the load and is enabled again before RefreshDone goes out, so
    // whoever receives the signal finds the page ready for another refresh.
    Btn_Refresh->setEnabled(false);
    LoadRange(DE_Date1->date(), DE_Date2->date());
    Btn_Refresh->setEnabled(true);
    Q_EMIT RefreshDone();
}

QString TFM_FWUpgradeLog::LogTable(const QDate& Month) {
    return TableNames::Dated(kLogPrefix, Month);
}

// Only the months at the ends of the range get a day bound. For 2024-01-20 to 2024-03-05, January
// is read from the 20th, February whole and March up to the 5th; a range within one month gets
// both bounds. The list is cleared once, up front, because LoadMonth adds to what is already
// there.
void TFM_FWUpgradeLog::LoadRange(const QDate& First, const QDate& Last) {
    TL_Log->clear();
    const std::int64_t d1 = DateToDayNumber(First);
    const std::int64_t d2 = DateToDayNumber(Last);
    // Stepping from the first of one month to the first of the next keeps short months from
    // shifting the day, and comparing with the first of the last month includes that month. If
    // First lies in a later month than Last, nothing is read.
    for (QDate month(First.year(), First.month(), 1); month <= QDate(Last.year(), Last.month(), 1);
         month = month.addMonths(1)) {
        const bool hasFirst = First.year() == month.year() && First.month() == month.month();
        const bool hasLast = Last.year() == month.year() && Last.month() == month.month();
        LoadMonth(LogTable(month), hasFirst ? std::optional(d1) : std::nullopt,
                  hasLast ? std::optional(d2) : std::nullopt);
    }
    TL_Log->expandAll();
    // Every text is read whole, a failure's reason too; the view scrolls sideways when the page is narrower.
    for (const int column : {Col_Log, Col_Time, col_Model, col_ImageName}) {
        TL_Log->resizeColumnToContents(column);
    }
}

void TFM_FWUpgradeLog::LoadMonth(const QString& Table, std::optional<std::int64_t> FirstDay,
                                 std::optional<std::int64_t> LastDay) {
    // A month without a table is passed over quietly. When no TableExists hook is set, the query
    // is tried regardless.
    if (FHooks.Database == nullptr || Table.isEmpty() || (FHooks.TableExists && !FHooks.TableExists(Table))) {
        return;
    }
    TKroQuery q(*FHooks.Database, QStringLiteral("read the firmware upgrade log"));
    // The left join keeps entries whose task has no profile row; their profile fields come back
    // null. Ordering by LogNo sets the order of the messages under a device and also which device
    // is the first seen for a task.
    const QString sql = QStringLiteral("SELECT L.TaskID, L.DeviceID, L.LogDateTime, L.LogMsg, P.ProfileData, "
                                       "P.TaskDate, P.TaskTime, P.ImageName FROM [TableName] L "
                                       "LEFT JOIN FWUpgradeProfile P ON L.TaskID = P.TaskID ") +
                        Condition(FirstDay.has_value(), LastDay.has_value()) + QStringLiteral(" ORDER BY L.LogNo");
    // Each bound is bound only when Condition wrote its placeholder. A failure ends this month
    // alone; LoadRange goes on with the next.
    if (!q.Prepare(sql, Table) || (FirstDay && !q.Bind(QStringLiteral("pDate1"), qlonglong(*FirstDay))) ||
        (LastDay && !q.Bind(QStringLiteral("pDate2"), qlonglong(*LastDay))) || !q.Exec()) {
        return; // logged by the query
    }
    while (q.Next()) {
        const int taskID = q.Value(QStringLiteral("TaskID")).toInt();
        const int deviceID = q.Value(QStringLiteral("DeviceID")).toInt();
        const std::optional<TFWUpgradeLogHooks::TListed> listed =
            FHooks.ListedDevice ? FHooks.ListedDevice(deviceID) : std::nullopt;
        // A listed device's name wins, then the name from MarkedName, and without either the text
        // stays empty.
        const QString deviceName = listed ? listed->Name : FHooks.MarkedName ? FHooks.MarkedName(deviceID) : QString();
        QTreeWidgetItem* task =
            TaskRow(taskID, q.Value(QStringLiteral("ProfileData")).toByteArray(),
                    q.Value(QStringLiteral("TaskDate")).toLongLong(), q.Value(QStringLiteral("TaskTime")).toInt(),
                    q.Value(QStringLiteral("ImageName")).toString(), deviceID);
        QTreeWidgetItem* device = ChildWithID(task, deviceID);
        if (device == nullptr) {
            device = new QTreeWidgetItem(task);
            device->setText(Col_Log, deviceName);
            device->setText(Col_ID, QString::number(deviceID));
        }
        auto* message = new QTreeWidgetItem(device);
        const QString text = q.Value(QStringLiteral("LogMsg")).toString();
        message->setText(Col_Log, text);
        message->setToolTip(Col_Log, text);
        message->setText(Col_Time, q.Value(QStringLiteral("LogDateTime")).toString());
    }
    TL_Log->expandAll();
}

// Looks at direct children only and returns null when none matches, which tells LoadMonth to add
// the device row.
QTreeWidgetItem* TFM_FWUpgradeLog::ChildWithID(QTreeWidgetItem* Parent, int ID) {
    const QString id = QString::number(ID);
    for (int i = 0; i < Parent->childCount(); ++i) {
        if (Parent->child(i)->text(Col_ID) == id) {
            return Parent->child(i);
        }
    }
    return nullptr;
}

// Returns the task's existing row or makes one. The other arguments count only when the row is
// made, so the model shown is that of the first device logged for the task.
QTreeWidgetItem* TFM_FWUpgradeLog::TaskRow(int TaskID, const QByteArray& Profile, std::int64_t TaskDate, int TaskTime,
                                           const QString& Image, int FirstDevice) {
    const QString id = QString::number(TaskID);
    for (int i = 0; i < TL_Log->topLevelItemCount(); ++i) {
        if (TL_Log->topLevelItem(i)->text(Col_ID) == id) {
            return TL_Log->topLevelItem(i);
        }
    }
    auto* row = new QTreeWidgetItem(TL_Log);
    // A short blob gives what it holds of the name.
    TFirmwareTaskRec rec = NewFirmwareTask();
    // The copy is capped at the record's size, so a longer blob cannot overrun it, and bytes
    // missing from a shorter or empty one keep the values NewFirmwareTask gave.
    std::memcpy(&rec, Profile.constData(), std::min<std::size_t>(Profile.size(), sizeof(rec)));
    row->setText(Col_Log, FirmwareTaskName(rec));
    // TaskTime is taken as seconds since midnight: 3661 shows as 01:01:01.
    row->setText(Col_Time, DayNumberToDate(TaskDate).toString(QStringLiteral("yyyy.MM.dd ")) +
                               QTime(0, 0).addSecs(TaskTime).toString(QStringLiteral("hh:mm:ss")));
    if (FHooks.ListedDevice) {
        if (const std::optional<TFWUpgradeLogHooks::TListed> first = FHooks.ListedDevice(FirstDevice)) {
            row->setText(col_Model, ModelDisplayName(first->ModelCode));
        }
    }
    row->setText(col_ImageName, Image);
    row->setText(Col_ID, id);
    return row;
}

QString TFM_FWUpgradeLog::HeaderTitle() const {
    return QStringLiteral("Range : ") + DE_Date1->text() + QStringLiteral(" - ") + DE_Date2->text();
}

// Devices are counted per task, so one device under two tasks counts twice: tasks with 3 and 1
// device rows give "2 Task - 4 Device".
QString TFM_FWUpgradeLog::HeaderComment() const {
    int devices = 0;
    for (int i = 0; i < TL_Log->topLevelItemCount(); ++i) {
        devices += TL_Log->topLevelItem(i)->childCount();
    }
    return QStringLiteral("%1 Task - %2 Device").arg(TL_Log->topLevelItemCount()).arg(devices);
}

} // namespace kro::console
