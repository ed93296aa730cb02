#pragma once
// The firmware upgrade log page: the upgrade messages that the server wrote into the monthly log tables for a
// range of days, as a tree of task, device and message.

#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QDateEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kro {
class TKroDatabase;
}

namespace kro::console {

struct TFWUpgradeLogHooks {
    TKroDatabase* Database = nullptr;
    std::function<bool(const QString& Table)> TableExists;
    // The name and model code of a device the device list holds.
    struct TListed {
        QString Name;
        int ModelCode = 0;
    };
    std::function<std::optional<TListed>(int DeviceID)> ListedDevice;
    // The stored name, marked "**", of a device the list no longer holds.
    std::function<QString(int DeviceID)> MarkedName;
    std::function<QDate()> Today;
};

class TFM_FWUpgradeLog : public QWidget {
    Q_OBJECT
public:
    enum TColumn { Col_Log = 0, Col_Time, col_Model, col_ImageName, Col_ID };

    // The page inside Sheet, its range from the first of the current month to today, loaded.
    static TFM_FWUpgradeLog* CreateInSheet(QWidget* Sheet, TFWUpgradeLogHooks Hooks);
    explicit TFM_FWUpgradeLog(TFWUpgradeLogHooks Hooks, QWidget* Parent = nullptr);

    // The range's entries; then RefreshDone.
    void Refresh();
    // Every month table from First's month to Last's, each with the bounds that fall in it.
    void LoadRange(const QDate& First, const QDate& Last);
    // One month table; a bound is a day number, none for a month the range spans whole. Nothing when the table
    // does not exist.
    void LoadMonth(const QString& Table, std::optional<std::int64_t> FirstDay, std::optional<std::int64_t> LastDay);

    // The log table of Month.
    static QString LogTable(const QDate& Month);

    // The manager's header texts for this page.
    QString HeaderTitle() const;
    QString HeaderComment() const;

    QTreeWidget* TL_Log = nullptr;
    QDateEdit* DE_Date1 = nullptr;
    QDateEdit* DE_Date2 = nullptr;
    QPushButton* Btn_Refresh = nullptr;

Q_SIGNALS:
    // The range was read again; the manager redraws its header.
    void RefreshDone();

private:
    QTreeWidgetItem* TaskRow(int TaskID, const QByteArray& Profile, std::int64_t TaskDate, int TaskTime,
                             const QString& Image, int FirstDevice);
    static QTreeWidgetItem* ChildWithID(QTreeWidgetItem* Parent, int ID);

    TFWUpgradeLogHooks FHooks;
};

} // namespace kro::console
