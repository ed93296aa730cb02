/*
 * Carries data between the database and the server's live objects. The loaders read settings,
 * SNMPv3 profiles, accounts, devices, permit rules and scheduled tasks into the server; the
 * writers put changed account and device rows back. Statements mostly run through Open, whose
 * ELoadError is caught and logged at the edge of the calling method, while the batch writers
 * return a plain false. BindAccount routes the notices of accounts back here, and device and
 * schedule commands take turns under FCommandLock. Profiles and accounts must be loaded before
 * devices, and devices before rule targets, because rows refer to them by number. Host data is
 * passed on to FHostData.
 */
#include "server/DM_Main.h"

#include "server/U_ScheduleManager.h"

#include "server/DM_HostData.h"

#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_MDSRuleManager.h"
#include "server/U_SNMPObserverSvr.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserManager.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Password.h"
#include "common/CU_Secret.h"
#include "common/CU_ServerKey.h"
#include "common/CU_Str.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMPv3.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/SqlDialect.h"

#include <QDate>
#include <QSqlField>
#include <QtEndian>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kro {

namespace {

// Limits in characters, applied with left(): a longer text loses its end and raises no error. They
// cut values on their way from rows or options into the server's records, not values on their way
// into the table, which go through KroSchema::FitText.
constexpr int kAccountTextMax = 255;
constexpr int kDeviceTextMax = 64;
constexpr int kSiteTextMax = 49;
constexpr int kFTPTextMax = 50;
constexpr int kProfileTextMax = 59;
// The highest port, 65535, has five digits, and a full IPv6 text has 8 groups of 4 digits and 7
// colons, 39 characters, so neither limit cuts a well-formed value.
constexpr int kRulePortChars = 5;
constexpr int kRuleIPChars = 39;
constexpr std::uint8_t kBackboneCycle = 10;
constexpr int kObserverCycle = 30;
// LoadDeviceRow sets both limits on the devices it loads; they do not come from the row, so
// loading a device again puts these values back.
constexpr int kTempLow = -20;
constexpr int kTempHigh = 65;

// A failed statement inside a loader: caught by the loader's guard and logged with the statement's error.
class ELoadError : public std::runtime_error {
public:
    explicit ELoadError(const QString& Text) : std::runtime_error(Text.toStdString()) {}
};

// fromStdString reads the bytes as UTF-8, which is what toStdString wrote in ELoadError, so a
// database message in another script comes through unharmed.
QString MessageOf(const std::exception& E) {
    return QString::fromStdString(E.what());
}

// A column of a row by name, in any case (PostgreSQL hands names back in lower case).
QVariant Col(const QSqlRecord& Row, const char* Name) {
    // A name that the row lacks gives an invalid QVariant, which the helpers below turn into an
    // empty text or 0. A misspelt column therefore raises no error. Where a join yields the same
    // name twice, the first one is found.
    const int i = Row.indexOf(QLatin1String(Name));
    return i >= 0 ? Row.value(i) : QVariant();
}
// Max counts characters of the QString, not bytes of a target field; the default of -1 leaves the
// text whole, which stored secrets need, since a cut one could no longer be opened.
QString Text(const QSqlRecord& Row, const char* Name, int Max = -1) {
    const QString t = Col(Row, Name).toString();
    return Max >= 0 ? t.left(Max) : t;
}
// A text of a switch's registration cut to its column of the Device table: the record's fields are longer than
// the name and model columns.
QString DeviceText(const char* Column, const QString& Text) {
    return KroSchema::FitText(QStringLiteral("Device"), QLatin1String(Column), Text);
}
// The model name of a switch's Device row: the model table's name of its model code, whatever name the switch
// sent, so that the row's name and Model_No agree and the consoles find the name among the models they offer.
QString DeviceModelName(int ModelCode) {
    return DeviceText("ModelName", ModelDisplayName(ModelCode));
}
// NULL, a missing column and a text that is no number all give 0. Where NULL has to stay apart
// from 0, as for PWChangeDate, the callers test the QVariant of Col first.
int Int(const QSqlRecord& Row, const char* Name) {
    return Col(Row, Name).toInt();
}
qint64 Int64(const QSqlRecord& Row, const char* Name) {
    return Col(Row, Name).toLongLong();
}

// Prepares, binds and executes in that order; BindValues runs in between because the placeholders
// exist only once the statement is prepared. A failed step throws ELoadError, so a caller needs a
// guard around it. After a SELECT the query stands before its first row, and the caller moves on
// with Next.
void Open(TKroQuery& Query, const QString& Sql, const std::function<void(TKroQuery&)>& BindValues = {}) {
    if (!Query.Prepare(Sql)) {
        throw ELoadError(Query.LastError());
    }
    if (BindValues) {
        BindValues(Query);
    }
    if (!Query.Exec()) {
        throw ELoadError(Query.LastError());
    }
}

// Sets Columns of the Device rows that Rows name (device identifier, the columns' values in order) in one
// statement. On PostgreSQL each column's values travel as one array parameter, unnested into rows: the statement
// has one text for any number of rows and stays prepared, and the server reads a few parameters instead of one
// per value. On SQLite, which has no arrays, UPDATE ... FROM (VALUES ...) with one parameter per value; a
// statement covers at most kRowsPerUpdate rows, and a count in between is rounded up to a power of two by
// repeating the last row (its same values again), so that a few statement texts serve every batch.
constexpr std::size_t kRowsPerUpdate = 256;

// An identifier should appear once in Rows: with two entries the join finds two source rows for
// one device, and PostgreSQL applies one of them without promising which. Nothing is logged here;
// the caller gets false and decides.
bool UpdateDeviceRowsFromArrays(TKroDatabase& Database, const QString& Purpose, const QStringList& Columns,
                                const std::vector<std::pair<std::int64_t, QVariantList>>& Rows) {
    // For Columns {LocalIP} the text becomes UPDATE Device SET LocalIP=v.c0 FROM unnest(CAST(:pK
    // AS BIGINT[]), CAST(:pV0 AS VARCHAR[])) AS v(k, c0) WHERE Device.Device_ID=v.k. The column
    // names go into the text itself, so they must be fixed names from the code and not input.
    QStringList sets;
    QStringList arrays{QStringLiteral("CAST(:pK AS BIGINT[])")};
    QStringList names{QStringLiteral("k")};
    for (int c = 0; c < Columns.size(); ++c) {
        sets << QStringLiteral("%1=v.c%2").arg(Columns[c]).arg(c);
        arrays << QStringLiteral("CAST(:pV%1 AS VARCHAR[])").arg(c);
        names << QStringLiteral("c%1").arg(c);
    }
    // Turns the rows on their side: values[0] collects the identifiers and values[c + 1] the cells
    // of column c, so one row is found at the same position of all arrays.
    std::vector<QVariantList> values(static_cast<std::size_t>(Columns.size()) + 1);
    for (QVariantList& column : values) {
        column.reserve(static_cast<qsizetype>(Rows.size()));
    }
    for (const auto& [id, cells] : Rows) {
        values[0] << static_cast<qint64>(id);
        for (int c = 0; c < Columns.size(); ++c) {
            // value(c) gives an invalid QVariant for a row with too few cells instead of leaving
            // the place out. Skipping it would shorten this array and pair the values after it
            // with the wrong devices.
            values[static_cast<std::size_t>(c) + 1] << cells.value(c);
        }
    }
    TKroQuery q = TKroQuery::Cached(Database, Purpose);
    if (!q.Prepare(QStringLiteral("UPDATE Device SET %1 FROM unnest(%2) AS v(%3) WHERE Device.Device_ID=v.k")
                       .arg(sets.join(QStringLiteral(", ")), arrays.join(QStringLiteral(", ")),
                            names.join(QStringLiteral(", "))))) {
        return false;
    }
    for (std::size_t c = 0; c < values.size(); ++c) {
        // Binding goes by position, so the order has to be that of the placeholders above: the key
        // array first, then the columns as they stand in Columns.
        q.BindAt(static_cast<int>(c), PostgresArrayText(values[c]));
    }
    return q.Exec();
}

// Returns false at the first statement that fails. On SQLite the batches before it have already
// run, and no transaction is opened here, so a caller that needs all or nothing must open one.
// Running the same list again does no harm, since it sets the same values. With no rows the SQLite
// way sends nothing and returns true.
bool UpdateDeviceRows(TKroDatabase& Database, const QString& Purpose, const QStringList& Columns,
                      const std::vector<std::pair<std::int64_t, QVariantList>>& Rows) {
    if (Database.Engine() == TDbEngine::Postgres) {
        return UpdateDeviceRowsFromArrays(Database, Purpose, Columns, Rows);
    }
    QStringList sets;
    for (int c = 0; c < Columns.size(); ++c) {
        // SQLite names the columns of a VALUES list column1, column2 and so on. column1 is the
        // identifier, so the first entry of Columns is column2, hence c + 2.
        sets << QStringLiteral("%1=v.column%2").arg(Columns[c]).arg(c + 2);
    }
    for (std::size_t from = 0; from < Rows.size(); from += kRowsPerUpdate) {
        const std::size_t count = std::min(kRowsPerUpdate, Rows.size() - from);
        // 300 rows make two batches: 256 rows in 256 slots, then the remaining 44 in 64 slots, so
        // that the second text is shared with other batches of 33 to 64 rows.
        const std::size_t slots = RowSlotsFor(count);
        QStringList values;
        for (std::size_t r = 0; r < slots; ++r) {
            QStringList cells{QStringLiteral("CAST(:pK%1 AS BIGINT)").arg(r)};
            for (int c = 0; c < Columns.size(); ++c) {
                cells << QStringLiteral("CAST(:pV%1_%2 AS VARCHAR)").arg(r).arg(c);
            }
            values << QLatin1Char('(') + cells.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        TKroQuery q = TKroQuery::Cached(Database, Purpose);
        if (!q.Prepare(QStringLiteral("UPDATE Device SET %1 FROM (VALUES %2) AS v WHERE Device.Device_ID=v.column1")
                           .arg(sets.join(QStringLiteral(", ")), values.join(QStringLiteral(", "))))) {
            return false;
        }
        int at = 0;
        for (std::size_t r = 0; r < slots; ++r) {
            // Slots past the batch's end take its last row again. With 44 rows in 64 slots, slots
            // 43 to 63 all read Rows[from + 43]; the device then matches several equal source
            // rows, and whichever is applied gives the same result.
            const auto& [id, cells] = Rows[from + std::min(r, count - 1)];
            q.BindAt(at++, static_cast<qint64>(id));
            for (int c = 0; c < Columns.size(); ++c) {
                q.BindAt(at++, cells.value(c));
            }
        }
        if (!q.Exec()) {
            return false;
        }
    }
    return true;
}

QString IPTextOfState(const TDeviceStateRec& State) {
    return IPAddrToStr(IPv6Bytes(State.IPAddress, 16));
}

// The interface indexes Base + First .. Base + Last joined by ","; empty when Last < First.
QString IndexRange(int Base, int First, int Last) {
    // Both ends are included: Base 1000000, First 1 and Last 3 give "1000001,1000002,1000003".
    QStringList parts;
    for (int i = First; i <= Last; ++i) {
        parts << QString::number(Base + i);
    }
    return parts.join(QLatin1Char(','));
}

// Reads 8 bytes from the record, while VersionOfBytes writes sizeof(TVersionRec) bytes from an
// array of 8. Together they need the record to be exactly 8 bytes and plainly copyable; a field
// added to it would break one of the two copies.
std::array<std::uint8_t, 8> VersionBytes(const TVersionRec& Version) {
    std::array<std::uint8_t, 8> bytes{};
    std::memcpy(bytes.data(), &Version, bytes.size());
    return bytes;
}

TVersionRec VersionOfBytes(const std::array<std::uint8_t, 8>& Bytes) {
    TVersionRec v{};
    std::memcpy(&v, Bytes.data(), sizeof(v));
    return v;
}

} // namespace

// Takes the three values out of the device at one point, so that SaveDeviceVersion and
// SaveDeviceVersions can store them later with nothing but an identifier. The software version is
// turned into text here, the form that LoadDeviceRow reads back with StrToVersion.
TDeviceVersionRow VersionRowOf(const TKRO_Device& Device) {
    return {Device.GetHWVersion(), VersionToStr(VersionOfBytes(Device.GetSWVersion()), QStringLiteral("%d.%d.%d")),
            Device.GetSerialNo()};
}

// ---- schedule task record -----------------------------------------------------------------------------------

QByteArray MakeScheduleTaskRecord(const TScheduleTaskValues& Values) {
    // The braces zero the whole task first, so a field that is not set below goes into the record
    // as zero and not as leftover memory.
    TScheduleTask task{};
    task.ID = Values.ID;
    task.TaskType = Values.TaskType;
    task.SetName(Values.Name.left(kScheduleNameMax));
    // A ScheduleType of 3 is written as 4 and other values pass unchanged, so the record made from
    // a row may differ from the table's own number. Compare records with records, not with rows.
    task.ScheduleType = Values.ScheduleType == 3 ? 4 : Values.ScheduleType;
    task.DayOfWeek = Values.DayOfWeek;
    task.RunTime = Values.RunTime;
    task.Manager01 = Values.Manager01;
    task.Manager02 = Values.Manager02;
    return task.ToBytes();
}

std::int32_t ScheduleTaskID(QByteArrayView Record) {
    // The task's ID is the first four bytes of the record, low byte first. A shorter record gives
    // 0 instead of a read past its end.
    return Record.size() >= 4 ? qFromLittleEndian<std::int32_t>(Record.data()) : 0;
}

// A record that FromBytes does not accept is dropped without a word, here and in UpdateTask; a
// caller that wants an error has to check the record first, as OnScheduleMgmtCommand does with its
// length.
void TScheduleManagerTarget::AddTask(const QByteArray& Record) {
    if (const auto task = TScheduleTask::FromBytes(Record)) {
        FManager.AddTask(*task);
    }
}

void TScheduleManagerTarget::UpdateTask(const QByteArray& Record) {
    if (const auto task = TScheduleTask::FromBytes(Record)) {
        FManager.UpdateTask(*task);
    }
}

void TScheduleManagerTarget::DeleteTask(std::int32_t TaskID) {
    FManager.DeleteTask(TaskID);
}

void TScheduleManagerTarget::SetActive(bool Value) {
    FManager.SetActive(Value);
}

// ---- construction and small parts ---------------------------------------------------------------------------

struct TDM_KRO::DeviceRecords {
    // Device stays null when the server has no device for the slot; State and the managers then
    // come from the shared blocks. The managers are account keys, with -1 for none, which is also
    // what Account takes as no operator.
    int Slot = -1;
    std::int32_t ID = 0;
    TKRO_Device* Device = nullptr;
    TDeviceStateRec State{};
    std::int32_t Manager1 = -1;
    std::int32_t Manager2 = -1;
};

TDM_KRO::TDM_KRO(TDM_KROParts Parts) : FParts(std::move(Parts)) {
    // Checked before anything else because the constructor itself already uses Server below, and
    // TDM_HostData requires both as well. The other parts may be null, and the methods test them
    // where they use them.
    if (FParts.Database == nullptr || FParts.Server == nullptr) {
        throw std::invalid_argument("TDM_KRO needs a database and a server");
    }
    THostDataParts host;
    host.Database = FParts.Database;
    host.Server = FParts.Server;
    host.Hosts = FParts.Hosts;
    host.Users = FParts.Users;
    host.IDs = FParts.IDs;
    host.Options = FParts.Options;
    host.Clock = FParts.Clock;
    host.Log = FParts.Log;
    FHostData = std::make_unique<TDM_HostData>(std::move(host));
    // The callback holds a bare this, so the module must not move, and the destructor has to take
    // the callback out again while the server still exists.
    FParts.Server->RuleManager().SetOnReloadGroup([this](std::int32_t GroupID) { OnReloadRuleGroup(GroupID); });
}

// The rule manager's thread must be idle by now (the server stops it first): a reload it already started
// would still reach this module.
TDM_KRO::~TDM_KRO() {
    FParts.Server->RuleManager().SetOnReloadGroup({});
}

QDateTime TDM_KRO::Now() const {
    return FParts.Clock ? FParts.Clock() : QDateTime::currentDateTime();
}

QString TDM_KRO::StartSection() const {
    // The loaders log under this one name, so the lines of a start stand together. The spelling is
    // part of the name: changing it in one place would split the lines into two sections.
    return QStringLiteral("StartSrvice ") + (FParts.Options != nullptr ? FParts.Options->GetStartTime() : QString());
}

// Three ways out in falling order: the callback given in the parts, the options' writer, the
// exception log. Error follows the same order, so a message is written even when neither a
// callback nor options were given.
void TDM_KRO::Section(const QString& Name, const QString& Text, const QString& Detail) const {
    if (FParts.Log.Section) {
        FParts.Log.Section(Name, Text, Detail);
    } else if (FParts.Options != nullptr) {
        FParts.Options->WriteLogText(Name, Text, Detail);
    } else {
        WriteExceptionLogText(Name, Text, Detail);
    }
}

void TDM_KRO::Error(const QString& Text, const QString& Detail) const {
    if (FParts.Log.Error) {
        FParts.Log.Error(Text, Detail);
    } else if (FParts.Options != nullptr) {
        FParts.Options->WriteError(Text, Detail);
    } else {
        WriteExceptionLog(LogError, Text, Detail);
    }
}

bool TDM_KRO::DebugOn() const {
    return FParts.Options != nullptr && FParts.Options->GetDebug();
}

// The callback gets the text whether or not debugging is on; only the options' writer depends on
// the switch. DebugOn is also what proves Options non-null before it is used.
void TDM_KRO::Debug(const QString& Text) const {
    if (FParts.Log.Debug) {
        FParts.Log.Debug(Text);
    } else if (DebugOn()) {
        FParts.Options->WriteDebugState(Text);
    }
}

// A text that is not in the encrypted form comes back as it stands, so rows stored in clear still
// load. An encrypted one that the key does not open throws, so callers need a guard, and how much
// is skipped depends on how close that guard sits.
QString TDM_KRO::OpenSecret(const QString& Stored) const {
    if (FParts.SiteKey == nullptr || !IsEncryptedSecret(Stored)) {
        return Stored;
    }
    const auto plain = FParts.SiteKey->Decrypt(Stored);
    if (!plain) {
        throw ELoadError(QStringLiteral("a stored secret does not open with the site key"));
    }
    return *plain;
}

// The counterpart of OpenSecret: with a site key the text is encrypted for the table, without one
// it is stored as it is, and OpenSecret hands either form back in clear. Use it on clear text
// only, since it does not look whether the text was sealed before.
QString TDM_KRO::SealSecret(const QString& Plain) const {
    return FParts.SiteKey != nullptr ? FParts.SiteKey->Encrypt(Plain) : Plain;
}

std::shared_ptr<TUserAccount> TDM_KRO::Account(std::int32_t UserIdx) const {
    // -1 in a row means no operator. Without this test the cast would turn it into 4294967295 and
    // look for an account of that key.
    if (FParts.Users == nullptr || UserIdx < 0) {
        return nullptr;
    }
    return FParts.Users->FindByKey(static_cast<std::uint32_t>(UserIdx));
}

// Finds the slot from the record's address alone and gathers a consistent copy of what the row
// writers need. An empty result means that the pointer is null or is not the start of a slot, and
// the writers treat that as an error.
std::optional<TDM_KRO::DeviceRecords> TDM_KRO::RecordsOf(TDeviceDataRec* DataRecord) const {
    if (DataRecord == nullptr) {
        return std::nullopt;
    }
    const TDeviceBlocks& blocks = FParts.Server->Blocks();
    const TDeviceDataRec* first = blocks.Data(0);
    const auto address = reinterpret_cast<std::uintptr_t>(DataRecord);
    const auto base = reinterpret_cast<std::uintptr_t>(first);
    // Compared as integers, because ordering pointers into different arrays is not defined in C++.
    // With records of size S, base + 3 * S is slot 3; base + 3 * S + 4 fails the remainder test,
    // and an address at or past SlotCount() * S from the base fails the last one.
    if (first == nullptr || address < base || (address - base) % sizeof(TDeviceDataRec) != 0 ||
        (address - base) / sizeof(TDeviceDataRec) >= static_cast<std::size_t>(blocks.SlotCount())) {
        return std::nullopt;
    }
    DeviceRecords r;
    r.Slot = static_cast<int>((address - base) / sizeof(TDeviceDataRec));
    r.ID = DeviceIDOfSlot(r.Slot);
    r.Device = FParts.Server->ID_Of(r.ID);
    // The device's copies where there is a device: its records are written under its lock.
    if (r.Device != nullptr) {
        r.State = r.Device->GetDeviceState();
        const auto key = [](const std::shared_ptr<TUserAccount>& A) {
            return A != nullptr ? static_cast<std::int32_t>(A->Key()) : -1;
        };
        r.Manager1 = key(r.Device->GetManager1());
        r.Manager2 = key(r.Device->GetManager2());
    } else {
        // No device holds the slot, so the blocks are read directly. If there is no state record
        // either, State keeps its zeros.
        if (const TDeviceStateRec* state = blocks.State(r.Slot)) {
            r.State = *state;
        }
        r.Manager1 = DataRecord->Manager1ID;
        r.Manager2 = DataRecord->Manager2ID;
    }
    return r;
}

QString TDM_KRO::SiteName() const {
    std::lock_guard lock(FStateLock);
    return FSiteName;
}

void TDM_KRO::SetSiteName(const QString& Name) {
    std::lock_guard lock(FStateLock);
    FSiteName = Name;
}

QString TDM_KRO::TaskLogTable() const {
    std::lock_guard lock(FStateLock);
    return FTaskLogTable;
}

std::int32_t TDM_KRO::NextSortIndex() {
    // Increment and read are one atomic step, so two devices stored at the same time get different
    // numbers.
    return ++FSortIndex;
}

// Raises the counter to Value and never lowers it. Rows with 5, 9 and 7 leave it at 9, so the next
// new device gets 10. When another thread gets in first, compare_exchange_weak reloads current,
// and the loop ends as soon as the stored value is no longer below Value.
void TDM_KRO::NoteSortIndex(std::int32_t Value) {
    std::int32_t current = FSortIndex.load();
    while (Value > current && !FSortIndex.compare_exchange_weak(current, Value)) {
    }
}

void TDM_KRO::RaiseDeviceListChanged() const {
    if (FParts.DeviceListChanged) {
        FParts.DeviceListChanged();
    }
}

// ---- site, profiles, accounts -------------------------------------------------------------------------------

void TDM_KRO::LoadPhoneListSettings(TApp_Options& Options, const QSqlRecord& Row) const {
    Options.SetIPTServerType(Int(Row, "IPT_ServerType"));
    Options.SetIPTServerIP(Text(Row, "IPT_ServerIP"));
    Options.SetIPTUserID(Text(Row, "IPT_UserID"));
    // The updater is handed the password in clear on its input; one that does not open is left out.
    QString password;
    // A guard of its own, so that only the password is lost. Without it the exception would leave
    // Load_SiteName altogether, and the backup folder would not be handled.
    try {
        password = OpenSecret(Text(Row, "IPT_UserPW"));
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Load_SiteName"), QStringLiteral("phone-list password: ") + MessageOf(e));
    }
    Options.SetIPTUserPW(password);
}

void TDM_KRO::Load_SiteName() {
    try {
        TApp_Options* options = FParts.Options;
        QString backupPath;
        {
            // The block ends the reading query before the UPDATE further down is sent on the same
            // database.
            TKroQuery q(*FParts.Database, QStringLiteral("read the site settings"));
            Open(q, QStringLiteral("Select * FROM SiteInfo"));
            if (q.Next()) {
                const QSqlRecord row = q.Record();
                // The name from the table is taken only when the options carry no application tag;
                // with a tag, the name set through SetSiteName stays. FStateLock covers just this
                // assignment, because SiteName may be called from another thread.
                if (options == nullptr || !options->HasAppTag()) {
                    std::lock_guard lock(FStateLock);
                    FSiteName = Text(row, "SiteName");
                }
                backupPath = Text(row, "Backup_path");
                if (options != nullptr) {
                    options->SetDataOver(Int(row, "Data_over"));
                    options->SetDataKeepDays(Int(row, "Data_day"));
                    options->SetSizeCheck(Int(row, "KRO_Size_Check") == 1);
                    // The password stays in its stored form here; GetFTPServerInfo opens it for the upgrader.
                    options->SetFWServer(Text(row, "FTP_ServerIP", kSiteTextMax), Int(row, "FTP_ServerPort"),
                                         Text(row, "FTP_UserID", kSiteTextMax), Text(row, "FTP_UserPW"), 10);
                    LoadPhoneListSettings(*options, row);
                }
            }
        }
        if (options == nullptr) {
            return;
        }
        // The options receive the folder stored in the table and may hand back a text of their
        // own. Only then is the row written; an empty optional leaves the table as it is.
        const std::optional<QString> text = options->TakeSiteBackupFolder(backupPath);
        if (!text) {
            return;
        }
        TKroQuery update(*FParts.Database, QStringLiteral("store the backup folder"));
        // There is no WHERE: SiteInfo is used as a table of one row, matching the read above,
        // which takes the first row and looks no further.
        Open(update, QStringLiteral("UPDATE SiteInfo\r\nSET Backup_path=:pBackup_path"),
             [&](TKroQuery& q) { q.Bind(QStringLiteral("pBackup_path"), *text); });
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Load_SiteName"), MessageOf(e));
    }
}

// Hands out the server's address and login without opening the password. It may therefore still be
// encrypted, and the receiver has to open it with SiteKey.
TFTPServerInfo TDM_KRO::GetFTPServerInfo() const {
    TFTPServerInfo info;
    if (FParts.Options == nullptr) {
        return info;
    }
    info.Address = FParts.Options->GetFWServerIP().left(kFTPTextMax);
    info.Port = FParts.Options->GetFWServerPort();
    info.User = FParts.Options->GetFWUserID().left(kFTPTextMax);
    info.Password = FParts.Options->GetFWUserPW();
    if (FParts.SiteKey != nullptr && IsEncryptedSecret(info.Password)) {
        // The key goes along only when the password is encrypted, and as a copy with shared
        // ownership, so the result stays usable after this module is gone.
        info.SiteKey = std::make_shared<const TSiteKey>(*FParts.SiteKey);
    }
    return info;
}

void TDM_KRO::Load_SNMP_UserProfileList() {
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("read the SNMPv3 profiles"));
        Open(q, QStringLiteral("SELECT * FROM SNMPUserProfile"));
        while (q.Next()) {
            // A guard for the single row: a profile whose secret does not open is logged and left
            // out, and the remaining ones still load.
            try {
                const QSqlRecord row = q.Record();
                TSNMPUserProfile profile{};
                profile.ProfileIDX = Int(row, "ProfileIDX");
                // The field's size is passed besides the character limit because a CP949 character
                // may take two bytes, so 59 characters can need more room than 59 bytes.
                WriteCp949Field(profile.UserName, sizeof(profile.UserName), Text(row, "UserName", kProfileTextMax));
                profile.AuthProtocol = static_cast<std::uint8_t>(Int(row, "AuthProtocol"));
                profile.EncrAlgorithm = static_cast<std::uint8_t>(Int(row, "EncrAlgorithm"));
                // Opened first and cut afterwards: cutting the stored form would damage the
                // encrypted text, so that it could not be opened.
                WriteCp949Field(profile.AuthPW, sizeof(profile.AuthPW),
                                OpenSecret(Text(row, "AuthPW")).left(kProfileTextMax));
                WriteCp949Field(profile.EncrPW, sizeof(profile.EncrPW),
                                OpenSecret(Text(row, "EncrPW")).left(kProfileTextMax));
                FParts.Server->AddSNMPUserProfile(profile);
            } catch (const std::exception& e) {
                Error(QStringLiteral("TDM_KRO.Load_SNMP_UserProfileList"), MessageOf(e));
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Load_SNMP_UserProfileList"), MessageOf(e));
    }
}

// Starts from the handlers given in the parts. The device and account notices are always replaced
// by this module's own; the next three are filled in only where the parts left them unset. Runs
// again whenever the account's row is read, which simply sets the handlers anew. They hold a bare
// this, so accounts must not raise notices once the module is gone.
void TDM_KRO::BindAccount(const std::shared_ptr<TUserAccount>& Account) {
    TAccountHandlers handlers = FParts.AccountHandlers;
    handlers.OnDeviceNotice = [this](std::int32_t Kind, std::int32_t ID, std::int32_t) { OnDeviceCommand(Kind, ID); };
    handlers.OnAccountNotice = [this](std::int32_t Kind, std::uint32_t Key) { MgmtCMD_UserInfoChanged(Kind, Key); };
    if (!handlers.NextID) {
        handlers.NextID = [this](std::int32_t Kind) { return FHostData->Next_ID(Kind); };
    }
    if (!handlers.OnLoginChanged) {
        handlers.OnLoginChanged = [this](bool LoggedIn, const std::shared_ptr<TUserAccount>& Changed) {
            FHostData->Save_UserLog(LoggedIn, Changed);
        };
    }
    if (!handlers.OnHostNotice) {
        handlers.OnHostNotice = [this](const std::shared_ptr<TUserAccount>&) { FHostData->MgmtCMD_IPMDataChanged(); };
    }
    Account->SetHandlers(handlers);
}

// Builds the complete settings from the row and hands them over in one call at the end. Anything
// that throws comes before that call, so a failed row leaves the account's settings as they were.
// Held says that the account was in memory already, which decides whether older values can stand
// in for those of an unsigned row.
void TDM_KRO::FillAccount(TUserAccount& Account, const QSqlRecord& Row, bool Held) {
    TAccountSettings s;
    s.UserID = Text(Row, "User_ID", kAccountTextMax);
    s.UserName = Text(Row, "UserName", kAccountTextMax);
    s.PowerLevel = Int(Row, "PowerLevel");
    s.PasswordHash = Text(Row, "PW");
    // An empty PW is left empty and not hashed; any other text without the argon2id prefix is
    // taken for a clear password.
    if (!s.PasswordHash.isEmpty() && !s.PasswordHash.startsWith(QLatin1String("$argon2id$"))) {
        // An older row with the password in the clear: only its hash is kept, in memory and in the table.
        const QString hash = HashPassword(s.PasswordHash);
        if (hash.isEmpty()) {
            throw ELoadError(QStringLiteral("cannot hash the password of operator %1").arg(Account.Key()));
        }
        TKroQuery update(*FParts.Database, QStringLiteral("store an operator's password hash"));
        Open(update, QStringLiteral("UPDATE Manager SET PW=:pPW WHERE UserIDX=:pUserIDX"), [&](TKroQuery& q) {
            q.Bind(QStringLiteral("pPW"), hash);
            q.Bind(QStringLiteral("pUserIDX"), static_cast<qint64>(Account.Key()));
        });
        s.PasswordHash = hash;
    }
    // The date belongs to the signed values, so a NULL must stay unset and not become 0.
    // SignAccount reads the column in the same way; the two have to agree, or a row signed there
    // would fail the check here.
    if (const QVariant changed = Col(Row, "PWChangeDate"); changed.isValid() && !changed.isNull()) {
        s.PWChangeDate = changed.toLongLong();
    }
    s.PWChangeTerm = Int(Row, "PWChangeTerm");
    if (FParts.ServerKey != nullptr) {
        // The signature covers the key, the ID, the level, the password hash, the change date and
        // the term. Phone, mail and alarm settings are outside it and can change without a new
        // signature. Without a server key no check is made and RowSigned keeps its initial value.
        s.RowSigned = FParts.ServerKey->VerifyAccount(
            {Account.Key(), s.UserID, s.PowerLevel, s.PasswordHash, s.PWChangeDate, s.PWChangeTerm},
            Text(Row, "AccountMAC"));
        // Taken before SetSettings replaces it, because both the fallback and the decision to log
        // need the previous RowSigned.
        const std::shared_ptr<const TAccountSettings> held = Account.SettingsSnapshot();
        if (!s.RowSigned && Held) {
            // What a login or a right reads stays as this server last read or wrote it: a row changed past the
            // server raises no level of a session that runs, and its logins are refused.
            s.UserID = held->UserID;
            s.PowerLevel = held->PowerLevel;
            s.PasswordHash = held->PasswordHash;
            s.PWChangeDate = held->PWChangeDate;
            s.PWChangeTerm = held->PWChangeTerm;
        }
        // Said once, not at every login that reads the row again.
        if (!s.RowSigned && (!Held || held->RowSigned)) {
            WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.Load_ManagerInfo"),
                              QStringLiteral("operator %1 (%2): the row's signature does not match or is older "
                                             "than the last one given; its logins are refused until an "
                                             "administrator saves the account")
                                  .arg(Account.Key())
                                  .arg(s.UserID));
        }
    }
    // From here on the row's values are taken whether it is signed or not, since the signature
    // does not cover them.
    s.PhoneNo = Text(Row, "PhoneNo", kAccountTextMax);
    s.MailFrom = Text(Row, "eMail_From", kAccountTextMax);
    s.MailTo = Text(Row, "eMail_To", kAccountTextMax);
    s.SMTPServer = Text(Row, "SMTPServer", kAccountTextMax);
    s.SMTPPort = Int(Row, "SMTPPort");
    s.MailAccount = Text(Row, "MailAccount", kAccountTextMax);
    s.MailPassword = Text(Row, "MailPassword"); // stored form; the mail sender opens it
    s.Authentication = Int(Row, "Authentication");
    // The column names are spelled like this in the table. A corrected spelling would count as a
    // missing column, read as 0 and switch the alarm off without an error.
    s.AttackAlarm = Int(Row, "AttackAlram") == 1;
    s.DeviceAlarm = Int(Row, "DeviceAlram") == 1;
    Account.SetSettings(s);
}

// Gives 0 both for no such operator and for a failed read. Callers that must tell them apart use
// LoadManagers or ReloadAccount.
int TDM_KRO::Load_ManagerInfo(std::int32_t UserIdx) {
    return LoadManagers(UserIdx).value_or(0);
}

// Reads one operator, or all of them when UserIdx is negative. Accounts already in memory are
// refilled in place, so sessions that hold the pointer see the new settings; unknown keys are
// added. An account whose row has disappeared is not removed here.
std::optional<int> TDM_KRO::LoadManagers(std::int32_t UserIdx) {
    int count = 0;
    try {
        if (FParts.Users == nullptr) {
            return 0;
        }
        TKroQuery q(*FParts.Database, QStringLiteral("read the operator accounts"));
        // Both tables have a UserIDX. The lookup by name finds the first one, that of Manager,
        // which is filled even for an operator who has no Manager2 row; the columns of Manager2
        // are then NULL and read as empty or 0.
        QString sql = QStringLiteral("SELECT Manager.*, Manager2.* FROM Manager\r\n"
                                     "LEFT join Manager2 ON Manager.UserIdx=Manager2.UserIDX ");
        if (UserIdx >= 0) {
            sql += QStringLiteral("\r\nWHERE Manager.UserIdx=:pUserIdx ");
        }
        Open(q, sql, [&](TKroQuery& query) {
            if (UserIdx >= 0) {
                query.Bind(QStringLiteral("pUserIdx"), UserIdx);
            }
        });
        // The rows are read out first: hashing an old clear password writes to the table, and on PostgreSQL a
        // statement sent while a result is still being read would cut that result short.
        std::vector<QSqlRecord> rows;
        while (q.Next()) {
            rows.push_back(q.Record());
        }
        q.Close();
        for (const QSqlRecord& row : rows) {
            const auto key = static_cast<std::uint32_t>(Int(row, "UserIDX"));
            std::shared_ptr<TUserAccount> account = FParts.Users->FindByKey(key);
            const bool held = account != nullptr;
            if (!held) {
                account = FParts.Users->Add(std::make_shared<TUserAccount>(
                    key, [this](std::int32_t Code, QByteArrayView Record) { OnScheduleMgmtCommand(Code, Record); }));
            }
            FillAccount(*account, row, held);
            BindAccount(account);
            ++count;
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Load_ManagerInfo"), MessageOf(e));
        // Accounts handled before the failure keep their new settings. The caller gets no partial
        // count, only the empty optional.
        return std::nullopt;
    }
    return count;
}

// Three outcomes: an empty optional means that the read failed, a null pointer that there is no
// such operator, anything else is the freshly read account. A login should not take the first for
// the second.
std::optional<std::shared_ptr<TUserAccount>> TDM_KRO::ReloadAccount(std::uint32_t Key) {
    // A key above INT32_MAX would turn negative in the cast below, and LoadManagers would then
    // read all operators instead of one.
    if (FParts.Users == nullptr || Key > static_cast<std::uint32_t>(INT32_MAX)) {
        return std::shared_ptr<TUserAccount>();
    }
    const std::optional<int> read = LoadManagers(static_cast<std::int32_t>(Key));
    if (!read) {
        return std::nullopt;
    }
    return *read == 0 ? std::shared_ptr<TUserAccount>() : FParts.Users->FindByKey(Key);
}

// Signs before it writes, since the signature has to go into the same UPDATE as the hash. If a
// step after the signing fails, the row still carries its old signature, so the new one is
// withdrawn in the guard. False means that the password was not stored, and the reason is in the
// log.
bool TDM_KRO::StorePassword(const std::shared_ptr<TUserAccount>& Account, const QString& Hash, bool ByAdministrator) {
    QString mac;
    std::optional<TAccountLedger::Entry> before;
    try {
        const std::shared_ptr<const TAccountSettings> s = Account->SettingsSnapshot();
        // A row that was not signed cannot sign itself: its level or ID may be what someone wrote past the server.
        const bool sign = FParts.ServerKey != nullptr && (s->RowSigned || ByAdministrator);
        const qint64 today = DateToDayNumber(QDate::currentDate());
        if (sign) {
            // Read before SignAccount gives a new signature, because this is the entry that
            // WithdrawSignature needs to go back to.
            before = FParts.ServerKey->LastSignature(Account->Key());
            QString error;
            // Signs the new hash and today's date together with the ID, level and term held in
            // memory. Hash and date must be the very values bound below, otherwise the next read
            // of the row finds the signature wrong.
            const std::optional<QString> made = FParts.ServerKey->SignAccount(
                {Account->Key(), s->UserID, s->PowerLevel, Hash, today, s->PWChangeTerm}, error);
            if (!made) {
                throw ELoadError(error);
            }
            mac = *made;
        }
        TKroQuery q(*FParts.Database, QStringLiteral("store an operator's password"));
        Open(q,
             sign ? QStringLiteral("UPDATE Manager SET PW=:pPW, PWChangeDate=:pDate, AccountMAC=:pMac "
                                   "WHERE UserIDX=:pUserIDX")
                  : QStringLiteral("UPDATE Manager SET PW=:pPW, PWChangeDate=:pDate WHERE UserIDX=:pUserIDX"),
             [&](TKroQuery& u) {
                 u.Bind(QStringLiteral("pPW"), Hash);
                 u.Bind(QStringLiteral("pDate"), today);
                 if (sign) {
                     u.Bind(QStringLiteral("pMac"), mac);
                 }
                 u.Bind(QStringLiteral("pUserIDX"), static_cast<qint64>(Account->Key()));
             });
        // The row was unsigned until now and an administrator vouched for it. Reading it again
        // lets the account in memory learn that its signature holds; a row that was already signed
        // does not need this.
        if (sign && !s->RowSigned) {
            Load_ManagerInfo(static_cast<std::int32_t>(Account->Key()));
        }
        return true;
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.StorePassword"), MessageOf(e));
        WithdrawSignature(Account->Key(), mac, before);
        return false;
    }
}

void TDM_KRO::WithdrawSignature(std::uint32_t Key, const QString& Mac,
                                const std::optional<TAccountLedger::Entry>& Before) {
    // An empty Mac means that the caller failed before anything was signed, so there is nothing to
    // take back. Callers can therefore call this from their guard without knowing how far they
    // got.
    if (Mac.isEmpty() || FParts.ServerKey == nullptr) {
        return;
    }
    // The row as it stands keeps the signature it carries, at once and after a restart.
    QString error;
    if (!FParts.ServerKey->WithdrawSignature(Key, Mac, Before, error)) {
        Error(QStringLiteral("TDM_KRO.WithdrawSignature"), error);
    }
}

// Signs the row as the table holds it now, whatever wrote it, so a caller must be entitled to
// vouch for its contents. True also covers the cases with nothing to do; false means that the row
// is not signed.
bool TDM_KRO::SignAccount(std::uint32_t Key) {
    // One test for two cases: without a server key signing is not in use and the result is true,
    // while with one a key above INT32_MAX gives false.
    if (FParts.ServerKey == nullptr || Key > static_cast<std::uint32_t>(INT32_MAX)) {
        return FParts.ServerKey == nullptr;
    }
    QString signature;
    std::optional<TAccountLedger::Entry> before;
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("read an operator's row"));
        Open(q,
             QStringLiteral("SELECT User_ID, PowerLevel, PW, PWChangeDate, PWChangeTerm FROM Manager "
                            "WHERE UserIDX=:pUserIDX"),
             [&](TKroQuery& r) { r.Bind(QStringLiteral("pUserIDX"), static_cast<qint64>(Key)); });
        if (!q.Next()) {
            return true; // nothing to sign: the re-read finds no account either
        }
        const QSqlRecord row = q.Record();
        q.Close();
        TAccountRow account{Key,
                            Text(row, "User_ID", kAccountTextMax),
                            Int(row, "PowerLevel"),
                            Text(row, "PW"),
                            std::nullopt,
                            Int(row, "PWChangeTerm")};
        if (const QVariant changed = Col(row, "PWChangeDate"); changed.isValid() && !changed.isNull()) {
            account.PWChangeDate = changed.toLongLong();
        }
        QString error;
        before = FParts.ServerKey->LastSignature(Key);
        const std::optional<QString> mac = FParts.ServerKey->SignAccount(account, error);
        if (!mac) {
            throw ELoadError(error);
        }
        // Set only once a signature was really given. If the UPDATE below fails, the guard
        // withdraws exactly this one; after an earlier failure it is empty and nothing is
        // withdrawn.
        signature = *mac;
        TKroQuery u(*FParts.Database, QStringLiteral("sign an operator's row"));
        Open(u, QStringLiteral("UPDATE Manager SET AccountMAC=:pMac WHERE UserIDX=:pUserIDX"), [&](TKroQuery& w) {
            w.Bind(QStringLiteral("pMac"), *mac);
            w.Bind(QStringLiteral("pUserIDX"), static_cast<qint64>(Key));
        });
        return true;
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.SignAccount"), MessageOf(e));
        WithdrawSignature(Key, signature, before);
        return false;
    }
}

namespace {

constexpr int kUserIDMax = 20; // Manager.User_ID
// Levels are 0 and 1. SaveAccount counts any level above 0 as an administrator, so a higher
// maximum would not change that count.
constexpr int kMaxPowerLevel = 1;
constexpr int kMaxPWChangeTerm = 36500;

} // namespace

// Checks run from cheap to costly: the request's ranges and lengths, the sender's right, and then,
// inside a transaction, what depends on the stored rows. A return before Commit leaves the
// transaction uncommitted, and on those paths nothing has been signed yet. A failure after the
// signing goes through the guard, which withdraws the signature. Only after Commit is the account
// in memory read again.
std::int32_t TDM_KRO::SaveAccount(const TAccountRequest& Request, const TUserAccount& Sender, bool ByAdministrator) {
    const bool adding = Request.Kind == arkAdd;
    const QString userID = Request.UserID.trimmed();
    // An empty password is refused only for a new operator. An edit does not change the password,
    // so what such a request carries in that field is not looked at.
    if (Request.Key > static_cast<std::uint32_t>(INT32_MAX) || userID.isEmpty() || userID.size() > kUserIDMax ||
        Request.PowerLevel < 0 || Request.PowerLevel > kMaxPowerLevel || Request.PWChangeTerm < 0 ||
        Request.PWChangeTerm > kMaxPWChangeTerm || Request.PWChangeDate < 0 || (adding && Request.Password.isEmpty())) {
        return arrInvalid;
    }
    // A text longer than its column is refused, not cut: the operator would be told "Saved." of what was not.
    const auto fit = [](const char* Column, const QString& Value) {
        // Trims and cuts to the column's length. A text that comes back different from its trimmed
        // self was too long: for a column of 50 characters, 51 letters are refused, while 50
        // letters with blanks around them pass.
        return KroSchema::FitText(QStringLiteral("Manager"), QString::fromLatin1(Column), Value.trimmed());
    };
    const std::pair<const char*, const QString*> texts[] = {{"UserName", &Request.UserName},
                                                            {"PhoneNo", &Request.PhoneNo},
                                                            {"EMail", &Request.EMail},
                                                            {"Descript", &Request.Descript}};
    for (const auto& [column, value] : texts) {
        if (fit(column, *value) != value->trimmed()) {
            return arrInvalid;
        }
    }
    // Without administrator rights an operator may change only his own entry, and may not add one.
    if (!ByAdministrator && (adding || Sender.Key() != Request.Key)) {
        return arrNotAllowed;
    }
    const qint64 key = Request.Key;
    QString mac;
    std::optional<TAccountLedger::Entry> before;
    try {
        // Hashed before the transaction: the hash takes a while and holds nothing.
        QString hash;
        if (adding) {
            hash = HashPassword(Request.Password);
            if (hash.isEmpty()) {
                throw ELoadError(QStringLiteral("the password could not be hashed"));
            }
        }
        TKroTransaction tx(*FParts.Database);
        if (!tx.Active()) {
            throw ELoadError(tx.LastError());
        }
        // The write lock first: on SQLite a transaction that has read cannot write once another connection wrote
        // in the meantime (a login row, say); on PostgreSQL it holds the row against a second console's edit.
        TKroQuery lock(*FParts.Database, QStringLiteral("lock an operator's row"));
        Open(lock, QStringLiteral("UPDATE Manager SET UserIDX=UserIDX WHERE UserIDX=:pUserIDX"),
             [&](TKroQuery& q) { q.Bind(QStringLiteral("pUserIDX"), key); });
        lock.Close();
        TKroQuery stored(*FParts.Database, QStringLiteral("read an operator's row"));
        Open(stored,
             QStringLiteral("SELECT User_ID, PowerLevel, PW, PWChangeDate, PWChangeTerm FROM Manager "
                            "WHERE UserIDX=:pUserIDX"),
             [&](TKroQuery& q) { q.Bind(QStringLiteral("pUserIDX"), key); });
        const bool exists = stored.Next();
        const QSqlRecord row = exists ? stored.Record() : QSqlRecord();
        stored.Close();
        // Equal flags are the two contradictions: an add whose key already has a row, and an edit
        // whose key has none. Both are settled under the lock taken above, so for an existing row
        // the answer still holds at the write.
        if (adding == exists) {
            return adding ? arrTaken : arrNoOperator;
        }
        TKroQuery taken(*FParts.Database, QStringLiteral("look for an operator's ID"));
        // IDKey holds the ID in upper case, so "Admin" and "ADMIN" count as the same one. The
        // operator's own row is left out, or an edit that keeps the ID would be told that it is
        // taken.
        Open(taken, QStringLiteral("SELECT UserIDX FROM Manager WHERE IDKey=:pIDKey AND UserIDX<>:pUserIDX"),
             [&](TKroQuery& q) {
                 q.Bind(QStringLiteral("pIDKey"), userID.toUpper());
                 q.Bind(QStringLiteral("pUserIDX"), key);
             });
        if (taken.Next()) {
            return arrTaken;
        }
        taken.Close();
        if (!adding) {
            // The stored hash is carried along only because the signature covers it; neither
            // UPDATE below writes PW.
            hash = Text(row, "PW");
            const int level = Int(row, "PowerLevel");
            // What a login or a right reads stays as stored unless an administrator changes it.
            if (!ByAdministrator && (level != Request.PowerLevel || Int(row, "PWChangeTerm") != Request.PWChangeTerm ||
                                     Col(row, "PWChangeDate").toLongLong() != Request.PWChangeDate ||
                                     Text(row, "User_ID", kAccountTextMax) != userID)) {
                return arrNotAllowed;
            }
            // Only a step from administrator down to level 0 needs the count. This operator's row
            // is still unchanged and is counted too, so a result of 1 means that he is the last
            // one.
            if (level > 0 && Request.PowerLevel == 0) {
                TKroQuery admins(*FParts.Database, QStringLiteral("count the administrators"));
                Open(admins, QStringLiteral("SELECT COUNT(*) FROM Manager WHERE PowerLevel>0"));
                if (admins.Next() && admins.Value(0).toLongLong() <= 1) {
                    return arrLastAdmin;
                }
            }
        }
        // An administrator vouches for the row; an operator's own entry keeps its signature, which covers none of
        // the fields he may change.
        const bool sign = ByAdministrator && FParts.ServerKey != nullptr;
        if (sign) {
            before = FParts.ServerKey->LastSignature(Request.Key);
            QString error;
            // Signs the same values that are bound below. If the trimmed ID, the level, the date
            // or the term were written differently from what is signed here, the reload at the end
            // would already treat the row as unsigned.
            const std::optional<QString> made = FParts.ServerKey->SignAccount(
                {Request.Key, userID, Request.PowerLevel, hash, Request.PWChangeDate, Request.PWChangeTerm}, error);
            if (!made) {
                throw ELoadError(error);
            }
            mac = *made;
        }
        // Shared by both forms of the UPDATE. PW is left out on purpose of the list: an edit
        // through this path keeps the stored password.
        const QString fields = QStringLiteral("User_ID=:pUser_ID, IDKey=:pIDKey, UserName=:pUserName, "
                                              "PhoneNo=:pPhoneNo, EMail=:pEMail, Descript=:pDescript, "
                                              "PowerLevel=:pPowerLevel, PWChangeDate=:pPWChangeDate, "
                                              "PWChangeTerm=:pPWChangeTerm");
        QString sql;
        if (adding) {
            sql = QStringLiteral("INSERT INTO Manager (UserIDX, PW, AccountMAC, User_ID, IDKey, UserName, PhoneNo, "
                                 "EMail, Descript, PowerLevel, PWChangeDate, PWChangeTerm) VALUES (:pUserIDX, :pPW, "
                                 ":pMac, :pUser_ID, :pIDKey, :pUserName, :pPhoneNo, :pEMail, :pDescript, "
                                 ":pPowerLevel, :pPWChangeDate, :pPWChangeTerm)");
        } else if (sign) {
            sql = QStringLiteral("UPDATE Manager SET %1, AccountMAC=:pMac WHERE UserIDX=:pUserIDX").arg(fields);
        } else {
            sql = QStringLiteral("UPDATE Manager SET %1 WHERE UserIDX=:pUserIDX").arg(fields);
        }
        TKroQuery write(*FParts.Database, QStringLiteral("write an operator's row"));
        // The conditions follow the three texts above: pPW occurs only in the INSERT, pMac in the
        // INSERT and in the signed UPDATE. A column added to one text needs its binding under the
        // same condition.
        Open(write, sql, [&](TKroQuery& q) {
            q.Bind(QStringLiteral("pUserIDX"), key);
            if (adding) {
                q.Bind(QStringLiteral("pPW"), hash);
            }
            if (adding || sign) {
                q.Bind(QStringLiteral("pMac"), mac);
            }
            q.Bind(QStringLiteral("pUser_ID"), userID);
            q.Bind(QStringLiteral("pIDKey"), userID.toUpper());
            q.Bind(QStringLiteral("pUserName"), fit("UserName", Request.UserName));
            q.Bind(QStringLiteral("pPhoneNo"), fit("PhoneNo", Request.PhoneNo));
            q.Bind(QStringLiteral("pEMail"), fit("EMail", Request.EMail));
            q.Bind(QStringLiteral("pDescript"), fit("Descript", Request.Descript));
            q.Bind(QStringLiteral("pPowerLevel"), Request.PowerLevel);
            q.Bind(QStringLiteral("pPWChangeDate"), Request.PWChangeDate);
            q.Bind(QStringLiteral("pPWChangeTerm"), Request.PWChangeTerm);
        });
        if (!tx.Commit()) {
            throw ELoadError(tx.LastError());
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.SaveAccount"), MessageOf(e));
        WithdrawSignature(Request.Key, mac, before);
        return arrNotStored;
    }
    // After Commit, so that the read sees the new row. A failure in this read is logged by
    // LoadManagers and does not change the answer, since the row is stored.
    Load_ManagerInfo(static_cast<std::int32_t>(Request.Key));
    return arrStored;
}

// An administrator's console deleted the operator: the rows go here, since the consoles' account may not delete
// operators.
void TDM_KRO::DeleteAccountRows(std::uint32_t Key) {
    TKroTransaction tx(*FParts.Database);
    if (!tx.Active()) {
        throw std::runtime_error(tx.LastError().toStdString());
    }
    // Manager2 hangs on Manager by UserIDX and goes first. Both deletions share one transaction,
    // so a failure leaves the operator whole and not half deleted. This method throws instead of
    // logging, and MgmtCMD_UserInfoChanged catches it.
    for (const char* table : {"Manager2", "Manager"}) {
        TKroQuery q(*FParts.Database, QStringLiteral("delete an operator"));
        if (!q.Prepare(QStringLiteral("DELETE FROM %1 WHERE UserIDX=:pUserIDX").arg(QLatin1String(table))) ||
            !q.Bind(QStringLiteral("pUserIDX"), static_cast<qint64>(Key)) || !q.Exec()) {
            throw std::runtime_error(q.LastError().toStdString());
        }
    }
    if (!tx.Commit()) {
        throw std::runtime_error(tx.LastError().toStdString());
    }
}

void TDM_KRO::MgmtCMD_UserInfoChanged(std::int32_t Kind, std::uint32_t Key) {
    try {
        // Kind 30 deletes the operator; any other kind reads the row again. If the rows cannot be
        // deleted, the exception skips MgmtCMD_DeleteManager, so the operator stays in memory just
        // as he stays in the table. The limit on Key keeps the cast from turning negative, which
        // would read all accounts.
        if (Kind == 30) {
            DeleteAccountRows(Key);
            FHostData->MgmtCMD_DeleteManager(Key);
        } else if (FParts.Users != nullptr && Key <= static_cast<std::uint32_t>(INT32_MAX)) {
            Load_ManagerInfo(static_cast<std::int32_t>(Key));
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.MgmtCMD_UserInfoChanged"), MessageOf(e));
    }
    // Also after a failed step: the receiver re-reads the account either way.
    FHostData->PostAccountChanged(Kind, Key);
}

// ---- devices ------------------------------------------------------------------------------------------------

std::uint16_t TDM_KRO::DecodeSNMPOptions(const QString& Text) {
    // Looks for the words anywhere in the text, in any case and order. "cpu,mem" gives kPollCPU +
    // kPollMemory. "traf" alone gives traffic plus up time, and an empty text gives up time only.
    // Adding works like setting bits because a flag is added at most once, which requires the
    // flags to have no bits in common.
    std::uint16_t mask = 0;
    try {
        const QString t = Text.toUpper();
        if (t.contains(QLatin1String("CPU"))) {
            mask = kPollCPU;
        }
        if (t.contains(QLatin1String("MEM"))) {
            mask += kPollMemory;
        }
        if (t.contains(QLatin1String("TEMP"))) {
            mask += kPollTemperature;
        }
        if (t.contains(QLatin1String("FAN"))) {
            mask += kPollFan;
        }
        if (t.contains(QLatin1String("TRAF"))) {
            mask += kPollTraffic;
        }
        if (mask == 0 || mask == kPollTraffic) {
            mask += kPollUpTime;
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.DecodeSNMPOptions"), MessageOf(e));
    }
    return mask;
}

// The Device row with identifier 0 is no switch. It holds the defaults that SaveNewDevice gives to
// new switches, and the operators of the whole tree.
void TDM_KRO::LoadRootRow() {
    TKroQuery q(*FParts.Database, QStringLiteral("read the device tree's root"));
    Open(q, QStringLiteral("SELECT * FROM Device\r\nWHERE (Device_ID=0) AND (Deleted=0) "));
    TKRO_Server& server = *FParts.Server;
    // Without a root row the community comes from the ini file, and failing that from the built-in
    // SNMP default. It is used for both reading and writing.
    if (!q.Next()) {
        QString community = SNMPAgentDefaults().Community;
        if (FParts.Options != nullptr) {
            community = FParts.Options->IniFile().ReadString(QStringLiteral("SNMP"), QStringLiteral("DefaultCommunity"),
                                                             community);
        }
        server.SetReadCommunity(community);
        server.SetWriteCommunity(community);
        return;
    }
    const QSqlRecord row = q.Record();
    // The column holds the SNMP version less one, so 2 stands for SNMPv3. In that case the
    // communities are emptied, otherwise the profile is; SaveNewDevice chooses by whether a
    // profile is set, so a leftover one would decide wrongly.
    if (Int(row, "SNMP_Ver") == 2) {
        server.SetReadCommunity(QString());
        server.SetWriteCommunity(QString());
        server.SetDefaultSNMPProfile(server.GetSNMPUserProfile(Int(row, "ProfileIDX")));
    } else {
        server.SetDefaultSNMPProfile(nullptr);
        server.SetReadCommunity(OpenSecret(Text(row, "COMUNITY_R")));
        server.SetWriteCommunity(OpenSecret(Text(row, "COMUNITY_W")));
    }
    server.SetGroupManagers(Account(Int(row, "Manager1")), Account(Int(row, "Manager2")));
}

// Fills the server's device object from its row, in an order that matters: kind, name and SNMP
// access first, because the observer's setup reads them, then the registration with the server,
// then the activation. A row that fails is logged and not counted, and the caller goes on with the
// next. RequestedID is 0 in a full load.
void TDM_KRO::LoadDeviceRow(const QSqlRecord& Row, int& Count, std::int64_t RequestedID) {
    const std::int64_t id = Int64(Row, "Device_ID");
    try {
        TKRO_Device* device = FParts.Server->ID_Of(id);
        if (device == nullptr) {
            return; // a group's identifier or one beyond the slots
        }
        if (FParts.Monitors != nullptr) {
            FParts.Monitors->NoteDeviceID(static_cast<std::int32_t>(id));
        }
        device->SetMacAddr(Text(Row, "MAC"));
        device->SetRegIPPstr(Text(Row, "IP"));
        device->SetLocalIP(Text(Row, "LocalIP"));
        device->SetSerialNo(Text(Row, "SerialNo", kDeviceTextMax));
        device->SetHWVersion(Text(Row, "Ver_HW", kDeviceTextMax));
        // The way back from VersionRowOf: the text of the table becomes a version record and then
        // the 8 bytes that the device keeps.
        device->SetSWVersion(VersionBytes(StrToVersion(Text(Row, "Ver_SW"))));
        // Keeps the counter at or above the largest stored number, so that a switch stored later
        // is sorted after those loaded here.
        NoteSortIndex(Int(Row, "SortIDX"));
        // Only an untouched state is moved on to 1. A device that is loaded again keeps the state
        // it has reached.
        if (device->GetDevState() == 0) {
            device->SetDevState(1);
        }
        device->SetTempLow(kTempLow);
        device->SetTempHigh(kTempHigh);
        device->SetDeviceKind(static_cast<std::uint8_t>(Int(Row, "DeviceType")));
        device->SetDeviceName(Text(Row, "Manage_Name"));
        const int manager1 = Int(Row, "Manager1");
        const int manager2 = Int(Row, "Manager2");
        // Both the account and the stored number are passed on: the account is null when that
        // operator is not loaded, while the number still says what the row holds.
        device->SetManager1(Account(manager1), manager1);
        device->SetManager2(Account(manager2), manager2);
        device->SetPIDLogical(Int(Row, "PID_Logical"));
        device->SetPIDDepartment(Int(Row, "PID_Department"));
        device->SetPIDNetClass(Int(Row, "PID_NetClass"));
        device->SetIPMgmtMode(Int(Row, "IPMgmtMode") != 0 ? 1 : 0);
        device->SetStartupCFGHash(Text(Row, "StartupCFGHash"));
        device->SetModelName(Text(Row, "MODELNAME"));
        const int version = Int(Row, "SNMP_Ver");
        if (version == 2) {
            device->SetCommunityR(QString());
            device->SetCommunityW(QString());
            device->SetUserProfile(FParts.Server->GetSNMPUserProfile(Int(Row, "ProfileIDX")));
        } else {
            device->SetUserProfile(nullptr);
            device->SetCommunityR(OpenSecret(Text(Row, "COMUNITY_R")));
            device->SetCommunityW(OpenSecret(Text(Row, "COMUNITY_W")));
        }
        // The row counts versions from 0 and the device from 1: a stored 2 becomes 3, SNMPv3.
        // SaveIPChange subtracts the 1 again on the way back.
        device->SetSNMPVersion(static_cast<std::uint8_t>(version + 1));
        InitObserverProperty(Row, *device);
        FParts.Server->Add(device);
        device->SetActive(Int(Row, "ActiveDevice") == 1);
        if (RequestedID != 0) {
            Debug(QStringLiteral("New Device : %1 / %2").arg(id).arg(device->GetPeerIPstr()));
        }
        ++Count;
    } catch (const std::exception& e) {
        Section(StartSection(), QStringLiteral("Mds device Load"),
                QStringLiteral("(ID: %1)").arg(RequestedID != 0 ? RequestedID : id) + MessageOf(e));
    }
}

// DeviceID 0 loads the root row and all devices, any other value just that one. DeviceType 0 and
// deleted rows are left out, so asking for a deleted device reports it as not found. Listeners are
// told at the end even after a failure, because some devices may have been loaded before it.
void TDM_KRO::Load_MDSDevice(std::int64_t DeviceID) {
    try {
        if (DeviceID == 0) {
            LoadRootRow();
        }
        TKroQuery q(*FParts.Database, QStringLiteral("read the devices"));
        QString sql = QStringLiteral("SELECT * FROM Device\r\nWHERE (DeviceType>0) AND (Deleted=0) ");
        if (DeviceID != 0) {
            sql += QStringLiteral("AND (Device_ID=:pDevice_ID)");
        }
        Open(q, sql, [&](TKroQuery& query) {
            if (DeviceID != 0) {
                query.Bind(QStringLiteral("pDevice_ID"), static_cast<qint64>(DeviceID));
            }
        });
        int count = 0;
        bool any = false;
        while (q.Next()) {
            any = true;
            LoadDeviceRow(q.Record(), count, DeviceID);
        }
        if (!any) {
            if (DeviceID != 0) {
                Debug(QStringLiteral("Not Found Device ID : %1").arg(DeviceID));
            } else {
                Section(StartSection(), QStringLiteral("Mds device Load"), QStringLiteral("Device Data Empty...."));
            }
        }
        Section(StartSection(), QStringLiteral("Mds device Load"), QStringLiteral("%1 MDS Device ").arg(count));
    } catch (const std::exception& e) {
        Error(QStringLiteral("Mds device Load"), MessageOf(e));
    }
    RaiseDeviceListChanged();
}

// The observer's settings from a device row. A switch of the maker's own kind polls what its model asks for;
// other devices what their SNMP columns name. Reload differs in the port count and in clearing the fan OID.
void TDM_KRO::ApplyObserverRow(TKRO_Device& Device, const QSqlRecord& Row, TDeviceObserver& Observer, bool Reload) {
    // Null for an observer that is not of the network kind; it then gets only the general
    // settings, such as name and interval, and none of the SNMP ones.
    auto* net = dynamic_cast<TNetDeviceObserver*>(&Observer);
    const int model = Device.GetModelID();
    if (Device.GetDeviceKind() == 1) {
        std::uint16_t mask = kObserverAgent;
        if (!Reload && Device.GetDeviceState().IsPXModel == 1) {
            mask = kObserverSNMPOnly;
        }
        if (net != nullptr) {
            net->SetOptions(mask);
        }
        // The two chassis models get the shorter normal interval at the first load only; a reload
        // leaves the interval alone.
        if (!Reload && (model == kModelChassis1 || model == kModelChassis2)) {
            Observer.SetNormalInterval(kBackboneCycle);
        }
    } else {
        if (Int(Row, "SupportSNMP") == 1) {
            std::uint16_t mask = DecodeSNMPOptions(Text(Row, "SNMPOptions"));
            if (mask == 0) {
                mask = kPollUpTime;
            }
            if (model == kModelAppliance) {
                mask += kPollPorts;
            }
            if (net != nullptr) {
                net->SetPortList(CommaTextToList(Text(Row, "SNMPIndex")));
                net->SetOptions(mask);
                net->SetCPUOid(Text(Row, "Oid_CPU"));
                net->SetMemOid(Text(Row, "Oid_Mem"));
                net->SetTempOid(Text(Row, "Oid_Temp"));
                net->SetFanOid(Text(Row, "Oid_FAN"));
                net->SetFanStatusValues(Text(Row, "FanStatusValue"));
            }
        } else if (net != nullptr) {
            // SNMP is switched off for this device, so options, OIDs and port list are emptied.
            // Otherwise a reload would leave the values of the earlier setting in place.
            net->SetOptions(0);
            net->SetCPUOid(QString());
            net->SetMemOid(QString());
            net->SetTempOid(QString());
            if (Reload) {
                net->SetFanOid(QString());
            }
            net->SetPortList({});
            net->SetFanStatusValues(QString());
        }
        Device.UpdateState([](TDeviceStateRec& S) { S.FirmwareBuild = 0; });
    }
    Observer.SetDeviceName(Device.GetDeviceName());
    if (!Reload) {
        Observer.SetInterval(kObserverCycle);
    }
    Observer.SetDeviceState(0);
    // Done once, at the first load. On a reload the observer is already bound to the server's
    // events and keeps its interval.
    if (!Reload) {
        Observer.BindServerEvents(true);
    }
    if (net != nullptr) {
        // Comes last because it is to act on the options, OIDs and port list set above; a setting
        // added later belongs before this call.
        net->ApplySNMPSettings();
    }
}

void TDM_KRO::InitObserverProperty(const QSqlRecord& Row, TKRO_Device& Device) {
    // Guarded on its own, so that a failure in the observer's setup is logged and LoadDeviceRow
    // still registers and activates the device.
    try {
        if (TDeviceObserver* observer = Device.GetObserver()) {
            ApplyObserverRow(Device, Row, *observer, false);
        }
    } catch (const std::exception& e) {
        Section(QStringLiteral("Init SNMP Agent ") +
                    (FParts.Options != nullptr ? FParts.Options->GetStartTime() : QString()),
                QStringLiteral("Load SNMP Device"), QStringLiteral(" (ID: %1)").arg(Device.GetID()) + MessageOf(e));
    }
}

void TDM_KRO::MgmtCMD_Reload_SwitchObserverProperty(TKRO_Device& Device, const QSqlRecord& Row,
                                                    TDeviceObserver& Observer) {
    try {
        // Only the reload sets the host here, since the address may be what was edited in the row.
        Observer.SetHost(Text(Row, "IP"));
        ApplyObserverRow(Device, Row, Observer, true);
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.MgmtCMD_Reload_SwitchObserverProperty"), MessageOf(e));
    }
}

// Takes over an edited row without registering the device anew. Name, access and operators are
// read only when the row supports SNMP; the observer is set up again in either case, and after the
// name, which it copies from the device. Identifier 0 is the root row and has no device to reload.
void TDM_KRO::ReloadDevice(std::int64_t DeviceID) {
    if (DeviceID == 0) {
        return;
    }
    // Declared outside the guard so that the flag can be cleared after an exception too. It may be
    // set here while the flag was never raised; clearing it then changes nothing.
    TKRO_Device* device = nullptr;
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("read a changed device"));
        Open(q, QStringLiteral("SELECT * FROM Device\r\nWHERE DEVICE_ID=:pDEVICE_ID"),
             [&](TKroQuery& query) { query.Bind(QStringLiteral("pDEVICE_ID"), static_cast<qint64>(DeviceID)); });
        if (!q.Next()) {
            return;
        }
        const QSqlRecord row = q.Record();
        const int manager1 = Int(row, "Manager1");
        const int manager2 = Int(row, "Manager2");
        device = FParts.Server->ID_Of(DeviceID);
        if (device == nullptr) {
            return;
        }
        device->SetReloadFlag(true);
        if (Int(row, "SUPPORTSNMP") == 1) {
            device->SetIPMgmtMode(Int(row, "IPMGMTMODE") != 0 ? 1 : 0);
            device->SetDeviceName(Text(row, "Manage_Name"));
            device->SetCommunityR(OpenSecret(Text(row, "COMUNITY_R")));
            device->SetCommunityW(OpenSecret(Text(row, "COMUNITY_W")));
            // A stored 2 becomes version 3 and brings its profile. A stored 1 becomes 2, and the
            // profile is set to null, so that one from an earlier SNMPv3 setting does not linger.
            const auto version = static_cast<std::uint8_t>(Int(row, "SNMP_Ver") + 1);
            device->SetUserProfile(version == 3 ? FParts.Server->GetSNMPUserProfile(Int(row, "ProfileIDX")) : nullptr);
            device->SetSNMPVersion(version);
            device->SetManager1(Account(manager1), manager1);
            device->SetManager2(Account(manager2), manager2);
        }
        if (TDeviceObserver* observer = device->GetObserver()) {
            MgmtCMD_Reload_SwitchObserverProperty(*device, row, *observer);
            Debug(QStringLiteral("Reload Agent Object : %1").arg(DeviceID));
        }
    } catch (const std::exception& e) {
        Debug(QStringLiteral("Can not find SNMP Agent : ") + MessageOf(e));
    }
    if (device != nullptr) {
        device->SetReloadFlag(false);
    }
}

void TDM_KRO::OnDeviceCommand(std::int32_t Command, std::int64_t DeviceID) {
    // The same lock as in OnScheduleMgmtCommand, so a command from one account is finished before
    // that of another begins. A handler called from here must not wait for a thread that wants
    // this lock.
    std::lock_guard lock(FCommandLock);
    try {
        // 10 loads a device, 30 drops its current alerts and its detection count, 40 takes over
        // its edited row; other codes are ignored. Code 10 with identifier 0 runs the full load,
        // while code 40 with 0 does nothing.
        switch (Command) {
        case 10:
            Load_MDSDevice(DeviceID);
            break;
        case 30:
            if (FParts.DeleteCurrentAlerts) {
                FParts.DeleteCurrentAlerts(static_cast<std::int32_t>(DeviceID));
            }
            FParts.Server->ClearDetectCount(DeviceID);
            break;
        case 40:
            ReloadDevice(DeviceID);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.OnDeviceCommand"), MessageOf(e));
    }
}

// ---- permit-rule groups -------------------------------------------------------------------------------------

void TDM_KRO::Load_MDSRuleGroup(std::int32_t GroupCode) {
    // A negative GroupCode reads all groups. A group already known is only renamed, so the rule
    // manager keeps the object with its rules and devices; one whose row has gone is not removed
    // here.
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("read the permit-rule groups"));
        const QString sql = GroupCode < 0 ? QStringLiteral("SELECT * FROM MgmtGroup\r\nWHERE GroupType=:pGroupType")
                                          : QStringLiteral("SELECT * FROM MgmtGroup\r\n"
                                                           "WHERE (GroupType=:pGroupType) AND (GroupCode=:pGroupCode)");
        Open(q, sql, [&](TKroQuery& query) {
            query.Bind(QStringLiteral("pGroupType"), kRuleGroupType);
            if (GroupCode >= 0) {
                query.Bind(QStringLiteral("pGroupCode"), GroupCode);
            }
        });
        TMDSRuleManager& rules = FParts.Server->RuleManager();
        while (q.Next()) {
            const QSqlRecord row = q.Record();
            const std::int32_t code = Int(row, "GroupCode");
            std::shared_ptr<TMDSRuleGroup> group = rules.FindGroup(code);
            if (group == nullptr) {
                group = rules.NewGroup();
                group->SetGroupID(code);
            }
            group->SetGroupName(Text(row, "GroupName"));
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Load_MDSRuleGroup"), MessageOf(e));
    }
}

void TDM_KRO::Load_MDSPermitList(std::int32_t GroupID) {
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("read the permit rules"));
        QString sql = QStringLiteral("SELECT * FROM PermitRule");
        if (GroupID >= 0) {
            sql += QStringLiteral("\r\nWHERE (Group_ID=:pGroup_ID)");
        }
        Open(q, sql, [&](TKroQuery& query) {
            if (GroupID >= 0) {
                query.Bind(QStringLiteral("pGroup_ID"), GroupID);
            }
        });
        TMDSRuleManager& rules = FParts.Server->RuleManager();
        while (q.Next()) {
            const QSqlRecord row = q.Record();
            TPermitRuleRec rec;
            rec.GroupID = Int(row, "Group_ID");
            rec.RuleID = Int(row, "Rule_ID");
            rec.Comment = Text(row, "Comment", TPermitRuleRec::kCommentChars);
            rec.RuleType = static_cast<std::uint8_t>(Int(row, "RuleType"));
            rec.Protocol = Int(row, "Protocol");
            // A MAC text "00-11-22-33-44-55" has 17 characters: all of them are kept.
            rec.SrcMac = Text(row, "Src_Mac", TPermitRuleRec::kMacChars);
            rec.SrcMacMask = Text(row, "Src_MacWild", TPermitRuleRec::kMacChars);
            rec.DstMac = Text(row, "Dst_Mac", TPermitRuleRec::kMacChars);
            rec.DstMacMask = Text(row, "Dst_MacWild", TPermitRuleRec::kMacChars);
            rec.SrcIP = Text(row, "Src_IP", kRuleIPChars);
            rec.DstIP = Text(row, "Dst_IP", kRuleIPChars);
            rec.SrcPort = TPermitRuleRec::PortText(Int(row, "Src_Port")).left(kRulePortChars);
            rec.DstPort = TPermitRuleRec::PortText(Int(row, "Dst_Port")).left(kRulePortChars);
            // Rules are added only to groups that exist, so Load_MDSRuleGroup has to run first. A
            // rule whose group is unknown is passed over without a message.
            if (const auto group = rules.FindGroup(rec.GroupID)) {
                group->AddRule(rec);
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("Load_MDSPermitList"), MessageOf(e));
    }
    Section(StartSection(), QStringLiteral("Load_MDSPermitList"), QString());
}

// Ties devices to the groups and must run last of the three loaders: it needs the groups, their
// rules for FindRule, and the devices' observers for the rule setters.
void TDM_KRO::Load_MDSRuleTargetDevice(std::int32_t GroupID) {
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("read the permit-rule targets"));
        QString sql = QStringLiteral("SELECT * FROM PermitDevice");
        if (GroupID >= 0) {
            sql += QStringLiteral("\r\nWHERE (Group_ID=:pGroup_ID)");
        }
        sql += QStringLiteral("\r\nORDER BY Device_ID");
        Open(q, sql, [&](TKroQuery& query) {
            if (GroupID >= 0) {
                query.Bind(QStringLiteral("pGroup_ID"), GroupID);
            }
        });
        TMDSRuleManager& rules = FParts.Server->RuleManager();
        while (q.Next()) {
            const QSqlRecord row = q.Record();
            const auto group = rules.FindGroup(Int(row, "Group_ID"));
            if (group == nullptr) {
                continue;
            }
            const std::int32_t deviceID = Int(row, "Device_ID");
            const std::int32_t ruleID = Int(row, "Rule_ID");
            TDeviceObserver* observer = FParts.Server->IndexOfSnmpAgent(deviceID);
            std::shared_ptr<TMDSRuleSetter> setter = observer != nullptr ? observer->RuleSetter() : nullptr;
            if (setter != nullptr) {
                // The table has one row for a device and a rule, so a device with three rules in
                // the group comes by three times with the same setter.
                group->AddDevice(setter);
            } else {
                Error(QStringLiteral("Load_MDSRuleTargetDevice"),
                      QStringLiteral("Device not found : %1").arg(deviceID));
            }
            // The index is recorded only for a rule that the group really has; a row that names a
            // rule no longer loaded leaves no index behind.
            if (group->FindRule(ruleID)) {
                group->SetRuleIndex(deviceID, ruleID, Int64(row, "ApplyIndex"));
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("Load_MDSRuleTargetDevice"), MessageOf(e));
    }
    Section(StartSection(), QStringLiteral("Load_MDSRuleTargetDevice"), QString());
}

// Runs when the rule manager asks for a group again. The order is fixed: the group, its rules, its
// devices, and only then ApplyRules. The loaders catch their own failures, so a failed one does
// not stop those after it, and the rules are applied to whatever was loaded.
void TDM_KRO::OnReloadRuleGroup(std::int32_t GroupID) {
    try {
        Load_MDSRuleGroup(GroupID);
        Load_MDSPermitList(GroupID);
        Load_MDSRuleTargetDevice(GroupID);
        if (const auto group = FParts.Server->RuleManager().FindGroup(GroupID)) {
            group->ApplyRules(false);
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.OnReloadRuleGroup"), MessageOf(e));
    }
}

// ---- schedule -----------------------------------------------------------------------------------------------

void TDM_KRO::Load_Schedule() {
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("read the scheduled tasks"));
        Open(q, QStringLiteral("SELECT * FROM Schedule"));
        while (q.Next()) {
            // A guard for the single task, so that one bad row does not keep the others from being
            // scheduled.
            try {
                const QSqlRecord row = q.Record();
                TScheduleTaskValues v;
                v.ID = Int(row, "ID");
                v.TaskType = static_cast<std::uint8_t>(Int(row, "TaskType"));
                v.Name = Text(row, "ScheduleName");
                v.ScheduleType = static_cast<std::uint8_t>(Int(row, "ScheduleType"));
                v.DayOfWeek = Int(row, "DayOfWeek");
                v.RunTime = Int(row, "RunTime");
                v.Manager01 = Int(row, "Manager01");
                v.Manager02 = Int(row, "Manager02");
                if (FParts.Schedule != nullptr) {
                    FParts.Schedule->AddTask(MakeScheduleTaskRecord(v));
                }
            } catch (const std::exception& e) {
                Error(QStringLiteral("TDM_KRO.Load_Schedule"), MessageOf(e));
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Load_Schedule"), MessageOf(e));
    }
    // Switched on after all tasks are in, so that none runs from a half-filled list. This also
    // happens when the read failed, so the schedule then runs with the tasks added up to that
    // point.
    if (FParts.Schedule != nullptr) {
        FParts.Schedule->SetActive(true);
    }
    Section(StartSection(), QStringLiteral("Load_Schedule"), QString());
}

void TDM_KRO::OnScheduleMgmtCommand(std::int32_t Code, QByteArrayView TaskRecord) {
    try {
        // Checked before the lock is taken. A longer record is accepted and cut to the fixed size;
        // a shorter one is logged and changes nothing.
        if (TaskRecord.size() < kScheduleTaskRecordSize) {
            throw ELoadError(QStringLiteral("task record of %1 bytes").arg(TaskRecord.size()));
        }
        // Copies the bytes out of the view, which belongs to the caller.
        const QByteArray record(TaskRecord.data(), kScheduleTaskRecordSize);
        std::lock_guard lock(FCommandLock);
        if (FParts.Schedule == nullptr) {
            return;
        }
        switch (Code) {
        case 1602:
            FParts.Schedule->AddTask(record);
            break;
        case 1603:
            FParts.Schedule->UpdateTask(record);
            break;
        case 1604:
            // Only the ID in the first four bytes matters for a deletion, yet the record must have
            // its full length all the same.
            FParts.Schedule->DeleteTask(ScheduleTaskID(record));
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.OnScheduleMgmtCommand"), MessageOf(e));
    }
}

// ---- date change --------------------------------------------------------------------------------------------

void TDM_KRO::On_DateChange(bool FromScheduler) {
    try {
        if (FParts.SystemBlocks != nullptr) {
            // The day's counters go to zero within one call of UpdateServerState, so that they
            // change together.
            FParts.SystemBlocks->UpdateServerState([](TKROServerState& S) {
                S.ConnectedCount = 0;
                S.DisconnectedCount = 0;
                S.DeletedCount = 0;
                S.AlertEventCount = 0;
                S.TodayDetectCount = 0;
            });
        }
        int day = 0;
        // A call from the scheduler takes the day from the options, so that both speak of the same
        // day; any other call asks the module's clock, which the parts may replace.
        if (FromScheduler && FParts.Options != nullptr) {
            day = FParts.Options->GetToday();
        } else {
            day = static_cast<int>(ToDateValue(Now().date()));
        }
        On_DailySQLChange(day);
        if (FParts.Schema != nullptr) {
            QString err;
            if (!FParts.Schema->CreateDateTables(&err)) {
                Error(QStringLiteral("TDM_KRO.On_DateChange"), err);
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.On_DateChange"), MessageOf(e));
    }
}

// The table's name changes with the month only: any day in March 2024 gives "KROLog_202403", so
// the daily call mostly sets the same name again.
void TDM_KRO::On_DailySQLChange(int Day) {
    try {
        const QDate date = ToQDateTime(static_cast<TDateTime>(Day)).date();
        const QString name = QStringLiteral("KROLog_") + date.toString(QStringLiteral("yyyyMM"));
        {
            std::lock_guard lock(FStateLock);
            FTaskLogTable = name;
        }
        // Called after FStateLock is released, so a receiver that asks TaskLogTable in turn does
        // not meet a lock held here.
        if (FParts.SetTaskLogTable) {
            FParts.SetTaskLogTable(name);
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.On_DailySQLChange"), MessageOf(e));
    }
}

void TDM_KRO::StartDataManage() {
    try {
        if (FParts.Schema != nullptr) {
            QString err;
            if (!FParts.Schema->CleanOldData(&err)) {
                Error(QStringLiteral("TDM_KRO.StartDataManage"), err);
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.StartDataManage"), MessageOf(e));
    }
}

// ---- device-row writers -------------------------------------------------------------------------------------

void TDM_KRO::SaveNewDevice(TDeviceDataRec* DataRecord, const QString& PreviousName) {
    std::int32_t id = 0;
    try {
        const auto r = RecordsOf(DataRecord);
        if (!r) {
            throw ELoadError(QStringLiteral("no device slot of the data record"));
        }
        id = r->ID;
        // The identifier still has its row, only marked as deleted, so the mark is taken off and
        // the other columns stay. An INSERT would add a second row for the same identifier.
        if (PreviousName == QLatin1String(kDeletedDeviceName)) {
            TKroQuery q(*FParts.Database, QStringLiteral("revive a deleted device"));
            Open(q, QStringLiteral("UPDATE DEVICE\r\nSET DELETED=0\r\nWHERE DEVICE_ID =:pDEVICE_ID"),
                 [&](TKroQuery& query) { query.Bind(QStringLiteral("pDEVICE_ID"), id); });
            return;
        }
        TKRO_Device* device = r->Device;
        QString name = device != nullptr ? device->GetDeviceName()
                                         : ReadCp949Field(DataRecord->DeviceName, sizeof(DataRecord->DeviceName));
        // A device without a name takes its address, and the name is also set on the device, so
        // that the server and the table show the same.
        if (name.isEmpty()) {
            name = device != nullptr ? device->GetPeerIPstr() : QStringLiteral("Unknown Device");
            if (device != nullptr) {
                device->SetDeviceName(name);
            }
        }
        TKRO_Server& server = *FParts.Server;
        const auto profile = server.DefaultSNMPProfile();
        int snmpVer = 1;
        int profileIdx = 0;
        // The device takes over the defaults of the root row before its communities are read for
        // the row below. With a default profile the version column becomes 2, that is SNMPv3;
        // otherwise it stays 1 with the two communities.
        if (device != nullptr) {
            if (profile != nullptr) {
                snmpVer = 2;
                profileIdx = profile->ProfileIDX;
                device->SetUserProfile(profile);
            } else {
                device->SetUserProfile(nullptr);
                device->SetCommunityR(server.GetReadCommunity());
                device->SetCommunityW(server.GetWriteCommunity());
            }
        }
        const TDeviceStateRec& state = r->State;
        const int model = state.ModelID;
        const TPortLayoutProfile& layout = ModelLayout(model);
        QVariant snmpIndex;
        QVariant poeIndex;
        // With a base of 1000000 and 24 ports the list runs from 1000001 to 1000024. A layout
        // without PoE ports, where the last is below the first, gives an empty text; for models
        // from 16 on both columns stay NULL.
        if (model < 16) {
            const int base = device != nullptr ? device->GetIfIndexBase() : 1000000;
            snmpIndex = IndexRange(base, 1, layout.PortCount);
            poeIndex = IndexRange(base, layout.PoEFirst, layout.PoELast);
        }
        const std::int32_t manager1 = r->Manager1;
        const std::int32_t manager2 = r->Manager2;
        const QString communityR = device != nullptr ? device->GetCommunityR() : QString();
        const QString communityW = device != nullptr ? device->GetCommunityW() : QString();
        // With 12 as the highest number noted so far the new device gets 13. If none has been
        // noted, the identifier serves as the sort number and the counter stays at 0.
        const std::int32_t sortIdx = FSortIndex.load() != 0 ? NextSortIndex() : id;

        const QString fields = QStringLiteral(
            "DEVICE_ID, Manage_Name, IP, MAC, SNMP_Ver, ProfileIDX, Comunity_R, Comunity_W, DeviceType, Manager1, "
            "Manager2, SupportSNMP, SNMPIndex, SNMPPoEIndex, EnterpriseID, Memo, PID_Logical, PID_Department, "
            "PID_NetClass, ActiveDevice, PortNum, Model_No, ModelName, DELETED, IPMGMTMODE, Is_PoE, SortIDX");
        QStringList lines;
        QString sql;
        BuildInsertSQL(lines, QStringLiteral("Device"), QString(), sql, fields);
        TKroQuery q(*FParts.Database, QStringLiteral("store a new device"));
        Open(q, sql, [&](TKroQuery& query) {
            // Placeholders are the column names with a "p" in front. A column added to the list
            // above needs a bind with the same spelling here, and the other way round.
            auto bind = [&](const char* Column, const QVariant& Value) {
                query.Bind(QStringLiteral("p") + QLatin1String(Column), Value);
            };
            bind("DEVICE_ID", id);
            bind("Manage_Name", DeviceText("Manage_Name", name));
            bind("IP", IPTextOfState(state));
            bind("MAC", Int64ToMacStr(static_cast<qint64>(DataRecord->MacValue)));
            bind("SNMP_Ver", snmpVer);
            bind("ProfileIDX", profileIdx);
            bind("Comunity_R", SealSecret(communityR));
            bind("Comunity_W", SealSecret(communityW));
            bind("DeviceType", state.DeviceKind);
            bind("Manager1", manager1);
            bind("Manager2", manager2);
            bind("SupportSNMP", 1);
            bind("SNMPIndex", snmpIndex);
            bind("SNMPPoEIndex", poeIndex);
            bind("EnterpriseID", QStringLiteral("59046"));
            bind("Memo", Now().toString(QStringLiteral("yyyy.MM.dd hh:mm")));
            bind("PID_Logical", state.PID_Logical);
            bind("PID_Department", state.PID_Department);
            bind("PID_NetClass", state.PID_NetClass);
            bind("ActiveDevice", 1);
            bind("PortNum", (layout.FeatureBits & kLayoutLarge) != 0 ? 52 : 27);
            bind("Model_No", model);
            bind("ModelName", DeviceModelName(model));
            bind("DELETED", 0);
            bind("IPMGMTMODE", state.IPMgmtMode);
            bind("Is_PoE", (layout.FeatureBits & kLayoutPoE) != 0 ? 1 : 0);
            bind("SortIDX", sortIdx);
        });
    } catch (const std::exception& e) {
        Error(QStringLiteral("Save New"), MessageOf(e) + QStringLiteral("(Key : %1)").arg(id));
    }
}

// Rewrites the row of a deleted switch that has come back, from the live device. Unlike
// SaveNewDevice it cannot work without a device object and treats its absence as an error.
void TDM_KRO::RecoverDeletedDevice(TDeviceDataRec* DataRecord) {
    std::int32_t id = 0;
    try {
        const auto r = RecordsOf(DataRecord);
        if (!r || r->Device == nullptr) {
            throw ELoadError(QStringLiteral("no device slot of the data record"));
        }
        id = r->ID;
        TKRO_Device& device = *r->Device;
        const int model = r->State.ModelID;
        const auto profile = device.GetUserProfile();
        QStringList lines;
        QString set;
        BuildUpdateSQL(lines, QStringLiteral("Device"),
                       QStringLiteral("Manage_Name, IP, Model_No, ModelName, SNMP_Ver, ProfileIDX, Comunity_R, "
                                      "Comunity_W, Manager1, Manager2, SNMPIndex, SNMPPoEIndex, Memo, ActiveDevice, "
                                      "DELETED"),
                       set);
        // The WHERE is added here by hand; without it the statement would overwrite all devices.
        lines << QStringLiteral("WHERE DEVICE_ID =:pDEVICE_ID");
        TKroQuery q(*FParts.Database, QStringLiteral("recover a deleted device"));
        Open(q, lines.join(QStringLiteral("\r\n")), [&](TKroQuery& query) {
            auto bind = [&](const char* Column, const QVariant& Value) {
                query.Bind(QStringLiteral("p") + QLatin1String(Column), Value);
            };
            bind("Manage_Name", DeviceText("Manage_Name", device.GetDeviceName()));
            bind("IP", IPTextOfState(r->State));
            bind("Model_No", model);
            bind("ModelName", DeviceModelName(model));
            // With a profile the communities are set to NULL, so that the row does not keep access
            // data of the earlier setting; without one the row goes back to version 2, stored as
            // 1.
            if (profile != nullptr) {
                bind("SNMP_Ver", 2);
                bind("ProfileIDX", profile->ProfileIDX);
                bind("Comunity_R", QVariant());
                bind("Comunity_W", QVariant());
            } else {
                bind("SNMP_Ver", 1);
                bind("ProfileIDX", 0);
                bind("Comunity_R", SealSecret(device.GetCommunityR()));
                bind("Comunity_W", SealSecret(device.GetCommunityW()));
            }
            bind("Manager1", r->Manager1);
            bind("Manager2", r->Manager2);
            // The interface lists are cleared and not worked out again as SaveNewDevice does, so
            // lists that belong to the row's earlier model do not remain.
            bind("SNMPIndex", QVariant());
            bind("SNMPPoEIndex", QVariant());
            bind("Memo", Now().toString(QStringLiteral("yyyy.MM.dd hh:mm")));
            bind("ActiveDevice", 1);
            bind("DELETED", 0);
            bind("DEVICE_ID", id);
        });
    } catch (const std::exception& e) {
        Error(QStringLiteral("Recover Deleted Device"), MessageOf(e) + QStringLiteral("(Key : %1)").arg(id));
    }
}

void TDM_KRO::SaveIPChange(TDeviceDataRec* DataRecord) {
    std::int32_t id = 0;
    try {
        const auto r = RecordsOf(DataRecord);
        if (!r) {
            throw ELoadError(QStringLiteral("no device slot of the data record"));
        }
        id = r->ID;
        const int model = r->State.ModelID;
        QString ip = QStringLiteral("Unknown IP");
        // The values of the shared record serve only when the slot has no device; otherwise the
        // block below replaces them with the device's own, so the record's copies do not win over
        // the live ones.
        std::uint8_t version = DataRecord->SNMPVersion;
        std::int32_t profileIdx = DataRecord->UserProfileID;
        QString communityR = ReadCp949Field(DataRecord->CommunityR, sizeof(DataRecord->CommunityR));
        QString communityW = ReadCp949Field(DataRecord->CommunityW, sizeof(DataRecord->CommunityW));
        if (TKRO_Device* device = r->Device) {
            // The order of preference is the address taken over from the connection, then the
            // registered one, and "Unknown IP" only when both are empty.
            if (const QString peer = device->AdoptContextAddress(); !peer.isEmpty()) {
                ip = peer;
            } else if (!device->GetRegIPPstr().isEmpty()) {
                ip = device->GetRegIPPstr();
            }
            version = device->GetSNMPVersion();
            const auto profile = device->GetUserProfile();
            profileIdx = profile != nullptr ? profile->ProfileIDX : 0;
            communityR = device->GetCommunityR();
            communityW = device->GetCommunityW();
        }
        TKroQuery q = TKroQuery::Cached(*FParts.Database, QStringLiteral("store a device's new address"));
        Open(q,
             QStringLiteral("UPDATE Device\r\n"
                            "SET IP=:pIP, ModelName=:pModelName, SNMP_Ver=:pSNMP_Ver, ProfileIDX=:pProfileIDX, "
                            "Comunity_R=:pComunity_R, Comunity_W=:pComunity_W, \r\n"
                            "    Manager1=:pManager1, Manager2=:pManager2, Model_No=:pModel_No ,\r\n"
                            "    IPMGMTMODE=:pIPMGMTMODE, DELETED=0\r\n"
                            "WHERE Device_ID=:pDevice_ID"),
             [&](TKroQuery& query) {
                 query.Bind(QStringLiteral("pIP"), ip);
                 query.Bind(QStringLiteral("pModelName"), DeviceModelName(model));
                 // Back to the table's counting: version 3 is stored as 2 and keeps its profile
                 // number, any other version is stored with profile 0.
                 query.Bind(QStringLiteral("pSNMP_Ver"), static_cast<int>(version) - 1);
                 query.Bind(QStringLiteral("pProfileIDX"), version == 3 ? profileIdx : 0);
                 query.Bind(QStringLiteral("pComunity_R"), SealSecret(communityR));
                 query.Bind(QStringLiteral("pComunity_W"), SealSecret(communityW));
                 query.Bind(QStringLiteral("pManager1"), r->Manager1);
                 query.Bind(QStringLiteral("pManager2"), r->Manager2);
                 query.Bind(QStringLiteral("pModel_No"), model);
                 query.Bind(QStringLiteral("pIPMGMTMODE"), r->State.IPMgmtMode);
                 query.Bind(QStringLiteral("pDevice_ID"), id);
             });
    } catch (const std::exception& e) {
        Error(QStringLiteral("Save IP Change "), MessageOf(e) + QStringLiteral("( ID : %1)").arg(id));
    }
}

void TDM_KRO::SaveDeviceIP(TDeviceDataRec* DataRecord) {
    if (DataRecord == nullptr) {
        return;
    }
    try {
        const auto r = RecordsOf(DataRecord);
        // The address is asked from the live device, so a slot without one is an error here. A
        // null record, by contrast, returns above without a message.
        if (!r || r->Device == nullptr) {
            throw ELoadError(QStringLiteral("no device slot of the data record"));
        }
        TKroQuery q = TKroQuery::Cached(*FParts.Database, QStringLiteral("store a device's address"));
        Open(q, QStringLiteral("UPDATE Device\r\nSET IP=:pIP\r\nWHERE Device_ID=:pDevice_ID"), [&](TKroQuery& query) {
            query.Bind(QStringLiteral("pIP"), r->Device->GetPeerIPstr());
            query.Bind(QStringLiteral("pDevice_ID"), r->ID);
        });
    } catch (const std::exception& e) {
        Error(QStringLiteral("Save Local IP "), MessageOf(e));
    }
}

void TDM_KRO::UpdateDeviceVersion(TKRO_Device& Device) {
    SaveDeviceVersion(Device.GetID(), VersionRowOf(Device));
}

// Needs only the identifier and a row made earlier by VersionRowOf, so it does not touch the
// device. The texts are cut to their columns, because an overlong serial number would otherwise
// make PostgreSQL refuse the whole row.
void TDM_KRO::SaveDeviceVersion(std::int64_t DeviceID, const TDeviceVersionRow& Row) {
    try {
        TKroQuery q = TKroQuery::Cached(*FParts.Database, QStringLiteral("store a device's versions"));
        Open(q,
             QStringLiteral("UPDATE Device\r\nSET Ver_HW=:pVer_HW, Ver_SW=:pVer_SW, SerialNo=:pSerialNo\r\n"
                            "WHERE Device_ID=:pDevice_ID"),
             [&](TKroQuery& query) {
                 query.Bind(QStringLiteral("pVer_HW"), DeviceText("Ver_HW", Row.HW));
                 query.Bind(QStringLiteral("pVer_SW"), DeviceText("Ver_SW", Row.SW));
                 query.Bind(QStringLiteral("pSerialNo"), DeviceText("SerialNo", Row.Serial));
                 query.Bind(QStringLiteral("pDevice_ID"), static_cast<qint64>(DeviceID));
             });
    } catch (const std::exception& e) {
        Error(QStringLiteral("Update Device Version "), MessageOf(e));
    }
}

// Stores many devices in a few statements. It logs nothing, so the caller has to handle a false,
// for example by storing the rows singly with SaveDeviceVersion, which logs.
bool TDM_KRO::SaveDeviceVersions(const std::vector<std::pair<std::int64_t, TDeviceVersionRow>>& Rows) {
    std::vector<std::pair<std::int64_t, QVariantList>> rows;
    rows.reserve(Rows.size());
    for (const auto& [id, row] : Rows) {
        // The cells must stand in the order of the column list passed below, since
        // UpdateDeviceRows pairs them by position only.
        rows.emplace_back(id, QVariantList{DeviceText("Ver_HW", row.HW), DeviceText("Ver_SW", row.SW),
                                           DeviceText("SerialNo", row.Serial)});
    }
    return UpdateDeviceRows(*FParts.Database, QStringLiteral("store devices' versions"),
                            {QStringLiteral("Ver_HW"), QStringLiteral("Ver_SW"), QStringLiteral("SerialNo")}, rows);
}

// The batch form of SaveLocalIP, with one cell for each row. It returns false without a log line,
// and on SQLite earlier batches may then be stored already; sending the same rows again is
// harmless.
bool TDM_KRO::SaveLocalIPs(const std::vector<std::pair<std::int64_t, QString>>& Rows) {
    std::vector<std::pair<std::int64_t, QVariantList>> rows;
    rows.reserve(Rows.size());
    for (const auto& [id, text] : Rows) {
        rows.emplace_back(id, QVariantList{text});
    }
    return UpdateDeviceRows(*FParts.Database, QStringLiteral("store devices' local addresses"),
                            {QStringLiteral("LocalIP")}, rows);
}

void TDM_KRO::SaveLocalIP(std::int64_t DeviceID, const QString& Text) {
    try {
        TKroQuery q = TKroQuery::Cached(*FParts.Database, QStringLiteral("store a device's local address"));
        Open(q, QStringLiteral("UPDATE Device\r\nSET LocalIP=:pLocalIP\r\nWHERE Device_ID=:pDevice_ID"),
             [&](TKroQuery& query) {
                 query.Bind(QStringLiteral("pLocalIP"), Text);
                 query.Bind(QStringLiteral("pDevice_ID"), static_cast<qint64>(DeviceID));
             });
    } catch (const std::exception& e) {
        Error(QStringLiteral("Save Local IP "), MessageOf(e));
    }
}

} // namespace kro
