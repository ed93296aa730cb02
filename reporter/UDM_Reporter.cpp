#include "reporter/UDM_Reporter.h"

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

std::atomic<int> gMemorySerial{0};

const QString kLoadProperty = QStringLiteral("Load Report property");

// The working tables' layouts. RecId numbers the rows in the order they were added (the record number).
const QStringList kMdsHistoryColumns{
    QStringLiteral("Device_ID   Largeint NOT NULL,"), QStringLiteral("iDetectTime Largeint NOT NULL,"),
    QStringLiteral("SeqNo       Largeint NOT NULL,"), QStringLiteral("DetectDate  INTEGER  NOT NULL,"),
    QStringLiteral("DeviceName  VARCHAR(30),"),       QStringLiteral("SvTime      Largeint ,  "),
    QStringLiteral("DetectTime  VARCHAR(16),"),       QStringLiteral("Duration    Largeint,"),
    QStringLiteral("EndTime     VARCHAR(16),"),       QStringLiteral("grp_Name    VARCHAR(30),"),
    QStringLiteral("Sig_code    INTEGER,"),           QStringLiteral("Sig_Name    VARCHAR(30),"),
    QStringLiteral("Protocol    VARCHAR(10),"),       QStringLiteral("SrcAddr     VARCHAR(50),"),
    QStringLiteral("SrcMac      VARCHAR(20),"),       QStringLiteral("DestIP      VARCHAR(50),"),
    QStringLiteral("sIP         LARGEINT,   "),       QStringLiteral("dIP         LARGEINT,   "),
    QStringLiteral("SrcPort     VARCHAR(10),"),       QStringLiteral("dPort       INTEGER,"),
    QStringLiteral("DestPort    VARCHAR(10),"),       QStringLiteral("PortNo      INTEGER,"),
    QStringLiteral("DropCount   Largeint,"),          QStringLiteral("PktPerSec   INTEGER,"),
    QStringLiteral("FlowAction  VARCHAR(10),"),       QStringLiteral("ActionValue LARGEINT,   "),
    QStringLiteral("IndexKey    VARCHAR(50))"),
};

QString Cut(const QVariant& Value) {
    return Value.toString().left(TUserAccount::MaxText);
}

} // namespace

// ---- detection texts ----------------------------------------------------------------------------------------

namespace MdsText {

// These run for every detection of a report (a month can hold hundreds of thousands), so they build their texts
// by hand rather than through QString::arg.

QString Dotted(std::int64_t Address) {
    const auto v = static_cast<std::uint32_t>(Address);
    char text[16];
    char* p = text;
    for (int i = 0; i < 4; ++i) {
        const unsigned b = (v >> (8 * i)) & 0xFF;
        if (b >= 100) {
            *p++ = static_cast<char>('0' + b / 100);
        }
        if (b >= 10) {
            *p++ = static_cast<char>('0' + b / 10 % 10);
        }
        *p++ = static_cast<char>('0' + b % 10);
        if (i < 3) {
            *p++ = '.';
        }
    }
    return QString::fromLatin1(text, p - text);
}

QString Mac(std::int64_t Value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto v = static_cast<std::uint64_t>(Value);
    char text[17];
    char* p = text;
    for (int shift = 40; shift >= 0; shift -= 8) {
        const unsigned b = (v >> shift) & 0xFF;
        *p++ = hex[b >> 4];
        *p++ = hex[b & 0xF];
        if (shift > 0) {
            *p++ = '-';
        }
    }
    return QString::fromLatin1(text, p - text);
}

QString Port(std::int64_t Stored) {
    const auto v = static_cast<std::uint16_t>(Stored);
    if (v == 0) {
        return QStringLiteral("Any");
    }
    return QString::number(static_cast<std::uint16_t>((v >> 8) | (v << 8)));
}

QString Source(int SigCode, int Spoofing, std::int64_t Sip, std::int64_t Smac) {
    static constexpr int macAttacks[] = {4, 5, 7, 8, 9, 13, 23};
    const bool macKind =
        Spoofing == 1 || std::find(std::begin(macAttacks), std::end(macAttacks), SigCode) != std::end(macAttacks);
    if (macKind) {
        if (SigCode == 5) {
            return Mac(Smac);
        }
        if (static_cast<std::uint32_t>(Sip) != 0) {
            return Dotted(Sip);
        }
        if ((static_cast<std::uint64_t>(Smac) & 0xFFFFFFFFFFFFull) != 0) {
            return Mac(Smac);
        }
        return QStringLiteral("any");
    }
    return static_cast<std::uint32_t>(Sip) != 0 ? Dotted(Sip) : QStringLiteral("Any");
}

QString Destination(int SigCode, std::int64_t Dip) {
    if (static_cast<std::uint32_t>(Dip) == 0) {
        return QStringLiteral("Any");
    }
    return (SigCode == 5 ? QStringLiteral("=") : QString()) + Dotted(Dip);
}

QString Protocol(int SigCode, int Protocol) {
    if (SigCode < 100 && Protocol == 0) {
        return QStringLiteral("None");
    }
    const QString name = Protocol < 0 ? QString() : ProtocolNumberToName(static_cast<quint32>(Protocol));
    return name.isEmpty() ? QStringLiteral("None") : name;
}

QString Time(std::int64_t Packed) {
    if (Packed > std::numeric_limits<std::int64_t>::max() - PackedTimeOffset) {
        return QString();
    }
    const std::int64_t seconds = Packed + PackedTimeOffset;
    const std::int64_t day = SecondsToDayNumber(seconds);
    const auto ofDay = static_cast<int>(seconds - day * SecsPerDay);
    // Detections of a report fall on few days: the last day's date is kept.
    thread_local std::int64_t lastDay = std::numeric_limits<std::int64_t>::min();
    thread_local QDate lastDate;
    if (day != lastDay) {
        lastDay = day;
        lastDate = DayNumberToDate(day);
    }
    if (!lastDate.isValid()) {
        return QString();
    }
    const int parts[] = {lastDate.month(), lastDate.day(), ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
    static constexpr const char* separators[] = {"/", "  ", ":", ":", ""};
    char text[24];
    char* p = text;
    for (int i = 0; i < 5; ++i) {
        *p++ = static_cast<char>('0' + parts[i] / 10);
        *p++ = static_cast<char>('0' + parts[i] % 10);
        for (const char* s = separators[i]; *s != '\0'; ++s) {
            *p++ = *s;
        }
    }
    return QString::fromLatin1(text, p - text);
}

QString FlowAction(int DataType, int FlowAction, std::int64_t ActionValue) {
    if (DataType != 17 && DataType != 18) {
        return QStringLiteral("Drop");
    }
    const auto value = QString::number(static_cast<std::uint64_t>(ActionValue) & 0x1FFFFF);
    switch (FlowAction) {
    case 1:
        return QStringLiteral("Detect");
    case 2:
        return value + QStringLiteral("k");
    case 3:
        return QStringLiteral("cos = ") + value;
    case 4:
        return value + QStringLiteral(" PPS");
    default:
        return QStringLiteral("Drop");
    }
}

} // namespace MdsText

// ---- module -------------------------------------------------------------------------------------------------

TDM_Reporter::TDM_Reporter(TAppOptions& Options, TKroDatabase& Database, const TSiteKey* SiteKey)
    : FOptions(Options), FDatabase(Database), FSiteKey(SiteKey),
      FMemoryName(QStringLiteral("kro-reporter-memory-%1").arg(gMemorySerial++)),
      FUsers(std::make_unique<TUserManager>()) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FMemoryName);
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (!db.open()) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_Reporter.Create"),
                          QStringLiteral("the working database does not open: ") + db.lastError().text());
    }
}

TDM_Reporter::~TDM_Reporter() {
    {
        QSqlDatabase db = QSqlDatabase::database(FMemoryName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(FMemoryName);
}

QSqlDatabase TDM_Reporter::MemoryDB() const {
    return QSqlDatabase::database(FMemoryName, false);
}

TDM_Reporter::TStatus TDM_Reporter::DataModuleCreate() {
    FReportOptions = TReportOptionData();
    QString error;
    const QSqlDatabase connection = FDatabase.Connection(&error);
    if (!connection.isOpen()) {
        WriteExceptionLog(LogError, QStringLiteral("Not Connected DB Serevr"), error);
        WriteExceptionLog(LogError, kLoadProperty, error);
        return TStatus::NotConnected;
    }
    FUsers = std::make_unique<TUserManager>(FOptions.GetLanguageID());
    FOptions.SiteName = LoadSiteName();

    const std::int32_t target = LoadSchedule(FOptions.ScheduleID);
    FDevices = std::make_unique<TDeviceList>(target);
    if (!FLastError.isEmpty()) {
        WriteExceptionLog(LogError, kLoadProperty, FLastError);
        return TStatus::QueryError;
    }
    if (target == -1) {
        DebugTrace(QStringLiteral("Not Find Reporting Options"));
        WriteExceptionLog(LogError, kLoadProperty, QStringLiteral("Not Find Reporting Options"));
        return TStatus::NoSchedule;
    }
    if (LoadManager(-1) < 0 || !LoadDevices()) {
        WriteExceptionLog(LogError, kLoadProperty, FLastError);
        return TStatus::QueryError;
    }
    if (!HasTarget()) {
        DebugTrace(QStringLiteral("Unknown Target Device"));
        WriteExceptionLog(LogError, kLoadProperty, QStringLiteral("Unknown Target Device"));
        return TStatus::UnknownTarget;
    }
    if (!CreateMemoryTable(QStringLiteral("MDS_History"))) {
        WriteExceptionLog(LogError, kLoadProperty, FLastError);
        return TStatus::QueryError;
    }
    return TStatus::Ok;
}

QString TDM_Reporter::LoadSiteName() {
    TKroQuery q(FDatabase, QStringLiteral("read the site name"));
    if (!q.Exec(QStringLiteral("SELECT SiteName FROM SiteInfo")) || !q.Next()) {
        return QString();
    }
    return q.Value(0).toString().trimmed();
}

std::int32_t TDM_Reporter::LoadSchedule(std::int32_t ID) {
    FLastError.clear();
    TKroQuery q(FDatabase, QStringLiteral("read the report schedule"));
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
    FReportOptions.PeriodFrom = FOptions.StartSeconds;
    FReportOptions.PeriodTo = FOptions.EndSeconds;
    FReportOptions.Manager01 = q.Value(2).isNull() ? -1 : q.Value(2).toInt();
    FReportOptions.Manager02 = q.Value(3).isNull() ? -1 : q.Value(3).toInt();
    return FReportOptions.NodeID;
}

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
    if (!q.Prepare(sql) || (UserIdx >= 0 && !q.Bind(QStringLiteral("pUserIdx"), UserIdx)) || !q.Exec()) {
        FLastError = q.LastError();
        return -1;
    }
    int rows = 0;
    while (q.Next()) {
        ++rows;
        const std::int32_t idx = q.Value(0).toInt();
        TUserAccount* a = FUsers->FindByUserIdx(idx);
        if (a == nullptr) {
            auto account = std::make_unique<TUserAccount>();
            account->UserIdx = idx;
            a = FUsers->Add(std::move(account));
        }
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
        a->AttackAlram = q.Value(11).toInt() == 1;
        a->DeviceAlram = q.Value(12).toInt() == 1;
    }
    return rows;
}

void TDM_Reporter::AddDeviceRow(TDeviceList& Devices, const TUserManager& Users, std::int32_t ID, const QString& Name,
                                std::int32_t DeviceType, std::int32_t ParentID, const QString& IP,
                                const QString& ModelName, std::int32_t Manager1, std::int32_t Manager2, bool Active) {
    if (Devices.FindByID(ID) != nullptr) {
        return;
    }
    const QString kind = IP.trimmed().toUpper();
    std::unique_ptr<TDeviceNode> node;
    if (kind == QLatin1String("ROOT") || kind == QLatin1String("GROUP")) {
        node = std::make_unique<TDeviceNode>(ID, Name, DeviceType, ParentID);
    } else {
        node = std::make_unique<TKRO_Device>(ID, Name, DeviceType, ParentID, ModelName);
    }
    node->Manager1 = Users.FindByUserIdx(Manager1);
    node->Manager2 = Users.FindByUserIdx(Manager2);
    node->Active = Active;
    Devices.Add(std::move(node));
}

bool TDM_Reporter::LoadDevices() {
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
    FDevices->LinkParents();
    return true;
}

// ---- working tables -----------------------------------------------------------------------------------------

bool TDM_Reporter::MemoryExec(const QString& Sql) {
    QSqlQuery q(MemoryDB());
    if (!q.exec(Sql)) {
        FLastError = q.lastError().text() + QStringLiteral(" [") + Sql.simplified() + QLatin1Char(']');
        return false;
    }
    return true;
}

bool TDM_Reporter::MemoryTableExists(const QString& Name) const {
    return MemoryDB().tables().contains(Name, Qt::CaseInsensitive);
}

bool TDM_Reporter::CreateMemoryTable(const QString& Name) {
    if (!IsPlainIdentifier(Name)) {
        FLastError = QStringLiteral("not a table name: ") + Name;
        return false;
    }
    if (MemoryTableExists(Name)) {
        return MemoryExec(QStringLiteral("DELETE FROM ") + Name);
    }
    return MemoryExec(QStringLiteral("   CREATE TABLE ") + Name + QStringLiteral("( ") +
                      kMdsHistoryColumns.join(QString()));
}

bool TDM_Reporter::DropMemoryTable(const QString& Name) {
    if (!IsPlainIdentifier(Name) || !MemoryTableExists(Name)) {
        return true;
    }
    return MemoryExec(QStringLiteral("DROP TABLE ") + Name);
}

bool TDM_Reporter::TableExists(const QString& Name) {
    QString error;
    const auto exists = FDatabase.TableExists(Name, &error);
    return exists.value_or(false);
}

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
    FLastError.clear();
    auto count = [this]() -> std::optional<int> {
        QSqlQuery c(MemoryDB());
        if (!c.exec(QStringLiteral("SELECT COUNT(*) FROM MDS_History")) || !c.next()) {
            FLastError = c.lastError().text();
            return std::nullopt;
        }
        return c.value(0).toInt();
    };
    if (!TableNames::Canonical(Source) || !TableExists(Source)) {
        return count();
    }
    QString sql = QStringLiteral(
        "SELECT DEVICE_ID, DetectTime, SeqNo, DetectDate, Duration, SvTime1, SvTime2, grp_name, sig_code, "
        "sig_name, smac, protocol, sip, dip, sport, dport, port_no, spoofing, drop_sum, PktPerSec, FlowAction, "
        "DataType, ActionValue FROM [TableName]");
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
        return std::nullopt;
    }
    QSqlDatabase memory = MemoryDB();
    memory.transaction();
    QSqlQuery insert(memory);
    insert.prepare(QStringLiteral(
        "INSERT INTO MDS_History (Device_ID, iDetectTime, SeqNo, DetectDate, DeviceName, SvTime, DetectTime, "
        "Duration, EndTime, grp_Name, Sig_code, Sig_Name, Protocol, SrcAddr, SrcMac, DestIP, sIP, dIP, SrcPort, "
        "dPort, DestPort, PortNo, DropCount, PktPerSec, FlowAction) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    while (q.Next()) {
        const auto deviceID = static_cast<std::int32_t>(q.Value(0).toLongLong());
        const TDeviceNode* node = FDevices ? FDevices->FindByID(deviceID) : nullptr;
        if (node == nullptr || node->Name().isEmpty()) {
            continue;
        }
        const int sigCode = q.Value(8).toInt();
        const qint64 smac = q.Value(10).toLongLong();
        const qint64 sip = q.Value(12).toLongLong();
        const qint64 dip = q.Value(13).toLongLong();
        const qint64 sport = q.Value(14).toLongLong();
        const qint64 dport = q.Value(15).toLongLong();
        int column = 0;
        const auto bind = [&insert, &column](const QVariant& Value) { insert.bindValue(column++, Value); };
        bind(deviceID);
        bind(q.Value(1).toLongLong());
        bind(q.Value(2).toLongLong());
        bind(q.Value(3).toInt());
        bind(node->Name());
        bind(q.Value(5).toLongLong());
        bind(MdsText::Time(q.Value(5).toLongLong()));
        bind(q.Value(4).toLongLong());
        bind(MdsText::Time(q.Value(6).toLongLong()));
        bind(q.Value(7).toString());
        bind(sigCode);
        bind(q.Value(9).toString());
        bind(MdsText::Protocol(sigCode, q.Value(11).toInt()));
        bind(MdsText::Source(sigCode, q.Value(17).toInt(), sip, smac));
        bind(MdsText::Mac(smac));
        bind(MdsText::Destination(sigCode, dip));
        bind(sip);
        bind(dip);
        bind(MdsText::Port(sport));
        bind(dport);
        bind(MdsText::Port(dport));
        bind(q.Value(16).toInt() + 1);
        bind(q.Value(18).toLongLong());
        bind(static_cast<qint64>(std::nearbyint(q.Value(19).toDouble())));
        bind(MdsText::FlowAction(q.Value(21).toInt(), q.Value(20).toInt(), q.Value(22).toLongLong()));
        if (!insert.exec()) {
            FLastError = insert.lastError().text();
            memory.rollback();
            WriteExceptionLog(LogError, QStringLiteral("TDM_Reporter.LoadMdsHistory"), FLastError);
            return std::nullopt;
        }
    }
    memory.commit();
    return count();
}

std::optional<int> TDM_Reporter::BuildMdsHistory(const QDate& End, const QDate& Start) {
    const std::vector<std::int32_t> ids = FDevices ? FDevices->TargetDeviceIDs() : std::vector<std::int32_t>();
    if (!MemoryExec(QStringLiteral("DELETE FROM MDS_History"))) {
        return std::nullopt;
    }
    if (Start.isValid() && End.isValid()) {
        for (QDate d = Start; d <= End; d = d.addDays(1)) {
            if (!LoadMdsHistory(TableNames::Dated(QStringLiteral("MDS_"), d), ids)) {
                return std::nullopt;
            }
        }
    }
    if (FDevices && !FDevices->InactiveIDs().empty() &&
        !MemoryExec(QStringLiteral("DELETE FROM MDS_History\nWHERE DEVICE_ID in (") + FDevices->InactiveIDText() +
                    QLatin1Char(')'))) {
        return std::nullopt;
    }
    QSqlQuery c(MemoryDB());
    if (!c.exec(QStringLiteral("SELECT COUNT(*) FROM MDS_History")) || !c.next()) {
        FLastError = c.lastError().text();
        return std::nullopt;
    }
    return c.value(0).toInt();
}

// ---- mail ---------------------------------------------------------------------------------------------------

TMailSettings TDM_Reporter::MailSettingsFor(const TUserAccount& Account) const {
    TMailSettings s;
    s.Host = Account.SMTPServer.trimmed();
    s.Port = Account.Port();
    s.Security = TMailSender::SecurityFor(Account.Authentication, s.Port, FOptions.Mail.StartTlsPorts);
    s.Authenticate = Account.Authentication != 0;
    s.User = Account.MailAccount;
    s.StoredPassword = Account.MailPassword;
    s.SiteKey = FSiteKey;
    s.LoginMechanism = s.Security == TMailSecurity::StartTls;
    s.CAFile = FOptions.Mail.CAFile;
    s.AllowPlainLogin = FOptions.Mail.AllowPlainLogin;
    const int timeout = s.Security == TMailSecurity::StartTls ? 10000 : 3000;
    s.ConnectTimeoutMs = timeout;
    s.ReadTimeoutMs = timeout;
    s.HeloName = QStringLiteral("KRO");
    return s;
}

bool TDM_Reporter::SendReportMail(const TUserAccount* Account, const QString& Subject, const QString& AttachmentPath,
                                  const QString& Body) {
    const QString path = AttachmentPath.trimmed();
    return SendReportMail(Account, Subject, path.isEmpty() ? QStringList() : QStringList{path}, Body);
}

bool TDM_Reporter::SendReportMail(const TUserAccount* Account, const QString& Subject, const QStringList& Attachments,
                                  const QString& Body) {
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
        a.ContentType = path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? QByteArray("application/pdf")
                                                                                  : QByteArray("text/csv");
        m.Attachments << a;
    }
    const TMailResult r = TMailSender().Send(s, m);
    if (r.Ok) {
        return true;
    }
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
    return SendReportMail(FUsers->FindByUserIdx(UserIdx), Subject, AttachmentPath, Body);
}

} // namespace kro::reporter
