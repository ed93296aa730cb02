/*
 * Moves settings between the console's databases and its in-memory options, operator list and
 * forms. Site settings, operators and management groups go through the server's database, form
 * sizes through the local one, and MAC vendor names come from a text file; the databases are
 * reached through the one sessions object. Operators are read after the site settings, because an
 * operator without a change date takes the site's password term from the options. Account changes
 * reach the server over the management link, as a queued notice or as a request whose result is
 * awaited. Failures are logged here and come back as false, -1, zero or an empty optional, so
 * callers need not log them again.
 */
#include "console/data/UD_DMSite.h"

#include "common/CU_AppHome.h"
#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Password.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/ColumnOps.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/SeedRows.h"
#include "common/ui/CU_ScreenFit.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSessions.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QSqlRecord>
#include <QWidget>

namespace kro::console {

namespace {

// Put in front of the method name in each log entry, as in "TDMSite.SaveUserPassword".
const QString kClass = QStringLiteral("TDMSite");

// The options hold the firmware server's texts in fields of 50 characters.
constexpr int kFtpTextMax = 50;
// Every start runs firmware upgrades with this many devices at once until the setup screen says otherwise.
constexpr int kStartFWRunningCount = 10;
// Used for an operator whose row holds no term of its own, and for the administrator seeded on an
// empty table.
constexpr int kDefaultPWChangeTerm = 30;

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

// A message box needs a QApplication. Under a plain QCoreApplication, or with no application
// object at all, the cast gives null and the text goes to the log instead.
void ShowPlainBox(const QString& Text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMessageBox::warning(nullptr, QString(), Text);
    } else {
        Log(QStringLiteral("ShowMessage"), Text);
    }
}

// A column of a row; Default when the row has no such column or it is NULL.
QVariant ValueOf(const QSqlRecord& Row, const char* Column, const QVariant& Default = QVariant()) {
    // indexOf gives -1 for a column the table does not have, so a table that lacks a column reads
    // like one where it is NULL.
    const int index = Row.indexOf(QLatin1String(Column));
    if (index < 0 || Row.isNull(index)) {
        return Default;
    }
    return Row.value(index);
}

// Returns false in every case, so a caller can log, fill Error and leave in one return statement.
// Error may be null; the text is then only logged.
bool Fail(QString* Error, const QString& Method, const QString& Text) {
    Log(Method, Text);
    if (Error != nullptr) {
        *Error = Text;
    }
    return false;
}

} // namespace

// The two default functions can be replaced after construction. NextGroupCode and
// NextPermitGroupCode start empty, and until they are set no code can be drawn for the groups that
// need one. Sessions and Users are held by reference and must outlive this object.
TDMSite::TDMSite(TDMSessions& Sessions, TUser_List& Users, TManageSocket* Link)
    : ShowMessage(ShowPlainBox), Today([] { return QDate::currentDate(); }), FSessions(Sessions), FUsers(Users),
      FLink(Link) {}

TDMSite::~TDMSite() = default;

// Goes through Today rather than the system clock, so a replaced Today also decides the change
// date stored after a password change.
int TDMSite::TodayNumber() const {
    return static_cast<int>(DateToDayNumber(Today()));
}

// ---- site

bool TDMSite::LoadSiteInfo() {
    // Only the first row is used; the table is treated as holding a single site row.
    TKroQuery q(FSessions.Server(), QStringLiteral("read the site settings"));
    if (!q.Exec(QStringLiteral("Select * FROM SiteInfo"))) {
        Log(QStringLiteral("LoadSiteInfo"), q.LastError());
        return false;
    }
    if (!q.Next()) {
        return true; // no site row: the options keep their INI values
    }
    // The row is kept in a record of its own, so the query can be closed before the values are
    // copied and the secret is opened.
    const QSqlRecord row = q.Record();
    q.Close();
    TAppOptions& o = FSessions.Options();
    // With this flag set, the name already in the options wins over the one in the table.
    if (!o.SiteNameFromServer) {
        o.SiteName = ValueOf(row, "SiteName", o.SiteName).toString();
    }
    // Here and below the option's present value is the default, so a NULL or absent column leaves
    // the setting as it was instead of clearing it.
    o.PWChangeTerm = ValueOf(row, "PWChangeTerm", o.PWChangeTerm).toInt();
    o.SetQELMServerIP(ValueOf(row, "QELM_Server", o.QELMServerIP).toString());
    o.SetQELMPort(ValueOf(row, "QELM_Port", o.QELMPort).toInt());
    o.BackupPath = ValueOf(row, "Backup_path", o.BackupPath).toString();
    o.DataOver = ValueOf(row, "Data_over", o.DataOver).toInt();
    o.DataDay = ValueOf(row, "Data_day", o.DataDay).toInt();
    // Only 1 switches the check on; 0 or 2 switches it off, and NULL keeps the present state.
    o.SizeCheck = ValueOf(row, "KRO_Size_Check", o.SizeCheck ? 1 : 0).toInt() == 1;
    o.FTPServerIP = ValueOf(row, "FTP_ServerIP", o.FTPServerIP).toString().left(kFtpTextMax);
    o.FTPServerPort = ValueOf(row, "FTP_ServerPort", o.FTPServerPort).toInt();
    o.FTPUserID = ValueOf(row, "FTP_UserID", o.FTPUserID).toString().left(kFtpTextMax);
    // Unlike its neighbours this has no default from the options: a NULL column passes an empty
    // text on. The cut to 50 characters comes after opening, since it applies to the clear text
    // and would damage a sealed one.
    o.FTPUserPW = OpenSecret(FSessions, ValueOf(row, "FTP_UserPW").toString()).left(kFtpTextMax);
    o.FWUpdateTime1 = ValueOf(row, "FW_UpdateTime1", o.FWUpdateTime1).toInt();
    o.FWUpdateTime2 = ValueOf(row, "FW_UpdateTime2", o.FWUpdateTime2).toInt();
    // The stored count is not read: a row holding 25 still gives 10 here.
    o.FWUpdateRunningCount = kStartFWRunningCount;
    return true;
}

bool TDMSite::SaveSiteInfo(QString* Error) {
    const TAppOptions& o = FSessions.Options();
    // Asked once and used for both the field list and the bindings below. The two must agree, or
    // the statement would have a parameter without a value or a value without a parameter.
    const bool sealed = FSessions.SiteKey().has_value();
    QString fields = QStringLiteral("SiteName, PWChangeTerm, QELM_Server, QELM_Port, FTP_ServerIP, FTP_ServerPort, "
                                    "FTP_UserID, FW_UpdateRunningCount, FW_UpdateTime1, FW_UpdateTime2, "
                                    "IPT_ServerType, IPT_ServerIP, IPT_URL, IPT_UserID, Data_path, Backup_path, "
                                    "Data_over, Data_day, KRO_Size_Check, Log_path, Cfg_path, Report_path");
    if (sealed) {
        fields += QStringLiteral(", FTP_UserPW, IPT_UserPW");
    } else {
        // Without the key a secret would go to the table in clear text: the stored ones stay as they are.
        Log(QStringLiteral("SaveSiteInfo"),
            QStringLiteral("no site key: the FTP and phone-list passwords are not stored"));
    }
    QStringList lines;
    QString sql;
    // The statement is made from the field list, with one parameter for each column. A column
    // added to the list therefore needs a matching bind below.
    BuildUpdateSQL(lines, QStringLiteral("SiteInfo"), fields, sql);
    TKroQuery q(FSessions.Server(), QStringLiteral("store the site settings"));
    if (!q.Prepare(lines.join(QStringLiteral("\r\n")))) {
        return Fail(Error, QStringLiteral("SaveSiteInfo"), q.LastError());
    }
    // Parameter names are the column name with a "p" in front: SiteName is bound as pSiteName. The
    // result of a bind is not looked at here.
    const auto bind = [&q](const char* Column, const QVariant& Value) {
        q.Bind(QStringLiteral("p") + QLatin1String(Column), Value);
    };
    bind("SiteName", o.SiteName);
    bind("PWChangeTerm", o.PWChangeTerm);
    bind("QELM_Server", o.QELMServerIP);
    bind("QELM_Port", o.QELMPort);
    bind("FTP_ServerIP", o.FTPServerIP);
    bind("FTP_ServerPort", o.FTPServerPort);
    bind("FTP_UserID", o.FTPUserID);
    bind("FW_UpdateRunningCount", o.FWUpdateRunningCount);
    bind("FW_UpdateTime1", o.FWUpdateTime1);
    bind("FW_UpdateTime2", o.FWUpdateTime2);
    bind("IPT_ServerType", static_cast<int>(o.IPTVendor));
    bind("IPT_ServerIP", o.IPTURL);
    bind("IPT_URL", QStringLiteral(""));
    bind("IPT_UserID", o.IPTText2);
    bind("Data_path", o.DataPath);
    bind("Backup_path", o.BackupPath);
    bind("Data_over", o.DataOver);
    bind("Data_day", o.DataDay);
    // The counterpart of the test in LoadSiteInfo, which takes only 1 as on.
    bind("KRO_Size_Check", o.SizeCheck ? 1 : 0);
    bind("Log_path", o.LogPath);
    bind("Cfg_path", o.CfgPath);
    bind("Report_path", o.ReportPath);
    // Both passwords are sealed with the site key before they are bound, so no clear text reaches
    // the table.
    if (sealed) {
        bind("FTP_UserPW", SealSecret(FSessions, o.FTPUserPW));
        bind("IPT_UserPW", SealSecret(FSessions, o.IPTText3));
    }
    if (!q.Exec()) {
        return Fail(Error, QStringLiteral("SaveSiteInfo"), q.LastError());
    }
    return true;
}

// Writes this one column and leaves the rest of the site row alone. The options are not touched,
// so the caller keeps FWUpdateRunningCount in step; otherwise the next SaveSiteInfo writes the
// options' older value back.
bool TDMSite::UpdateFWRunningCount(int Count, QString* Error) {
    TKroQuery q(FSessions.Server(), QStringLiteral("store the firmware upgrade count"));
    // The conditions stop at the first failure, so nothing is executed unless preparing and
    // binding both worked.
    if (!q.Prepare(QStringLiteral("UPDATE SiteInfo\r\nSET FW_UpdateRunningCount=:pFW_UpdateRunningCount")) ||
        !q.Bind(QStringLiteral("pFW_UpdateRunningCount"), Count) || !q.Exec()) {
        return Fail(Error, QStringLiteral("UpdateFWRunningCount"), q.LastError());
    }
    return true;
}

// ---- operators

int TDMSite::LoadUsers() {
    // The console never reads a password: the server checks them.
    TKroQuery q(FSessions.Server(), QStringLiteral("read the operators"));
    // The left join keeps operators that have no row in Manager2; their mail addresses come out
    // empty. Ordering by key gives the list the same order at every start.
    if (!q.Exec(QStringLiteral("Select Manager.UserIDX, Manager.User_ID, Manager.UserName, Manager.PhoneNo, "
                               "Manager.PWChangeDate, Manager.PWChangeTerm, Manager.PowerLevel, Manager.Descript, "
                               "Manager2.eMail_FROM, Manager2.eMail_To FROM Manager\r\n"
                               "LEFT JOIN Manager2 ON Manager.UserIDX = Manager2.UserIDX\r\n"
                               "ORDER BY Manager.UserIDX"))) {
        Log(QStringLiteral("LoadUsers"), q.LastError());
        // Zero stands both for a failed read and for an empty table; the log tells them apart.
        return 0;
    }
    // The options must already hold the site's term, so LoadSiteInfo has to run first for the
    // value in the table to count here.
    const int siteTerm = FSessions.Options().PWChangeTerm;
    int added = 0;
    int admins = 0;
    while (q.Next()) {
        const QSqlRecord row = q.Record();
        auto user = std::make_unique<TUserObj>();
        user->UserKey = ValueOf(row, "UserIDX", -1).toInt();
        user->UserID = ValueOf(row, "User_ID").toString();
        user->UserName = ValueOf(row, "UserName").toString();
        user->PhoneNo = ValueOf(row, "PhoneNo").toString();
        user->eMail_To = ValueOf(row, "eMail_To").toString();
        user->eMail_From = ValueOf(row, "eMail_FROM").toString();
        // -1 marks a date that was never recorded, whether the column is NULL or holds -1 itself.
        const int changed = ValueOf(row, "PWChangeDate", -1).toInt();
        // Never recorded: the site's term read as a day number, long past, so the password counts as expired.
        user->PWChangeDate = changed == -1 ? siteTerm : changed;
        user->PWChangeTerm = ValueOf(row, "PWChangeTerm", kDefaultPWChangeTerm).toInt();
        user->Level = ValueOf(row, "PowerLevel", 0).toInt();
        user->Descript = ValueOf(row, "Descript").toString();
        // Any level above 0 counts as an administrator, not just kAdminLevel.
        if (user->Level > 0) {
            ++admins;
        }
        FUsers.Add(std::move(user));
        ++added;
    }
    // Added to the count rather than assigned, as the operators are added to the list. Before
    // loading a second time the caller must empty both, or 2 administrators would be counted as 4.
    FUsers.AdminCount += admins;
    return added;
}

bool TDMSite::AddDefaultAdmin() {
    TSchemaOptions seed;
    // The first password comes from the same INI file as the other options and is handed straight
    // to the insert; it is not kept in the operator object made below.
    seed.ReadSeedSettings(FSessions.Options().IniFile());
    try {
        // This comes before any change in memory: when the insert throws, the operator list, the
        // administrator count and the server link are all left as they were.
        InsertFirstOperator(FSessions.Server(), seed.FirstOperatorPassword);
    } catch (const EDbError& e) {
        Log(QStringLiteral("AddDefaultAdmin"), e.Text());
        return false;
    }
    // Built by hand to mirror the new row, so the account is in the list without another
    // LoadUsers, which would add the operators again.
    auto admin = std::make_unique<TUserObj>();
    admin->UserKey = kFirstOperatorKey;
    admin->UserID = QString::fromLatin1(kFirstOperatorID);
    admin->UserName = admin->UserID;
    admin->Level = kAdminLevel;
    // Day 0 lies far enough back that the 30-day term has run out, so the seeded password counts
    // as expired from the start.
    admin->PWChangeDate = 0;
    admin->PWChangeTerm = kDefaultPWChangeTerm;
    FUsers.Add(std::move(admin));
    ++FUsers.AdminCount;
    // Having no link is not a failure, since the row is already written.
    if (FLink == nullptr) {
        Log(QStringLiteral("AddDefaultAdmin"),
            QStringLiteral("no server link: the server re-reads the account at its login"));
        return true;
    }
    // Tells the server which account changed: the operator's key travels in Value12, and ckAdd
    // marks it as a new one.
    TSpoolMsg msg;
    msg.Code = cmdAccountChanged;
    msg.Value8 = ckAdd;
    msg.Value12 = kFirstOperatorKey;
    msg.Value16 = ckAdd;
    msg.Text = QStringLiteral("Add");
    FLink->PostRequest(std::move(msg));
    // The server serves nothing but the login before it: the notice waits for the first flush after the login.
    if (FUsers.LogInUser() != nullptr) {
        FLink->FlushSpool();
    }
    return true;
}

// Expects OldPW to hold the password in force and PW() the new one. The object's change date is
// touched only after the server has stored the password.
bool TDMSite::SaveUserPassword(TUserObj* Operator) {
    if (Operator == nullptr) {
        return false;
    }
    // The server checks the old password against the session's operator and writes the row.
    TAccountRequest request;
    request.Kind = arkOwnPassword;
    request.Key = static_cast<std::uint32_t>(Operator->UserKey);
    request.OldPassword = Operator->OldPW;
    request.Password = Operator->PW();
    // Without a link the outcome is -1, which takes the same failure path as a refusal by the
    // server.
    const std::int32_t outcome = FLink != nullptr ? FLink->SaveAccount(request) : -1;
    if (outcome != arrStored) {
        const QString error = FLink != nullptr ? AccountResultText(outcome) : QStringLiteral("no server link");
        Log(QStringLiteral("SaveUserPassword"), error);
        // Puts the old password back, so the object again matches what the server holds and a
        // later attempt starts from the right one.
        Operator->SetPW(Operator->OldPW);
        ShowMessage(QStringLiteral("The password of %1 could not be changed: %2").arg(Operator->UserID, error));
        return false;
    }
    Operator->SetPWChangeDate(TodayNumber());
    // The new password becomes the old one for the next change; otherwise a second change in the
    // same session would send an outdated password for the server to check.
    Operator->OldPW = Operator->PW();
    return true;
}

// ---- form properties

std::optional<std::vector<TDMSite::TFormProperty>> TDMSite::ReadWindowProperties(const QString& Section) {
    TKroQuery q(FSessions.Local(), QStringLiteral("read the form properties"));
    if (!q.Prepare(QStringLiteral("SELECT * FROM KRO_Properties \r\nWHERE Section =:pSection")) ||
        !q.Bind(QStringLiteral("pSection"), Section) || !q.Exec()) {
        Log(QStringLiteral("LoadWindowProperties"), q.LastError());
        // Differs from an empty vector, which means the section simply has no rows yet.
        return std::nullopt;
    }
    std::vector<TFormProperty> rows;
    while (q.Next()) {
        rows.push_back({q.Value(QStringLiteral("ItemName")).toString(), q.Value(QStringLiteral("Property")).toString(),
                        q.Value(QStringLiteral("Value")).toInt()});
    }
    return rows;
}

void TDMSite::LoadWindowProperties(QWidget& Form, const QString& Section) {
    const std::optional<std::vector<TFormProperty>> rows = ReadWindowProperties(Section);
    if (!rows) {
        return;
    }
    // Collected once, before the rows are gone through; findChildren also reaches views nested
    // deep inside the form.
    const QList<QAbstractItemView*> grids = Form.findChildren<QAbstractItemView*>();
    for (const TFormProperty& row : *rows) {
        const QString& item = row.ItemName;
        const QString& property = row.Property;
        const int value = row.Value;
        // An empty name would equal the header text of every column that carries no name under the
        // role, and so would resize columns that were never meant.
        if (item.isEmpty()) {
            continue;
        }
        bool column = false;
        for (QAbstractItemView* grid : grids) {
            QAbstractItemModel* model = grid->model();
            // A view without a model has no columns to compare; testing the model in the loop
            // condition skips it.
            for (int c = 0; model != nullptr && c < model->columnCount(); ++c) {
                if (model->headerData(c, Qt::Horizontal, kColumnNameRole).toString() != item) {
                    continue;
                }
                // The search goes on after a match, so a column name shared by several grids on
                // the form sets the width in each of them.
                column = true;
                // A width stored on a wider screen or window is bounded to what the view can show.
                RestoreColumnWidth(*grid, c, value);
            }
        }
        // Grid columns come first: a widget whose object name equals a column name is not reached
        // by that row.
        if (column) {
            continue;
        }
        QWidget* widget = Form.findChild<QWidget*>(item);
        // A stored name that no longer exists on the form is passed over, so rows left from an
        // earlier layout do no harm.
        if (widget == nullptr) {
            continue;
        }
        // The order of the tests matters: a check box or a chart is handled by its kind whatever
        // the row's property says, and "W" and "H" count only for other widgets.
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            box->setChecked(value != 0);
        } else if (widget->inherits("QChartView")) {
            widget->resize(value, widget->height());
        } else if (property == QLatin1String("W")) {
            // Only one dimension changes at a time, so the two rows of a panel may come in either
            // order. A panel of 400 x 300 with W = 500 and H = 200 becomes 500 x 300, then 500 x
            // 200.
            widget->resize(value, widget->height());
        } else if (property == QLatin1String("H")) {
            widget->resize(widget->width(), value);
        }
    }
}

// Keeps one row for each section, item and property by looking first and then updating or
// inserting.
bool TDMSite::SaveProperty(const QString& Section, const QString& ItemName, const QString& Property, int Value) {
    TKroDatabase& db = FSessions.Local();
    // The three statements below use the same names for the key parameters, so one helper serves
    // both queries.
    const auto bindKey = [&](TKroQuery& Q) {
        return Q.Bind(QStringLiteral("pSection"), Section) && Q.Bind(QStringLiteral("pItemName"), ItemName) &&
               Q.Bind(QStringLiteral("pProperty"), Property);
    };
    // Opened before the look-up, so that finding the row and writing it belong to one transaction.
    // Each early return leaves without a commit.
    TKroTransaction transaction(db);
    TKroQuery find(db, QStringLiteral("look for a form property"));
    if (!transaction.Active() ||
        !find.Prepare(QStringLiteral("SELECT Value FROM KRO_Properties\r\nWHERE (Section = :pSection) AND "
                                     "(ItemName = :pItemName) AND (Property = :pProperty)")) ||
        !bindKey(find) || !find.Exec()) {
        Log(QStringLiteral("SaveProperty"), transaction.Active() ? find.LastError() : transaction.LastError());
        return false;
    }
    const bool exists = find.Next();
    // The look-up is finished before the write starts on the same connection; only the flag is
    // needed from it.
    find.Close();
    TKroQuery write(db, QStringLiteral("store a form property"));
    const QString sql =
        exists ? QStringLiteral("UPDATE KRO_Properties SET Value = :pValue\r\nWHERE (Section = :pSection) AND "
                                "(ItemName = :pItemName) AND (Property = :pProperty)")
               : QStringLiteral("INSERT INTO KRO_Properties (Section, ItemName, Property, Value)\r\n"
                                "VALUES (:pSection, :pItemName, :pProperty, :pValue)");
    if (!write.Prepare(sql) || !bindKey(write) || !write.Bind(QStringLiteral("pValue"), Value) || !write.Exec() ||
        !transaction.Commit()) {
        // When the query itself has no error, it was the commit that failed, and the text is taken
        // from the transaction.
        Log(QStringLiteral("SaveProperty"), write.LastError().isEmpty() ? transaction.LastError() : write.LastError());
        return false;
    }
    return true;
}

// ---- MAC vendors

QString MacCompanyFile(const QString& Home) {
    return AppHome::ShippedFile(Home, QStringLiteral("Report/MAC-COMPANY.TXT"));
}

QString TDMSite::GetMacCompany(const QString& Prefix) {
    // The file is opened at the first request and kept for the life of this object, so a later
    // change of AppPath is not followed.
    if (!FMacCompanies) {
        FMacCompanies = std::make_unique<TIniFile>(MacCompanyFile(FSessions.Options().AppPath));
    }
    // The prefix is the key as it stands, so it must be written the way the file writes its keys.
    // A prefix that is not listed gives an empty text.
    return FMacCompanies->ReadString(QStringLiteral("MacCompany"), Prefix, QString());
}

// ---- management groups

std::optional<std::vector<int>> TDMSite::GroupCodes(int GroupType, const QString& GroupName) {
    TKroQuery q(FSessions.Server(), QStringLiteral("look for a management group"));
    if (!q.Prepare(
            QStringLiteral("SELECT * From MgmtGroup\r\nWHERE (GroupType=:pGroupType) and (GroupName=:pGroupName)")) ||
        !q.Bind(QStringLiteral("pGroupType"), GroupType) || !q.Bind(QStringLiteral("pGroupName"), GroupName) ||
        !q.Exec()) {
        Log(QStringLiteral("SaveMgmtGroup"), q.LastError());
        // Must stay distinct from an empty list: SaveMgmtGroup inserts when no group is found, and
        // a failed read taken for "none" could create a second group of the same name.
        return std::nullopt;
    }
    std::vector<int> codes;
    while (q.Next()) {
        codes.push_back(q.Value(QStringLiteral("GroupCode")).toInt());
    }
    return codes;
}

// IP-user groups always draw a new code, whatever GivenCode says. Permit-rule groups draw one only
// for -1, so a given 5 stays 5. Other types get 0 and GivenCode is ignored.
int TDMSite::NewGroupCode(int GroupType, int GivenCode) {
    // An unset function counts as "no code came" and gives 0; calling an empty std::function would
    // throw.
    const auto ask = [](const std::function<int()>& Request) { return Request ? Request() : 0; };
    switch (GroupType) {
    case kIPUserGroupType:
        return ask(NextGroupCode);
    case kPermitRuleGroupType:
        return GivenCode == -1 ? ask(NextPermitGroupCode) : GivenCode;
    default:
        return 0;
    }
}

int TDMSite::InsertMgmtGroup(int GroupType, int ParentCode, int GroupCode, const QString& GroupName,
                             const QString& Descript) {
    const int code = NewGroupCode(GroupType, GroupCode);
    // For the two kinds that take codes from the server, 0 means none came and nothing is written.
    // For other types 0 is the regular code and goes into the row.
    if (code == 0 && (GroupType == kIPUserGroupType || GroupType == kPermitRuleGroupType)) {
        Log(QStringLiteral("InsertMgmtGroup"), QStringLiteral("no group code came from the server"));
        return -1;
    }
    TKroQuery q(FSessions.Server(), QStringLiteral("insert a management group"));
    if (!q.Prepare(
            QStringLiteral("INSERT INTO MgmtGroup\r\n (GroupType, GROUPCODE, GROUPNAME, DESCRIPT, PARENTCODE)\r\n"
                           " Values(:pGroupType, :pGROUPCODE, :pGROUPNAME, :pDESCRIPT, :pPARENTCODE)")) ||
        !q.Bind(QStringLiteral("pGroupType"), GroupType) || !q.Bind(QStringLiteral("pGROUPCODE"), code) ||
        !q.Bind(QStringLiteral("pGROUPNAME"), GroupName) || !q.Bind(QStringLiteral("pDESCRIPT"), Descript) ||
        !q.Bind(QStringLiteral("pPARENTCODE"), ParentCode) || !q.Exec()) {
        Log(QStringLiteral("InsertMgmtGroup"), q.LastError());
        return -1;
    }
    return code;
}

int TDMSite::SaveMgmtGroup(int GroupType, const QString& ParentName, const QString& Descript,
                           const QString& GroupName) {
    const std::optional<std::vector<int>> found = GroupCodes(GroupType, GroupName);
    if (!found) {
        return -1;
    }
    // With two or more groups of that name there is no telling which one is meant, so none is
    // changed.
    if (found->size() > 1) {
        Log(QStringLiteral("SaveMgmtGroup"),
            QStringLiteral("%1 groups are named \"%2\": nothing written").arg(found->size()).arg(GroupName));
        return -1;
    }
    // An existing group gets only a new description; ParentName is not looked at, so this call
    // does not move a group.
    if (found->size() == 1) {
        const int code = found->front();
        TKroQuery q(FSessions.Server(), QStringLiteral("describe a management group"));
        if (!q.Prepare(
                QStringLiteral("UPDATE MgmtGroup\r\n  SET DESCRIPT=:pDESCRIPT\r\n  WHERE (GroupType=:pGroupType) "
                               "and (GroupCode=:pGroupCode)")) ||
            !q.Bind(QStringLiteral("pDESCRIPT"), Descript) || !q.Bind(QStringLiteral("pGroupType"), GroupType) ||
            !q.Bind(QStringLiteral("pGroupCode"), code) || !q.Exec()) {
            Log(QStringLiteral("SaveMgmtGroup"), q.LastError());
            return -1;
        }
        return code;
    }
    // The parent is looked up among groups of the same type only, so a group of another type with
    // that name is not found.
    const std::optional<std::vector<int>> parents = GroupCodes(GroupType, ParentName);
    if (!parents) {
        return -1;
    }
    // 0 stands for the top level, used when no group has the parent's name. If several have it,
    // the first one returned is taken.
    const int parent = parents->empty() ? 0 : parents->front();
    // The -1 asks for a new code, which matters for permit-rule groups: any other value would be
    // used as the code itself.
    return InsertMgmtGroup(GroupType, parent, -1, GroupName, Descript);
}

} // namespace kro::console
