/*
 * Loads from the server database what one report needs, and mails the finished report.
 * DataModuleCreate comes first and reads the schedule, the manager accounts and the device tree in
 * that order, since devices point at accounts; each kind of failure ends it with its own status.
 * BuildMdsHistory then uses the tree to gather the detections of a period, one daily table at a
 * time, into a shared row store. The mail methods turn an account's stored settings into a message
 * and send it. A separate in-memory SQLite connection, opened and closed with the module, holds
 * the working tables.
 */
#include "reporter/UDM_Reporter.h"

#include "reporter/U_DetailRows.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Trace.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace kro::reporter {

namespace {

// Gives each module in the process its own connection name. Qt replaces an existing connection
// when the same name is added again, so two modules must not share one.
std::atomic<int> gMemorySerial{0};

const QString kLoadProperty = QStringLiteral("Load Report property");

// A NULL column becomes an empty string, and longer text is cut to MaxText characters.
QString Cut(const QVariant& Value) {
    return Value.toString().left(TUserAccount::MaxText);
}

} // namespace

// ---- module -------------------------------------------------------------------------------------------------

TDM_Reporter::TDM_Reporter(TAppOptions& Options, TKroDatabase& Database, const TSiteKey* SiteKey)
    : FOptions(Options), FDatabase(Database), FSiteKey(SiteKey),
      FMemoryName(QStringLiteral("kro-reporter-memory-%1").arg(gMemorySerial++)),
      FUsers(std::make_unique<TUserManager>()), FDetections(std::make_shared<TDetailRows>()) {
    // An in-memory database lives only as long as its connection, so its tables vanish with the
    // module. A failed open is logged and construction goes on; MemoryDB() then gives a connection
    // that is not open.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FMemoryName);
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (!db.open()) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_Reporter.Create"),
                          QStringLiteral("the working database does not open: ") + db.lastError().text());
    }
}

TDM_Reporter::~TDM_Reporter() {
    {
        // The handle lives in its own block because Qt wants no QSqlDatabase copy left when the
        // connection is removed. The false argument keeps the lookup from opening a closed
        // connection.
        QSqlDatabase db = QSqlDatabase::database(FMemoryName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(FMemoryName);
}

QSqlDatabase TDM_Reporter::MemoryDB() const {
    // Returns another handle to the same connection, not a new database. Callers must let go of
    // their copies and queries before the module is destroyed.
    return QSqlDatabase::database(FMemoryName, false);
}

// Loads everything the report depends on and stops at the first failure. The checks run from the
// connection through the schedule to the target device, so the status names the earliest cause.
TDM_Reporter::TStatus TDM_Reporter::DataModuleCreate() {
    FReportOptions = TReportOptionData();
    QString error;
    const QSqlDatabase connection = FDatabase.Connection(&error);
    if (!connection.isOpen()) {
        WriteExceptionLog(LogError, QStringLiteral("Not Connected DB Serevr"), error);
        WriteExceptionLog(LogError, kLoadProperty, error);
        FLastError = error;
        return TStatus::NotConnected;
    }
    // Starts with an empty set of accounts, so a repeated call does not keep accounts that have
    // since been removed.
    FUsers = std::make_unique<TUserManager>(FOptions.GetLanguageID());
    FOptions.SiteName = LoadSiteName();

    const std::int32_t target = LoadSchedule(FOptions.ScheduleID);
    FDevices = std::make_unique<TDeviceList>(target);
    // LoadSchedule returns -1 both for a failed query and for a missing row. It clears FLastError
    // first, so a text here means the query failed; this test must therefore come before the one
    // for -1.
    if (!FLastError.isEmpty()) {
        WriteExceptionLog(LogError, kLoadProperty, FLastError);
        return TStatus::QueryError;
    }
    if (target == -1) {
        DebugTrace(QStringLiteral("Not Find Reporting Options"));
        WriteExceptionLog(LogError, kLoadProperty, QStringLiteral("Not Find Reporting Options"));
        return TStatus::NoSchedule;
    }
    // Accounts must be loaded before devices, because AddDeviceRow looks up each device's managers
    // among them. -1 reads all accounts, and zero rows are no error.
    if (LoadManager(-1) < 0 || !LoadDevices()) {
        WriteExceptionLog(LogError, kLoadProperty, FLastError);
        return TStatus::QueryError;
    }
    // Can be asked only now, once the device tree has been read and linked.
    if (!HasTarget()) {
        DebugTrace(QStringLiteral("Unknown Target Device"));
        WriteExceptionLog(LogError, kLoadProperty, QStringLiteral("Unknown Target Device"));
        return TStatus::UnknownTarget;
    }
    return TStatus::Ok;
}

QString TDM_Reporter::LoadSiteName() {
    TKroQuery q(FDatabase, QStringLiteral("read the site name"));
    // A failed query and an empty table both give an empty name. The site name is optional, so
    // neither stops the run.
    if (!q.Exec(QStringLiteral("SELECT SiteName FROM SiteInfo")) || !q.Next()) {
        return QString();
    }
    return q.Value(0).toString().trimmed();
}

std::int32_t TDM_Reporter::LoadSchedule(std::int32_t ID) {
    FLastError.clear();
    TKroQuery q(FDatabase, QStringLiteral("read the report schedule"));
    // The ID alone is not enough: the row must also have task type 2, otherwise it counts as not
    // found.
    if (!q.Prepare(QStringLiteral("SELECT ScheduleName, Data, Manager01, Manager02 FROM Schedule\n"
                                  "WHERE  (ID=:pID) AND (TaskType=:pTaskType)")) ||
        !q.Bind(QStringLiteral("pID"), ID) || !q.Bind(QStringLiteral("pTaskType"), 2) || !q.Exec()) {
        FLastError = q.LastError();
        return -1;
    }
    if (!q.Next()) {
        return -1;
    }
    FScheduleName = q.Value(0).toString();
    FReportOptions = TReportOptionData::FromBlob(q.Value(1).toByteArray());
    // The period comes from the run's options and replaces whatever the stored data held. It must
    // be set after FromBlob, which overwrites the whole structure.
    FReportOptions.PeriodFrom = FOptions.StartSeconds;
    FReportOptions.PeriodTo = FOptions.EndSeconds;
    // NULL becomes -1 for no manager. A plain toInt would give 0, which LoadManager treats as a
    // real account index.
    FReportOptions.Manager01 = q.Value(2).isNull() ? -1 : q.Value(2).toInt();
    FReportOptions.Manager02 = q.Value(3).isNull() ? -1 : q.Value(3).toInt();
    return FReportOptions.NodeID;
}

// Reads one account, or all of them when UserIdx is negative, into FUsers. Returns the number of
// rows read, or -1 with FLastError set.
int TDM_Reporter::LoadManager(std::int32_t UserIdx) {
    // The operator's password hash is never read: the report needs only the mail settings.
    QString sql = QStringLiteral(
        "SELECT Manager.UserIDX, Manager.User_ID, Manager.UserName, Manager.PhoneNo, Manager2.eMail_From, "
        "Manager2.eMail_To, Manager2.SMTPServer, Manager2.SMTPPort, Manager2.Authentication, Manager2.MailAccount, "
        "Manager2.MailPassword, Manager2.AttackAlram, Manager2.DeviceAlram FROM Manager\n"
        "LEFT join Manager2 ON Manager.UserIdx=Manager2.UserIDX ");
    if (UserIdx >= 0) {
        sql += QStringLiteral("\nWHERE Manager.UserIdx=:pUserIdx ");
    }
    sql += QStringLiteral("\nORDER BY Manager.UserIDX");
    TKroQuery q(FDatabase, QStringLiteral("read the manager accounts"));
    // The parameter is bound only when the WHERE clause that names it was added above.
    if (!q.Prepare(sql) || (UserIdx >= 0 && !q.Bind(QStringLiteral("pUserIdx"), UserIdx)) || !q.Exec()) {
        FLastError = q.LastError();
        return -1;
    }
    int rows = 0;
    while (q.Next()) {
        ++rows;
        const std::int32_t idx = q.Value(0).toInt();
        // An account already loaded is updated in place, so pointers that devices hold to it stay
        // valid.
        TUserAccount* a = FUsers->FindByUserIdx(idx);
        if (a == nullptr) {
            auto account = std::make_unique<TUserAccount>();
            account->UserIdx = idx;
            a = FUsers->Add(std::move(account));
        }
        // The left join also returns accounts without a Manager2 row; their mail texts come out
        // empty and their numbers 0.
        a->User_ID = Cut(q.Value(1));
        a->UserName = Cut(q.Value(2));
        a->PhoneNo = Cut(q.Value(3));
        a->eMail_From = Cut(q.Value(4));
        a->eMail_To = Cut(q.Value(5));
        a->SMTPServer = Cut(q.Value(6));
        a->SMTPPort = q.Value(7).toInt();
        a->Authentication = q.Value(8).toInt();
        a->MailAccount = Cut(q.Value(9));
        // An encrypted password may be longer than the clear one; it is kept whole so that it still opens.
        a->MailPassword = q.Value(10).toString();
        // Only the value 1 switches an alarm on; NULL and other numbers leave it off.
        a->AttackAlram = q.Value(11).toInt() == 1;
        a->DeviceAlram = q.Value(12).toInt() == 1;
    }
    return rows;
}

void TDM_Reporter::AddDeviceRow(TDeviceList& Devices, const TUserManager& Users, std::int32_t ID, const QString& Name,
                                std::int32_t DeviceType, std::int32_t ParentID, const QString& IP,
                                const QString& ModelName, std::int32_t Manager1, std::int32_t Manager2, bool Active) {
    // The first row with a given ID wins; a later one is dropped without changing the node.
    if (Devices.FindByID(ID) != nullptr) {
        return;
    }
    // The IP column also marks the kind of node: " root " becomes "ROOT" and makes a plain node,
    // while an address, or an empty value, makes a device.
    const QString kind = IP.trimmed().toUpper();
    std::unique_ptr<TDeviceNode> node;
    if (kind == QLatin1String("ROOT") || kind == QLatin1String("GROUP")) {
        node = std::make_unique<TDeviceNode>(ID, Name, DeviceType, ParentID);
    } else {
        node = std::make_unique<TKRO_Device>(ID, Name, DeviceType, ParentID, ModelName);
    }
    // The node borrows these pointers from Users, so the accounts must outlive the device list. An
    // index with no account, such as -1, leaves the pointer null.
    node->Manager1 = Users.FindByUserIdx(Manager1);
    node->Manager2 = Users.FindByUserIdx(Manager2);
    node->Active = Active;
    Devices.Add(std::move(node));
}

bool TDM_Reporter::LoadDevices() {
    // Lets the tree be loaded without DataModuleCreate, using the node of the current report
    // options as the target.
    if (!FDevices) {
        FDevices = std::make_unique<TDeviceList>(FReportOptions.NodeID);
    }
    TKroQuery q(FDatabase, QStringLiteral("read the device tree"));
    if (!q.Exec(QStringLiteral("SELECT DEVICE_ID, MANAGE_NAME, DeviceType, PID_Logical, IP, MODELNAME, Manager1, "
                               "Manager2, ActiveDevice FROM Device\nWHERE Deleted=0 ORDER BY DEVICE_ID"))) {
        FLastError = q.LastError();
        WriteExceptionLog(LogError, QStringLiteral("Mds device Load"), FLastError);
        return false;
    }
    while (q.Next()) {
        AddDeviceRow(*FDevices, *FUsers, static_cast<std::int32_t>(q.Value(0).toLongLong()), q.Value(1).toString(),
                     static_cast<std::int32_t>(q.Value(2).toLongLong()), q.Value(3).toInt(), q.Value(4).toString(),
                     q.Value(5).toString(), q.Value(6).isNull() ? -1 : q.Value(6).toInt(),
                     q.Value(7).isNull() ? -1 : q.Value(7).toInt(), q.Value(8).toInt() == 1);
    }
    // Parents are linked after all rows are in, because rows come in ID order and a child may have
    // a lower ID than its group: device 5 under group 9 is read first.
    FDevices->LinkParents();
    return true;
}

// ---- working tables -----------------------------------------------------------------------------------------

bool TDM_Reporter::TableExists(const QString& Name) {
    QString error;
    const auto exists = FDatabase.TableExists(Name, &error);
    // A check that fails counts as a missing table, and its error text is dropped.
    return exists.value_or(false);
}

// Counts every switch that is not deleted, whether active or not and whatever the report's target.
// No value means the query failed, which differs from a count of 0.
std::optional<qint64> TDM_Reporter::CountAllSwitches() {
    TKroQuery q(FDatabase, QStringLiteral("count the switches"));
    if (!q.Exec(
            QStringLiteral("SELECT Count(*) as DeviceCount FROM Device \nWHERE (DELETED = 0) AND (DeviceType=1)")) ||
        !q.Next()) {
        FLastError = q.LastError();
        return std::nullopt;
    }
    return q.Value(0).toLongLong();
}

std::optional<QHash<qint64, QString>> TDM_Reporter::LoadDeviceNames() {
    TKroQuery q(FDatabase, QStringLiteral("read the device names"));
    // Deleted devices are included, unlike in LoadDevices, so a name can still be found for an ID
    // that is no longer in the tree.
    if (!q.Exec(QStringLiteral("SELECT  Device_ID, MANAGE_NAME FROM Device"))) {
        FLastError = q.LastError();
        return std::nullopt;
    }
    QHash<qint64, QString> names;
    while (q.Next()) {
        names.insert(q.Value(0).toLongLong(), q.Value(1).toString());
    }
    return names;
}

// ---- detection history --------------------------------------------------------------------------------------

std::optional<int> TDM_Reporter::LoadMdsHistory(const QString& Source, const std::vector<std::int32_t>& IDs) {
    // Appends the detections of one table to FDetections. The result is the total held so far, not
    // the number this table added.
    FLastError.clear();
    const auto count = [this] { return static_cast<int>(FDetections->Size()); };
    // The name goes into the SQL as a table name, which cannot be a bound parameter, so only names
    // that TableNames accepts get that far. A table that does not exist adds nothing and is no
    // error.
    if (!TableNames::Canonical(Source) || !TableExists(Source)) {
        return count();
    }
    QString sql = QStringLiteral("SELECT DEVICE_ID, Duration, SvTime1, SvTime2, sig_code, sig_name, smac, protocol, "
                                 "sip, dip, sport, dport, port_no, spoofing, drop_sum, PktPerSec FROM [TableName]");
    // An empty list means no filter, so every device's rows are read. With IDs 3 and 7, a row
    // matches when either its group or its own device ID is 3 or 7.
    if (!IDs.empty()) {
        const QString list = JoinIDs(IDs);
        sql += QStringLiteral("\nWHERE (ParentGrp In (") + list + QStringLiteral(")) or (DEVICE_ID in (") + list +
               QStringLiteral("))");
    }
    TKroQuery q(FDatabase, QStringLiteral("read the detections of ") + Source);
    if (!q.Exec(sql, Source)) {
        FLastError = q.LastError();
        WriteExceptionLog(LogError, QStringLiteral("TDM_Reporter.LoadMdsHistory"),
                          Source + QStringLiteral(": ") + FLastError);
        // Rows appended from earlier tables are still in FDetections at this point;
        // BuildMdsHistory discards them.
        return std::nullopt;
    }
    while (q.Next()) {
        // Narrowed in the same way as the IDs in LoadDevices, so that both sides of the lookup
        // agree.
        const auto deviceID = static_cast<std::int32_t>(q.Value(0).toLongLong());
        const TDeviceNode* node = FDevices ? FDevices->FindByID(deviceID) : nullptr;
        // Detections of unknown, unnamed and switched-off devices are left out.
        if (node == nullptr || node->Name().isEmpty() || !node->Active) {
            continue;
        }
        TStoredDetection d;
        d.DeviceID = deviceID;
        d.DeviceName = node->Name();
        d.Duration = q.Value(1).toLongLong();
        d.StartTime = q.Value(2).toLongLong();
        d.EndTime = q.Value(3).toLongLong();
        d.SigCode = q.Value(4).toInt();
        const QVariant sigName = q.Value(5);
        // Kept apart from the name, because toString gives an empty string both for NULL and for
        // an empty name.
        d.SigNull = sigName.isNull();
        d.SigName = sigName.toString();
        d.Smac = q.Value(6).toLongLong();
        d.Protocol = q.Value(7).toInt();
        d.Sip = q.Value(8).toLongLong();
        d.Dip = q.Value(9).toLongLong();
        d.Sport = q.Value(10).toLongLong();
        d.Dport = q.Value(11).toLongLong();
        d.PortNo = q.Value(12).toInt();
        d.Spoofing = q.Value(13).toInt();
        d.DropCount = q.Value(14).toLongLong();
        d.PktPerSec = q.Value(15).toDouble();
        FDetections->Append(d);
    }
    return count();
}

// Takes the end date first, then the start date. Gives the number of detections kept, or no value
// when any day fails to load.
std::optional<int> TDM_Reporter::BuildMdsHistory(const QDate& End, const QDate& Start) {
    const std::vector<std::int32_t> ids = FDevices ? FDevices->TargetDeviceIDs() : std::vector<std::int32_t>();
    // A new store is made instead of clearing the old one, so a holder of the previous shared rows
    // keeps them unchanged.
    FDetections = std::make_shared<TDetailRows>();
    if (Start.isValid() && End.isValid()) {
        // Both ends are included: a period from the 1st to the 3rd reads three daily tables. A
        // start after the end reads none and gives 0.
        for (QDate d = Start; d <= End; d = d.addDays(1)) {
            if (!LoadMdsHistory(TableNames::Dated(QStringLiteral("MDS_"), d), ids)) {
                // Drops the days already read, so that a partial period cannot pass for a complete
                // one.
                FDetections = std::make_shared<TDetailRows>();
                return std::nullopt;
            }
        }
    }
    return static_cast<int>(FDetections->Size());
}

// ---- mail ---------------------------------------------------------------------------------------------------

TMailSettings TDM_Reporter::MailSettingsFor(const TUserAccount& Account) const {
    TMailSettings s;
    s.Host = Account.SMTPServer.trimmed();
    s.Port = Account.Port();
    // Depends on the account's authentication value, the port and the configured StartTLS ports
    // together, so the port must be set first. The login mechanism and the timeouts below follow
    // from this result.
    s.Security = TMailSender::SecurityFor(Account.Authentication, s.Port, FOptions.Mail.StartTlsPorts);
    s.Authenticate = Account.Authentication != 0;
    s.User = Account.MailAccount;
    // Passed on as stored, possibly encrypted, together with the site key; nothing is decrypted
    // here.
    s.StoredPassword = Account.MailPassword;
    s.SiteKey = FSiteKey;
    s.LoginMechanism = s.Security == TMailSecurity::StartTls;
    s.CAFile = FOptions.Mail.CAFile;
    s.AllowPlainLogin = FOptions.Mail.AllowPlainLogin;
    // StartTLS connections get 10 seconds for connecting and for reading, others 3 seconds.
    const int timeout = s.Security == TMailSecurity::StartTls ? 10000 : 3000;
    s.ConnectTimeoutMs = timeout;
    s.ReadTimeoutMs = timeout;
    s.HeloName = QStringLiteral("KRO");
    return s;
}

bool TDM_Reporter::SendReportMail(const TUserAccount* Account, const QString& Subject, const QString& AttachmentPath,
                                  const QString& Body) {
    const QString path = AttachmentPath.trimmed();
    // A blank path means a mail without attachment; passed on as a list entry it would fail as an
    // unreadable file.
    return SendReportMail(Account, Subject, path.isEmpty() ? QStringList() : QStringList{path}, Body);
}

bool TDM_Reporter::SendReportMail(const TUserAccount* Account, const QString& Subject, const QStringList& Attachments,
                                  const QString& Body) {
    // An account without a mail server is not set up for mail, so this returns false without a log
    // line.
    if (Account == nullptr || Account->SMTPServer.trimmed().isEmpty()) {
        return false;
    }
    const TMailSettings s = MailSettingsFor(*Account);
    if (s.Security == TMailSecurity::StartTls) {
        WriteExceptionLog(LogError, QStringLiteral("Mail Send Start "), QStringLiteral("USE TSL"));
    }
    TMailMessage m;
    m.From = Account->eMail_From;
    m.ReplyTo = Account->eMail_From;
    m.To = {Account->eMail_To};
    m.Subject = Subject;
    m.Body = Body;
    // All attachments are read into memory before anything is sent. One that cannot be opened
    // cancels the whole mail, so no report goes out incomplete.
    for (const QString& path : Attachments) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            WriteExceptionLog(LogError, QStringLiteral("Mail_Fail"),
                              QStringLiteral(" Mail From : ") + Account->eMail_From + QStringLiteral(", Mail To : ") +
                                  Account->eMail_To + QStringLiteral(" / cannot read the attachment ") + path);
            return false;
        }
        TMailAttachment a;
        a.FileName = QFileInfo(path).fileName();
        a.Data = file.readAll();
        // Chosen by the file extension without regard to case: "Report.PDF" is sent as PDF, and
        // any other name as CSV.
        a.ContentType = path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? QByteArray("application/pdf")
                                                                                  : QByteArray("text/csv");
        m.Attachments << a;
    }
    const TMailResult r = TMailSender().Send(s, m);
    if (r.Ok) {
        return true;
    }
    // A failed connection gets its own log title, which tells an unreachable server from a mail
    // that failed at a later stage.
    if (r.FailedAt == TMailResult::Stage::Connect) {
        WriteExceptionLog(LogError, QStringLiteral("SMTP Connect Fail"), r.Error);
    } else {
        WriteExceptionLog(LogError, QStringLiteral("Mail_Fail"),
                          QStringLiteral(" Mail From : ") + Account->eMail_From + QStringLiteral(", Mail To : ") +
                              Account->eMail_To + QStringLiteral(" / ") + r.Error);
    }
    return false;
}

bool TDM_Reporter::SendReportMailTo(std::int32_t UserIdx, const QString& Subject, const QString& AttachmentPath,
                                    const QString& Body) {
    // An unknown index gives a null account, which SendReportMail answers with false.
    return SendReportMail(FUsers->FindByUserIdx(UserIdx), Subject, AttachmentPath, Body);
}

} // namespace kro::reporter
