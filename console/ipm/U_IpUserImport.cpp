/*
 * Brings the lines of an import file into the tables of IP user groups, IP users and registered
 * hosts. Import runs TRun over the lines twice: a counting run outside a transaction finds how
 * many new keys the lines need, the keys are then fetched one by one, and a writing run inside one
 * transaction uses them up. Both runs load the tables afresh and add to their own maps what they
 * create, so a later line sees the rows of an earlier one. A change to a decision in Groups, User
 * or Host therefore has to hold for both runs. Database failures and stops travel as exceptions
 * inside a run and leave Import as false.
 */
#include "console/ipm/U_IpUserImport.h"

#include "console/ipm/CU_MyClass.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_HostStore.h"
#include "console/ipm/U_IpmContext.h"

#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"

#include <QElapsedTimer>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace kro::console {
namespace {

// The same number stands as a literal in the MgmtGroup query of Load; the two must agree, or
// groups would be written under a type that is not read back.
constexpr int kIpUserGroups = 30;

using THostKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// Level serves only to order the lines; the link to the parent goes by the name in Parent, taken
// from the line's group cell.
struct TGroupLine {
    int Level = 0;
    QString Name;
    QString Parent;
    QString Descript;
};

// The host part of a line, or why it is left out.
struct THostPart {
    std::int64_t MacNo = 0;
    THostAddress Address;
    int Type = 9;
    // Empty means the host can be stored; the other fields are meaningful only then.
    QString Refused;
};

// The characters a column of the server's tables holds (0 when it has no limit).
int ColumnSize(const char* Table, const char* Column) {
    // An unknown table or column ends as 0 just like a column without a limit, so a misspelt name
    // here silently switches the length check off.
    const TTableDef* layout = KroSchema::LayoutOf(QString::fromLatin1(Table));
    if (layout == nullptr) {
        return 0;
    }
    for (const TColumnDef& c : layout->Columns) {
        if (c.Name.compare(QLatin1String(Column), Qt::CaseInsensitive) == 0) {
            return c.Size;
        }
    }
    return 0;
}

// Why a line cannot be stored whole: a cell longer than the column it goes to. Empty when it fits.
QString TooLong(const TImportLine& Line) {
    struct TLimit {
        TImportCell Cell;
        const char* Caption;
        int Size;
    };
    // The same test by which Run decides to call Host, so that the host limits apply to the lines
    // that reach RegIP_DATA.
    const bool host = !Line.Cells.at(icMac).trimmed().isEmpty();
    static const int kPhone = std::min(ColumnSize("IP_Users", "PHONE"), ColumnSize("RegIP_DATA", "PhoneNo"));
    // Filled once, on the first call. A user name or description may go to both IP_Users and
    // RegIP_DATA, so the smaller column counts: with sizes 50 and 40, a text of 45 characters is
    // refused.
    static const TLimit kLimits[] = {
        {icUserName, "user name", std::min(ColumnSize("IP_Users", "IPUserName"), ColumnSize("RegIP_DATA", "UserName"))},
        {icIP, "IP address", ColumnSize("RegIP_DATA", "IP_Addr")},
        {icGroup, "group", ColumnSize("IP_Users", "GroupName")},
        {icPhone, "phone number", ColumnSize("IP_Users", "PHONE")},
        {icEMail, "e-mail address", ColumnSize("IP_Users", "EMAIL")},
        {icDescript, "description", std::min(ColumnSize("IP_Users", "Descript"), ColumnSize("RegIP_DATA", "Descript"))},
    };
    for (const TLimit& l : kLimits) {
        // A phone number goes to IP_Users alone on a user line, but also to RegIP_DATA on a host
        // line, where the smaller of the two sizes applies.
        const int size = l.Cell == icPhone && host ? kPhone : l.Size;
        const QString& cell = Line.Cells.at(l.Cell);
        // A group line's name cell holds the level mark besides the name.
        const qsizetype length = l.Cell == icUserName && cell.startsWith(QLatin1String("{G/"))
                                     ? cell.size() - cell.indexOf(QLatin1Char('}')) - 1
                                     : cell.size();
        if (size > 0 && length > size) {
            return QStringLiteral("the %1 has %2 characters, more than the %3 it may have")
                .arg(QLatin1String(l.Caption))
                .arg(length)
                .arg(size);
        }
    }
    return {};
}

// Reads the MAC, then the address, then the host type. Host stores nothing of the host when
// Refused is set, but the user of the line has been handled by then and stays.
THostPart HostPartOf(const TImportLine& Line) {
    THostPart h;
    h.MacNo = MacStrToInt64(Line.Cells.at(icMac).trimmed());
    if (h.MacNo <= 0) {
        // ParseImportFile rewrites only a MAC it can read, so the text quoted here is the cell as
        // it stood in the file.
        h.Refused = QStringLiteral("the MAC \"%1\" cannot be read").arg(Line.Cells.at(icMac));
        return h;
    }
    const QString ip = Line.Cells.at(icIP).trimmed();
    // The empty addresses stay DHCP hosts, so that an exported DHCP host imports back.
    if (ip == QLatin1String("0.0.0.0") || ip == QLatin1String("::")) {
        // Only Ok is set: the address numbers keep their initial values, from which Host works out
        // that this is a DHCP host.
        h.Address.Ok = true;
    } else {
        h.Address = ParseHostAddress(ip);
    }
    if (!h.Address.Ok) {
        h.Refused = QStringLiteral("the address \"%1\" cannot be read").arg(ip);
        return h;
    }
    bool ok = false;
    // An empty cell does not fail here when the lines come from ParseImportFile, which fills it
    // with kHostTypeUnknown; a word such as "printer" does.
    const int type = Line.Cells.at(icHostType).trimmed().toInt(&ok);
    if (!ok) {
        h.Refused = QStringLiteral("the host type \"%1\" is no number").arg(Line.Cells.at(icHostType));
    }
    // Stored as the registration editor stores it: a number that names no host type is Unknown.
    h.Type = NormalHostType(type);
    return h;
}

// The separator keeps pairs apart that would otherwise join to the same text: "ab" in group "c"
// and "a" in group "bc".
QString UserKey(const QString& Name, const QString& Group) {
    return Name + QChar(0x1F) + Group;
}

// Thrown when the progress asks to stop: the transaction is left without a commit.
struct TStopped {};

// How long the check of the lines runs before the window's events run again.
constexpr qint64 kCheckSliceMs = 20;

} // namespace

// Each figure is the new entries out of all handled: 3 new and 2 known hosts read "3 / 5". The
// text is empty when nothing was counted or skipped, and breaks its lines with a carriage return
// alone.
QString ImportSummaryText(const TImportSummary& S) {
    QString text;
    if (S.NewHosts > 0) {
        text = QStringLiteral(" Import has been finished up.\r\r    Registration IP : %1 / %2")
                   .arg(S.NewHosts)
                   .arg(S.NewHosts + S.OldHosts);
    }
    if (S.NewUsers > 0) {
        const QString users =
            QStringLiteral("  Registration User : %1 / %2").arg(S.NewUsers).arg(S.NewUsers + S.OtherUsers);
        text = text.isEmpty() ? QStringLiteral(" Import has been finished up.\r\r") + users
                              : text + QStringLiteral("\r\r") + users;
    }
    // Reached with an empty text only when nothing new was added, so this sentence never stands
    // beside the figures above.
    if (text.isEmpty() && (S.OtherUsers > 0 || S.OldHosts > 0)) {
        text = QStringLiteral("This data was already registerd.");
    }
    if (!S.Skipped.isEmpty()) {
        // Every line left out is named, up to a screenful; the log holds them all.
        constexpr qsizetype kNamed = 20;
        QString skipped = QStringLiteral("  Lines left out : %1").arg(S.Skipped.size());
        for (const QString& line : S.Skipped.mid(0, kNamed)) {
            skipped += QStringLiteral("\r   ") + line;
        }
        if (S.Skipped.size() > kNamed) {
            skipped += QStringLiteral("\r   ... and %1 more (see the log)").arg(S.Skipped.size() - kNamed);
        }
        text = text.isEmpty() ? skipped : text + QStringLiteral("\r\r") + skipped;
    }
    return text;
}

// One pass over the lines. Counting decides what every line would do against what the tables hold and counts the
// keys that takes; writing does it with keys taken before. Both passes make the same decisions.
class TIpUserImporter::TRun {
public:
    // Keys may be null only for a counting run, which does not touch it. Load has to come before
    // Run, since the maps start empty and every line would otherwise count as new.
    TRun(TIpUserImporter& Owner, bool Write, std::map<std::int32_t, std::deque<std::int32_t>>* Keys)
        : FOwner(Owner), FWrite(Write), FKeys(Keys), FStore(Owner.FDatabase) {}

    bool Load(QString* Error) {
        TKroQuery users(FOwner.FDatabase, QStringLiteral("read the IP users"));
        if (!users.Exec(QStringLiteral("SELECT IPUserCode, IPUserName, GroupName FROM IP_Users"))) {
            return Fail(Error, users.LastError());
        }
        while (users.Next()) {
            // Should two rows share a name and a group, the one read last wins, and its code is
            // the one the lines update and link to.
            FUsers[UserKey(users.Value(1).toString(), users.Value(2).toString())] = users.Value(0).toLongLong();
        }
        TKroQuery hosts(FOwner.FDatabase, QStringLiteral("read the registered hosts"));
        if (!hosts.Exec(QStringLiteral("SELECT Mac_No, IP_No, IP_No_V6 FROM RegIP_DATA"))) {
            return Fail(Error, hosts.LastError());
        }
        while (hosts.Next()) {
            FHosts.insert({hosts.Value(0).toLongLong(), hosts.Value(1).toLongLong(), hosts.Value(2).toLongLong()});
        }
        TKroQuery groups(FOwner.FDatabase, QStringLiteral("read the IP user groups"));
        if (!groups.Exec(QStringLiteral("SELECT GroupCode, GroupName FROM MgmtGroup WHERE GroupType = 30"))) {
            return Fail(Error, groups.LastError());
        }
        while (groups.Next()) {
            // Several groups may bear one name, so all their codes are kept; Groups needs to know
            // when a name is ambiguous.
            FGroups[groups.Value(1).toString()].push_back(groups.Value(0).toInt());
        }
        return true;
    }

    // Progress: told after each line when writing (steps from First on, of Total); false stops with TStopped.
    bool Run(const std::vector<TImportLine>& Lines, std::int64_t RegTime, TImportSummary& S, QString* Error,
             const TProgress& Progress = {}, int First = 0, int Total = 0) {
        // Prepare, Bind, Exec and Key throw std::runtime_error, which ends the pass at the first
        // failure and is turned into Error below. Rows written before it are undone by Import's
        // transaction, not here.
        try {
            // Groups go through all the lines first, because a subgroup may stand above its parent
            // in the file; the loop below then passes over the group lines.
            Groups(Lines, S);
            int done = First;
            for (const TImportLine& line : Lines) {
                if (const QString why = TooLong(line); !why.isEmpty()) {
                    // Skipped lines are reported by the counting run alone, here and in Groups and
                    // Host; Import copies its list into the written summary, so a second report
                    // would name each line twice.
                    if (!FWrite) {
                        S.Skipped << QStringLiteral("line %1: left out: %2").arg(line.LineNo).arg(why);
                    }
                } else if (!line.Cells.at(icUserName).startsWith(QLatin1String("{G/"))) {
                    // The user comes before the host, because the host's row stores the user's
                    // code.
                    const std::int64_t userCode = User(line, S);
                    if (!line.Cells.at(icMac).trimmed().isEmpty()) {
                        Host(line, userCode, RegTime, S);
                    }
                }
                if (Progress && !Progress(++done, Total)) {
                    // TStopped is not derived from std::runtime_error, so it passes the handler
                    // below and reaches Import, which can tell a stop from a failure.
                    throw TStopped{};
                }
            }
        } catch (const std::runtime_error& e) {
            return Fail(Error, QString::fromStdString(e.what()));
        }
        return true;
    }

    // How many new keys of each kind the counting run would take; it stays empty in a writing run.
    std::map<std::int32_t, int> Needed;

private:
    static bool Fail(QString* Error, const QString& Text) {
        if (Error != nullptr) {
            *Error = Text;
        }
        return false;
    }

    // The one source of codes for new rows. Both runs must call it for the same rows, or the
    // number of keys fetched no longer matches the number used.
    std::int32_t Key(std::int32_t Kind) {
        if (!FWrite) {
            ++Needed[Kind];
            // A placeholder that is never stored: the first of a kind is -1 - 1 = -2, the next -3.
            // It must not be 0, which Host reads as "no user".
            return -1 - Needed[Kind];
        }
        std::deque<std::int32_t>& pool = (*FKeys)[Kind];
        if (pool.empty()) {
            // Possible when the tables changed between the runs: with three keys fetched for three
            // new users, a known user deleted meanwhile makes a fourth. The import then fails
            // whole. In the opposite case keys are left over unused.
            throw std::runtime_error("fewer keys came than the import needs");
        }
        const std::int32_t key = pool.front();
        pool.pop_front();
        return key;
    }

    // Exec, Bind and Prepare turn a false return into an exception, so the methods below need no
    // checks of their own and cannot go on after a failed statement.
    void Exec(TKroQuery& Q) {
        if (!Q.Exec()) {
            throw std::runtime_error(Q.LastError().toStdString());
        }
    }
    void Bind(TKroQuery& Q, const char* Name, const QVariant& Value) {
        if (!Q.Bind(QString::fromLatin1(Name), StoredValue(Value))) {
            throw std::runtime_error(Q.LastError().toStdString());
        }
    }
    void Prepare(TKroQuery& Q, const QString& Sql) {
        if (!Q.Prepare(Sql)) {
            throw std::runtime_error(Q.LastError().toStdString());
        }
    }

    void Groups(const std::vector<TImportLine>& Lines, TImportSummary& S) {
        std::vector<TGroupLine> groups;
        for (const TImportLine& line : Lines) {
            TGroupLine g;
            // A group line that is too long is dropped without a word here, because Run's loop
            // names it.
            if (!ParseGroupLine(line.Cells.at(icUserName), g.Level, g.Name) || !TooLong(line).isEmpty()) {
                continue;
            }
            // ParseGroupLine gives level -1 for "{G/x}Lab" or a missing brace, and an empty name
            // for "{G/1}".
            if (g.Level < 0 || g.Name.isEmpty()) {
                if (FWrite) {
                    continue;
                }
                S.Skipped << QStringLiteral("line %1: the group line \"%2\" has no level from 0 up or no name")
                                 .arg(line.LineNo)
                                 .arg(line.Cells.at(icUserName));
                continue;
            }
            g.Parent = line.Cells.at(icGroup);
            g.Descript = line.Cells.at(icDescript);
            groups.push_back(std::move(g));
        }
        // Parents before their subgroups.
        std::stable_sort(groups.begin(), groups.end(),
                         [](const TGroupLine& A, const TGroupLine& B) { return A.Level < B.Level; });
        for (const TGroupLine& g : groups) {
            // Creates an empty entry for an unknown name. The reference stays valid through the
            // lookups below, as a std::map does not move its elements.
            std::vector<int>& codes = FGroups[g.Name];
            // With several codes under one name there is no telling which group the line means, so
            // none is changed.
            if (codes.size() > 1) {
                if (FWrite) {
                    continue;
                }
                S.Skipped << QStringLiteral("the group \"%1\" is not unique: left as it is").arg(g.Name);
                continue;
            }
            if (codes.size() == 1) {
                // A known group gets only its description from the file; its place under its
                // parent stays.
                if (FWrite) {
                    TKroQuery q(FOwner.FDatabase, QStringLiteral("describe an IP user group"), true);
                    Prepare(q, QStringLiteral("UPDATE MgmtGroup SET DESCRIPT=:pDESCRIPT WHERE (GroupType=:pGroupType) "
                                              "and (GroupCode=:pGroupCode)"));
                    Bind(q, "pDESCRIPT", g.Descript);
                    Bind(q, "pGroupType", kIpUserGroups);
                    Bind(q, "pGroupCode", codes.front());
                    Exec(q);
                }
                continue;
            }
            const auto parent = FGroups.find(g.Parent);
            // The first code stands for an ambiguous parent name, and 0 for no parent found. The
            // check for an empty list matters when a new group names itself as parent: its own
            // entry exists by now but has no code yet.
            const int parentCode = parent != FGroups.end() && !parent->second.empty() ? parent->second.front() : 0;
            const std::int32_t code = Key(kGroupKeyKind);
            if (FWrite) {
                TKroQuery q(FOwner.FDatabase, QStringLiteral("insert an IP user group"), true);
                Prepare(q, QStringLiteral("INSERT INTO MgmtGroup (GroupType, GROUPCODE, GROUPNAME, DESCRIPT, "
                                          "PARENTCODE) Values(:pGroupType, :pGROUPCODE, :pGROUPNAME, :pDESCRIPT, "
                                          ":pPARENTCODE)"));
                Bind(q, "pGroupType", kIpUserGroups);
                Bind(q, "pGROUPCODE", code);
                Bind(q, "pGROUPNAME", g.Name);
                Bind(q, "pDESCRIPT", g.Descript);
                Bind(q, "pPARENTCODE", parentCode);
                Exec(q);
            }
            // Lets subgroups find their parent and makes a repeated group line a known group,
            // which takes no second key. The counting run adds its placeholder for the same
            // reason.
            codes.push_back(code);
        }
    }

    // Returns the code the host's row is to carry, 0 for a line without a user name. Such a line
    // still counts among the other users.
    std::int64_t User(const TImportLine& Line, TImportSummary& S) {
        const QString name = Line.Cells.at(icUserName);
        if (name.isEmpty()) {
            ++S.OtherUsers;
            return 0;
        }
        const QString group = Line.Cells.at(icGroup);
        const QString key = UserKey(name, group);
        const auto found = FUsers.find(key);
        if (found == FUsers.end()) {
            const std::int32_t code = Key(kIpUserKeyKind);
            if (FWrite) {
                TKroQuery q(FOwner.FDatabase, QStringLiteral("insert an IP user"), true);
                Prepare(q, QStringLiteral("INSERT INTO IP_USERS (IpUserCode, IpUserName, GROUPNAME, PHONE, eMail, "
                                          "DESCRIPT) VALUES (:pIpUserCode, :pIpUserName, :pGROUPNAME, :pPHONE, "
                                          ":peMail, :pDESCRIPT)"));
                Bind(q, "pIpUserCode", code);
                Bind(q, "pIpUserName", name);
                Bind(q, "pGROUPNAME", group);
                Bind(q, "pPHONE", Line.Cells.at(icPhone));
                Bind(q, "peMail", Line.Cells.at(icEMail));
                Bind(q, "pDESCRIPT", Line.Cells.at(icDescript));
                Exec(q);
            }
            // A later line with the same name and group finds this code, so a user with five hosts
            // is inserted once and then counted four times as known.
            FUsers[key] = code;
            ++S.NewUsers;
            return code;
        }
        ++S.OtherUsers;
        // Keeping users spares their stored details only: the code is still returned, and the
        // line's host is still linked to the user.
        if (FWrite && !FOwner.FKeepUsers) {
            // A host line carries the host's phone and description, not the user's, and the user's e-mail only
            // when the list showed it: its empty e-mail leaves the user's.
            const bool userLine = Line.Cells.at(icMac).isEmpty() || Line.Cells.at(icIP).isEmpty();
            if (userLine || !Line.Cells.at(icEMail).isEmpty()) {
                TKroQuery q(FOwner.FDatabase, QStringLiteral("update an IP user"), true);
                Prepare(q, userLine
                               ? QStringLiteral("UPDATE IP_USERS SET PHONE=:pPHONE, eMail=:peMail, "
                                                "DESCRIPT=:pDESCRIPT WHERE (IpUserCode=:pIpUserCode)")
                               : QStringLiteral("UPDATE IP_USERS SET eMail=:peMail WHERE (IpUserCode=:pIpUserCode)"));
                Bind(q, "peMail", Line.Cells.at(icEMail));
                Bind(q, "pIpUserCode", static_cast<qint64>(found->second));
                // These two names occur only in the longer statement, so they are bound only for
                // it.
                if (userLine) {
                    Bind(q, "pPHONE", Line.Cells.at(icPhone));
                    Bind(q, "pDESCRIPT", Line.Cells.at(icDescript));
                }
                Exec(q);
            }
        }
        return found->second;
    }

    // Stores the host under MAC and address together: a known MAC at another address is a new host
    // with its own row and key.
    void Host(const TImportLine& Line, std::int64_t UserCode, std::int64_t RegTime, TImportSummary& S) {
        const THostPart h = HostPartOf(Line);
        if (!h.Refused.isEmpty()) {
            if (!FWrite) {
                S.Skipped << QStringLiteral("line %1: host left out: %2").arg(Line.LineNo).arg(h.Refused);
            }
            return;
        }
        QString vendor;
        int at = 0;
        QString digits = Line.Cells.at(icMac);
        digits.remove(QLatin1Char(':')).remove(QLatin1Char('-')).remove(QLatin1Char(' '));
        // The lookup goes by the first six digits, "001A2B" for "00-1A-2B-3C-4D-5E". The name is
        // cut from the found entry from its eighth character on, 40 characters at most, and stays
        // empty when there is no list or no match.
        if (FOwner.FVendors != nullptr && FOwner.FVendors->FindPrefix(digits.left(6), at)) {
            vendor = FOwner.FVendors->At(at).mid(7, 40);
        }
        const bool dhcp = h.Address.IP_No + h.Address.IP_No_v6 == 0;
        const QString userName = UserCode != 0 ? Line.Cells.at(icUserName) : QString();
        const THostKey key{h.MacNo, h.Address.IP_No, h.Address.IP_No_v6};
        if (FHosts.count(key) != 0) {
            ++S.OldHosts;
            if (FWrite) {
                TKroQuery q(FOwner.FDatabase, QStringLiteral("update an imported host"), true);
                // Replaces what the file carries, even with empty cells, and leaves the row's
                // MgmtID and registration time alone.
                Prepare(q, QStringLiteral("UPDATE RegIP_DATA SET Registerd=1, IsDHCP=:pIsDHCP, USERCODE=:pUSERCODE, "
                                          "USERNAME=:pUSERNAME, DeviceType=:pDeviceType, MacCompany=:pMacCompany, "
                                          "PhoneNo=:pPhoneNo, DESCRIPT=:pDESCRIPT, Changed=:pChanged "
                                          "WHERE (MAC_No=:pMAC_No) AND (IP_No=:pIP_No) AND (IP_No_v6=:pIP_No_v6)"));
                Bind(q, "pIsDHCP", dhcp ? 1 : 0);
                Bind(q, "pUSERCODE", static_cast<qint64>(UserCode));
                Bind(q, "pUSERNAME", userName);
                Bind(q, "pDeviceType", h.Type);
                Bind(q, "pMacCompany", vendor);
                Bind(q, "pPhoneNo", Line.Cells.at(icPhone));
                Bind(q, "pDESCRIPT", Line.Cells.at(icDescript));
                Bind(q, "pChanged", kHostChanged);
                Bind(q, "pMAC_No", static_cast<qint64>(h.MacNo));
                Bind(q, "pIP_No", static_cast<qint64>(h.Address.IP_No));
                Bind(q, "pIP_No_v6", static_cast<qint64>(h.Address.IP_No_v6));
                Exec(q);
            }
        } else {
            ++S.NewHosts;
            const std::int32_t id = Key(kRegisteredHostKeyKind);
            if (FWrite) {
                TRegHost r;
                r.MgmtID = id;
                r.MacNo = h.MacNo;
                r.MacText = Line.Cells.at(icMac);
                r.IP_No = h.Address.IP_No;
                r.IP_No_v6 = h.Address.IP_No_v6;
                r.IPText = Line.Cells.at(icIP);
                r.DHCP = dhcp;
                // The file says nothing of where the host is connected, so this and the next
                // fields get fixed values.
                r.DeviceID = 0;
                r.VLAN = -1;
                r.RxUnit = -1;
                r.RxPort = -1;
                r.FlowCtrl = -1;
                r.Online = 0;
                r.DeviceType = h.Type;
                r.UserCode = UserCode;
                r.UserName = userName;
                r.RegTime = RegTime;
                r.MacCompany = vendor;
                r.PhoneNo = Line.Cells.at(icPhone);
                r.Descript = Line.Cells.at(icDescript);
                QString error;
                if (!FStore.InsertRow(r, &error)) {
                    throw std::runtime_error(error.toStdString());
                }
            }
            // A second line with the same MAC and address then updates this row instead of
            // inserting it again, and takes no key in either run.
            FHosts.insert(key);
        }
        if (FWrite) {
            // Done for new and known hosts alike. A host that was never detected has no row here,
            // which is no error: Marked just does not grow.
            TKroQuery q(FOwner.FDatabase, QStringLiteral("mark an imported host detected"), true);
            Prepare(q, QStringLiteral("UPDATE IPM_DATA SET Changed=:pChanged, Registerd=1 "
                                      "WHERE (MAC_No=:pMAC_No) AND (IP_No=:pIP_No) AND (IP_No_v6=:pIP_No_v6)"));
            Bind(q, "pChanged", kDetectedRegistered);
            Bind(q, "pMAC_No", static_cast<qint64>(h.MacNo));
            Bind(q, "pIP_No", static_cast<qint64>(h.Address.IP_No));
            Bind(q, "pIP_No_v6", static_cast<qint64>(h.Address.IP_No_v6));
            Exec(q);
            S.Marked += q.NumRowsAffected();
        }
    }

    TIpUserImporter& FOwner;
    bool FWrite;
    std::map<std::int32_t, std::deque<std::int32_t>>* FKeys;
    THostStore FStore;
    // Codes by UserKey; in a counting run the values of new users are placeholders.
    std::map<QString, std::int64_t> FUsers;
    std::set<THostKey> FHosts;
    std::map<QString, std::vector<int>> FGroups;
};

// Vendors may be null, which leaves the vendor names empty. An empty NextID fails only an import
// that needs a new key.
TIpUserImporter::TIpUserImporter(TKroDatabase& Database, TNextID NextID, const TSortedList* Vendors, bool KeepUsers)
    : FDatabase(Database), FNextID(std::move(NextID)), FVendors(Vendors), FKeepUsers(KeepUsers) {}

bool TIpUserImporter::Import(const std::vector<TImportLine>& Lines, std::int64_t RegTime, TImportSummary& Summary,
                             QString* Error) {
    // Cleared at the start, so that a stop of an earlier import does not mark this one.
    FStopped = false;
    const auto stopped = [&] {
        FStopped = true;
        if (Error != nullptr) {
            *Error = QStringLiteral("The import was stopped: nothing was imported.");
        }
        return false;
    };
    // What the lines need, from the tables as they are now; no transaction is open while the server is asked.
    TImportSummary counted;
    TRun count(*this, false, nullptr);
    // The check of every line is long for a large file: the window's events run between its lines (the bar stays at
    // its start), and a Cancel then stops before anything is asked or written.
    QElapsedTimer slice;
    slice.start();
    // Answers true without asking until the slice has passed, since calling the window for each
    // line would slow the check. The steps Run passes are ignored.
    const TProgress checking = [this, &slice, &Lines](int, int) {
        if (!FProgress || slice.elapsed() < kCheckSliceMs) {
            return true;
        }
        slice.restart();
        return FProgress(0, static_cast<int>(Lines.size()));
    };
    try {
        // Load fills Error itself when it fails, and Run is then not started.
        if (!count.Load(Error) || !count.Run(Lines, RegTime, counted, Error, checking)) {
            return false;
        }
    } catch (const TStopped&) {
        return stopped();
    }
    int keyCount = 0;
    for (const auto& [kind, needed] : count.Needed) {
        keyCount += needed;
    }
    // One step per key and one per line: 5 keys and 10 lines make 15. The writing run starts from
    // keyCount, so its first line reports step 6 and the bar does not jump back.
    const int total = keyCount + static_cast<int>(Lines.size());
    int done = 0;
    std::map<std::int32_t, std::deque<std::int32_t>> keys;
    for (const auto& [kind, needed] : count.Needed) {
        for (int i = 0; i < needed; ++i) {
            // A missing key ends the import before the transaction opens, so there is nothing to
            // undo; keys that came before it are simply not used.
            const std::optional<std::int32_t> key = FNextID ? FNextID(kind) : std::nullopt;
            if (!key) {
                if (Error != nullptr) {
                    *Error =
                        QStringLiteral("No new key of kind %1 came from the server: nothing was imported.").arg(kind);
                }
                return false;
            }
            keys[kind].push_back(*key);
            if (FProgress && !FProgress(++done, total)) {
                return stopped();
            }
        }
    }
    // Opened only now, so that no transaction waits on the server's answers. Each return before
    // Commit leaves it to roll back.
    TKroTransaction tx(FDatabase);
    if (!tx.Active()) {
        if (Error != nullptr) {
            *Error = tx.LastError();
        }
        return false;
    }
    TImportSummary written;
    // The writing run adds no skipped lines of its own; its other counts are made anew from what
    // it really does.
    written.Skipped = counted.Skipped;
    TRun write(*this, true, &keys);
    try {
        // Loads the tables again, because they may have changed while the keys were fetched.
        if (!write.Load(Error) || !write.Run(Lines, RegTime, written, Error, FProgress, keyCount, total)) {
            return false;
        }
    } catch (const TStopped&) {
        return stopped(); // the transaction rolls back as it goes
    }
    if (!tx.Commit()) {
        if (Error != nullptr) {
            *Error = tx.LastError();
        }
        return false;
    }
    // Logged only after the commit, so a failed or stopped import leaves no skipped lines in the
    // log.
    for (const QString& s : written.Skipped) {
        WriteExceptionLog(LogError, QStringLiteral("FM_ImportIpUser.ImportRows"), s);
    }
    // The caller's summary is set on success alone; after a false return it still holds what it
    // held before.
    Summary = written;
    return true;
}

} // namespace kro::console
