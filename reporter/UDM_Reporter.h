#pragma once
// The report generator's data module: the connection to the system's database ([Database] of KRO_SVC.INI),
// the schedule and its report option block, the manager accounts and the device tree, and a private in-memory
// SQLite database for the run's working tables (RepTemp1 to RepTemp3), so that two runs at once never share them.
// Its loaders read the target's detections of a range of days into the run's detection history, held in memory
// and converted into the texts that the report prints: the report reads each detection once from the day tables,
// without a working table between. Mail of the finished report goes through the common mail sender.

#include "reporter/U_AppOptions.h"
#include "reporter/U_DeviceList.h"
#include "reporter/U_MdsText.h"
#include "reporter/U_UserManager.h"

#include "common/CU_MailSender.h"
#include "common/ScheduleRecords.h"

#include <QByteArrayView>
#include <QDate>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kro {
class TKroDatabase;
class TSiteKey;
} // namespace kro

namespace kro::reporter {

class TDetailRows;

class TDM_Reporter {
public:
    // How the preparation ended.
    enum class TStatus { Ok, NotConnected, NoSchedule, UnknownTarget, QueryError };

    // Database is the system's database; SiteKey opens the mail passwords (may be null: encrypted ones fail).
    TDM_Reporter(TAppOptions& Options, TKroDatabase& Database, const TSiteKey* SiteKey);
    ~TDM_Reporter();
    TDM_Reporter(const TDM_Reporter&) = delete;
    TDM_Reporter& operator=(const TDM_Reporter&) = delete;

    // Connects, reads the site name, the schedule, the accounts and the device tree.
    // Every failure is logged ("Load Report property" / reason, category Error); a database that cannot be
    // reached or a failed query leaves its reason in LastError.
    TStatus DataModuleCreate();

    bool HasTarget() const { return FDevices && FDevices->Target() != nullptr; }
    QString LoadSiteName();
    // The schedule's target node ID; -1 when there is no report schedule with that ID (or the query failed:
    // then LastError is set).
    std::int32_t LoadSchedule(std::int32_t ID);
    // Fills the account list (UserIdx -1: all). Returns the rows read; -1 when the query failed.
    int LoadManager(std::int32_t UserIdx);
    // Fills the device tree for the schedule's target. False when the query failed.
    bool LoadDevices();
    // Appends the node of one Device row to Devices unless its ID is there already.
    static void AddDeviceRow(TDeviceList& Devices, const TUserManager& Users, std::int32_t ID, const QString& Name,
                             std::int32_t DeviceType, std::int32_t ParentID, const QString& IP,
                             const QString& ModelName, std::int32_t Manager1, std::int32_t Manager2, bool Active);

    // True when a table of that name exists in the system's database.
    bool TableExists(const QString& Name);
    // Undeleted own switches of the whole site (the root's device total); nothing after a query error.
    std::optional<qint64> CountAllSwitches();
    // MANAGE_NAME by DEVICE_ID of every Device row; nothing after a query error.
    std::optional<QHash<qint64, QString>> LoadDeviceNames();

    // Appends the detections of Source (an MDS_yyyyMMdd table) whose ParentGrp or DEVICE_ID is in IDs (all
    // when IDs is empty) to the detection history, less those of unknown and inactive devices. Returns the
    // history's row count; nothing after a query error.
    std::optional<int> LoadMdsHistory(const QString& Source, const std::vector<std::int32_t>& IDs);
    // The detection history of the target's subtree from the day of Start to the day of End, less inactive
    // devices, in place of the last one. Returns its row count; nothing (and an empty history) after a query error.
    std::optional<int> BuildMdsHistory(const QDate& End, const QDate& Start);
    // The detection history the last BuildMdsHistory made, for the report build.
    const std::shared_ptr<TDetailRows>& Detections() const { return FDetections; }

    // Mails one report; nothing is tried for a missing account or one without SMTP server. True when sent.
    bool SendReportMail(const TUserAccount* Account, const QString& Subject, const QString& AttachmentPath,
                        const QString& Body);
    // The same with any number of files (none: the mail carries the body alone).
    bool SendReportMail(const TUserAccount* Account, const QString& Subject, const QStringList& Attachments,
                        const QString& Body);
    bool SendReportMailTo(std::int32_t UserIdx, const QString& Subject, const QString& AttachmentPath,
                          const QString& Body);
    // The mail settings of an account under the site's mail options.
    TMailSettings MailSettingsFor(const TUserAccount& Account) const;

    TAppOptions& Options() { return FOptions; }
    TKroDatabase& Database() { return FDatabase; }
    QSqlDatabase MemoryDB() const;
    const TReportOptionData& ReportOptions() const { return FReportOptions; }
    TReportOptionData& ReportOptions() { return FReportOptions; }
    const QString& ScheduleName() const { return FScheduleName; }
    TUserManager& Users() { return *FUsers; }
    TDeviceList* Devices() const { return FDevices.get(); }
    const QString& LastError() const { return FLastError; }

private:
    TAppOptions& FOptions;
    TKroDatabase& FDatabase;
    const TSiteKey* FSiteKey;
    QString FMemoryName; // connection name of the in-memory database
    TReportOptionData FReportOptions;
    QString FScheduleName;
    std::unique_ptr<TUserManager> FUsers;
    std::unique_ptr<TDeviceList> FDevices;
    std::shared_ptr<TDetailRows> FDetections;
    QString FLastError;
};

} // namespace kro::reporter
