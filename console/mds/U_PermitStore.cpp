/*
 * Reads and writes permit groups, their rules and the assignments of rules to devices in the
 * server database. Statements run through Exec, which throws EPermitStore on failure; Read and
 * InTransaction catch it, log it and turn it into an empty optional or false. Each writing method
 * is one transaction, so a failing statement takes the earlier ones back with it. The free text
 * functions bring addresses, names and protocols into one uniform form, and PermitValuesText
 * flattens a rule into the line that SaveGroup stores with each assignment.
 */
#include "console/mds/U_PermitStore.h"

#include "console/ipm/U_IpmContext.h"

#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

namespace kro::console {
namespace {

using TBinds = std::vector<std::pair<const char*, QVariant>>;

// A failed statement: its error for the caller, and the log line.
struct EPermitStore {
    QString Text;
};

// Chars is a set of single characters, not a substring: removing " ." from "10. 0" leaves "100".
QString Without(QString Text, const QString& Chars) {
    for (const QChar c : Chars) {
        Text.remove(c);
    }
    return Text;
}

void SetError(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
}

// Once Prepare or a Bind fails, the remaining binds and the execution are skipped, so LastError
// still describes the first failure. Call it inside Read or InTransaction, which catch what it
// throws.
void Exec(TKroQuery& Q, const QString& Sql, const TBinds& Binds) {
    bool ok = Q.Prepare(Sql);
    for (const auto& [name, value] : Binds) {
        ok = ok && Q.Bind(QString::fromLatin1(name), StoredValue(value));
    }
    if (!ok || !Q.Exec()) {
        throw EPermitStore{Q.LastError()};
    }
}

// For statements without a result: the query object ends with this call, so a read needs its own
// TKroQuery to fetch from.
void Exec(TKroDatabase& Db, const QString& Purpose, const QString& Sql, const TBinds& Binds) {
    TKroQuery q(Db, Purpose);
    Exec(q, Sql, Binds);
}

// Runs Work in one transaction; false (logged, with Error) when a statement or the commit failed.
bool InTransaction(TKroDatabase& Db, const QString& Name, QString* Error, const std::function<void()>& Work) {
    TKroTransaction t(Db);
    try {
        // Work must not start without an active transaction, or its statements could not be rolled
        // back together.
        if (!t.Active()) {
            throw EPermitStore{t.LastError()};
        }
        Work();
        // A failed commit takes the same way out as a failed statement: rollback, log line, error
        // text, false.
        if (!t.Commit()) {
            throw EPermitStore{t.LastError()};
        }
        return true;
    } catch (const EPermitStore& e) {
        // The error text was copied into the exception before this point, so the rollback cannot
        // replace it with a message of its own.
        t.Rollback();
        WriteExceptionLog(LogError, QStringLiteral("TPermitStore.") + Name, e.Text);
        SetError(Error, e.Text);
        return false;
    }
}

// Runs a read; nothing (logged, with Error) when it failed.
template <class T> std::optional<T> Read(const QString& Name, QString* Error, const std::function<T()>& Work) {
    try {
        // An empty result stands for a failed read only. A read that finds no rows returns a
        // filled optional with an empty list, and callers have to tell the two apart.
        return Work();
    } catch (const EPermitStore& e) {
        WriteExceptionLog(LogError, QStringLiteral("TPermitStore.") + Name, e.Text);
        SetError(Error, e.Text);
        return std::nullopt;
    }
}

// Columns are fetched by name because the rules are read with SELECT *, which promises no fixed
// order here. Comment and Phy_Port are not carried in TPermitRule, so a rule written back gets
// them from the writing method.
TPermitRule RuleOf(const TKroQuery& Q) {
    TPermitRule r;
    r.RuleID = Q.Value(QStringLiteral("Rule_ID")).toInt();
    r.GroupID = Q.Value(QStringLiteral("Group_ID")).toInt();
    r.RuleName = Q.Value(QStringLiteral("RuleName")).toString();
    r.RuleType = Q.Value(QStringLiteral("RuleType")).toInt();
    r.Protocol = Q.Value(QStringLiteral("Protocol")).toInt();
    r.SrcMac = Q.Value(QStringLiteral("Src_Mac")).toString();
    r.SrcMacWild = Q.Value(QStringLiteral("Src_MacWild")).toString();
    r.SrcIP = Q.Value(QStringLiteral("Src_IP")).toString();
    r.SrcPort = Q.Value(QStringLiteral("Src_Port")).toInt();
    r.DstMac = Q.Value(QStringLiteral("Dst_Mac")).toString();
    r.DstMacWild = Q.Value(QStringLiteral("Dst_MacWild")).toString();
    r.DstIP = Q.Value(QStringLiteral("Dst_IP")).toString();
    r.DstPort = Q.Value(QStringLiteral("Dst_Port")).toInt();
    return r;
}

const QString kInsertRule = QStringLiteral(
    "INSERT INTO PermitRule (Rule_ID, Group_ID, RuleName, RuleType, Protocol, Src_IP, Src_Mac, Src_MacWild, "
    "Src_Port, Dst_IP, Dst_Mac, Dst_MacWild, Dst_Port, Phy_Port, Comment) VALUES (:pRule_ID, :pGroup_ID, "
    ":pRuleName, :pRuleType, :pProtocol, :pSrc_IP, :pSrc_Mac, :pSrc_MacWild, :pSrc_Port, :pDst_IP, :pDst_Mac, "
    ":pDst_MacWild, :pDst_Port, 0, :pComment)");

// The values of a rule's columns, by parameter.
TBinds RuleBinds(const TPermitRule& R, const QVariant& Comment) {
    // The group is left out on purpose: the statement of UpdateRule has no :pGroup_ID, while
    // InsertRuleRow adds it for its own. The names must match the parameters of both statements.
    return {{"pRule_ID", R.RuleID},         {"pRuleName", R.RuleName},      {"pRuleType", R.RuleType},
            {"pProtocol", R.Protocol},      {"pSrc_IP", R.SrcIP},           {"pSrc_Mac", R.SrcMac},
            {"pSrc_MacWild", R.SrcMacWild}, {"pSrc_Port", R.SrcPort},       {"pDst_IP", R.DstIP},
            {"pDst_Mac", R.DstMac},         {"pDst_MacWild", R.DstMacWild}, {"pDst_Port", R.DstPort},
            {"pComment", Comment}};
}

void InsertRuleRow(TKroDatabase& Db, const TPermitRule& R, const QVariant& Comment) {
    TBinds binds = RuleBinds(R, Comment);
    binds.emplace_back("pGroup_ID", R.GroupID);
    Exec(Db, QStringLiteral("insert a permit rule"), kInsertRule, binds);
}

void DeleteGroupRules(TKroDatabase& Db, int GroupCode) {
    Exec(Db, QStringLiteral("delete the rules of a permit group"),
         QStringLiteral("DELETE FROM PermitRule WHERE Group_ID = :pGroup_ID"), {{"pGroup_ID", GroupCode}});
}

void DeleteGroupAssignments(TKroDatabase& Db, int GroupCode) {
    Exec(Db, QStringLiteral("delete the assignments of a permit group"),
         QStringLiteral("DELETE FROM PermitDevice WHERE Group_ID = :pGroup_ID"), {{"pGroup_ID", GroupCode}});
}

// The type belongs to the condition: MgmtGroup is keyed by type and code here, and a group of
// another type with the same code must stay.
void DeleteGroupRow(TKroDatabase& Db, int GroupCode) {
    Exec(Db, QStringLiteral("delete a permit group"),
         QStringLiteral("DELETE FROM MgmtGroup WHERE (GroupType = :pGroupType) AND (GroupCode = :pGroupCode)"),
         {{"pGroupType", kPermitGroupType}, {"pGroupCode", GroupCode}});
}

} // namespace

QString PermitIPText(const QString& Text) {
    if (Without(Text, QStringLiteral(" .")).isEmpty() || Text.compare(QLatin1String("ANY"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("any");
    }
    return Without(Text, QStringLiteral(" "));
}

QString PermitMacText(const QString& Text) {
    // Separators alone, as in "  -  -  ", mean any MAC. A real one keeps its separators and is
    // upper-cased, so "00-1a-2b" becomes "00-1A-2B"; the word "any" is returned before that and
    // stays in lower case.
    if (Without(Text, QStringLiteral(" .-:")).isEmpty() ||
        Text.compare(QLatin1String("ANY"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("any");
    }
    return Without(Text, QStringLiteral(" ")).toUpper();
}

QString PermitMacWildText(const QString& Text) {
    // Unlike an address, an empty wildcard stays empty and does not become "any".
    if (Without(Text, QStringLiteral(" .-:")).isEmpty()) {
        return {};
    }
    return Without(Text, QStringLiteral(" ")).toUpper();
}

QString PermitGroupName(const QString& Text) {
    // Trimming comes first so that outer blanks do not turn into underscores: " Web Servers "
    // becomes "Web_Servers". Two blanks inside give two underscores.
    QString name = Text.trimmed();
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return name;
}

QString PermitProtocolText(int Protocol) {
    // The number is padded with zeros to three digits: protocol 6 gives " 006 : " and then its
    // name. The leading blank is part of the text.
    return QStringLiteral(" %1 : %2")
        .arg(Protocol, 3, 10, QLatin1Char('0'))
        .arg(ProtocolNumberToName(static_cast<quint32>(Protocol)));
}

QString PermitPortText(int Port) {
    return Port == kAnyPort ? QStringLiteral("any") : QString::number(Port);
}

QString PermitValuesText(const TPermitRule& R) {
    // The position gives each of the twelve fields its meaning, so the empty second one must stay.
    // Ports are written as numbers, kAnyPort included, and not as the "any" of PermitPortText. A
    // rule "web" of type 1 with protocol 6 starts with "web,,1, 006 : ".
    return QStringList{R.RuleName,
                       QString(),
                       QString::number(R.RuleType),
                       PermitProtocolText(R.Protocol),
                       R.SrcMac,
                       R.SrcMacWild,
                       R.SrcIP,
                       QString::number(R.SrcPort),
                       R.DstMac,
                       R.DstMacWild,
                       R.DstIP,
                       QString::number(R.DstPort)}
        .join(QLatin1Char(','));
}

std::optional<std::vector<TPermitGroup>> TPermitStore::Groups(QString* Error) {
    return Read<std::vector<TPermitGroup>>(QStringLiteral("Groups"), Error, [&] {
        TKroQuery q(FDb, QStringLiteral("read the permit groups"));
        Exec(q,
             QStringLiteral("SELECT GroupCode, ParentCode, GroupName, Descript FROM MgmtGroup "
                            "WHERE GroupType = :pGroupType ORDER BY GroupCode"),
             {{"pGroupType", kPermitGroupType}});
        std::vector<TPermitGroup> out;
        while (q.Next()) {
            // Values are taken by position, so the column order of the SELECT has to match this
            // initialiser.
            out.push_back({q.Value(0).toInt(), q.Value(1).toInt(), q.Value(2).toString(), q.Value(3).toString()});
        }
        return out;
    });
}

std::optional<std::vector<TPermitRule>> TPermitStore::Rules(int GroupCode, QString* Error) {
    return Read<std::vector<TPermitRule>>(QStringLiteral("Rules"), Error, [&] {
        TKroQuery q(FDb, QStringLiteral("read the permit rules"));
        // A negative code reads the rules of all groups; 0 is an ordinary group code.
        if (GroupCode < 0) {
            Exec(q, QStringLiteral("SELECT * FROM PermitRule ORDER BY Rule_ID"), {});
        } else {
            Exec(q, QStringLiteral("SELECT * FROM PermitRule WHERE Group_ID = :pGroup_ID ORDER BY Rule_ID"),
                 {{"pGroup_ID", GroupCode}});
        }
        std::vector<TPermitRule> out;
        while (q.Next()) {
            out.push_back(RuleOf(q));
        }
        return out;
    });
}

std::optional<std::vector<int>> TPermitStore::DevicesOfGroup(int GroupCode, QString* Error) {
    return Read<std::vector<int>>(QStringLiteral("DevicesOfGroup"), Error, [&] {
        TKroQuery q(FDb, QStringLiteral("read the devices of a permit group"));
        // SaveGroup writes one row per rule and device, so a device of a group with three rules
        // appears three times. Grouping returns it once; the count itself is not read.
        Exec(q,
             QStringLiteral("SELECT Device_ID, COUNT(*) AS DeviceCount FROM PermitDevice WHERE Group_ID = :pGroup_ID "
                            "GROUP BY Device_ID ORDER BY Device_ID"),
             {{"pGroup_ID", GroupCode}});
        std::vector<int> out;
        while (q.Next()) {
            out.push_back(q.Value(0).toInt());
        }
        return out;
    });
}

std::optional<std::vector<TPermitAssignment>> TPermitStore::Assignments(int GroupCode, int RuleID, QString* Error) {
    return Read<std::vector<TPermitAssignment>>(QStringLiteral("Assignments"), Error, [&] {
        TKroQuery q(FDb, QStringLiteral("read the assignments of a permit rule"));
        // The order is that of the assignment identifiers. SaveGroup takes these from MemberIDs in
        // the order of its devices, so with rising identifiers the devices come back as they were
        // saved.
        Exec(q,
             QStringLiteral("SELECT Device_ID, ApplyIndex, SaveTime FROM PermitDevice "
                            "WHERE (Group_ID = :pGroup_ID) AND (Rule_ID = :pRule_ID) ORDER BY Mgmt_ID"),
             {{"pGroup_ID", GroupCode}, {"pRule_ID", RuleID}});
        std::vector<TPermitAssignment> out;
        while (q.Next()) {
            out.push_back({q.Value(0).toInt(), q.Value(1).toLongLong(), q.Value(2).toDateTime()});
        }
        return out;
    });
}

std::optional<bool> TPermitStore::RuleNameTaken(const QString& Name, int ExceptRuleID, QString* Error) {
    return Read<bool>(QStringLiteral("RuleNameTaken"), Error, [&] {
        TKroQuery q(FDb, QStringLiteral("look for a permit rule name"));
        // The rule being edited is excluded, so keeping its own name does not count as taken. The
        // search covers all groups, not just the rule's own.
        Exec(q,
             QStringLiteral("SELECT RuleName FROM PermitRule WHERE (Rule_ID <> :pRule_ID) AND (RuleName = :pRuleName)"),
             {{"pRule_ID", ExceptRuleID}, {"pRuleName", Name}});
        while (q.Next()) {
            // The database may compare more loosely than QString, for example without regard to
            // case, depending on its collation. Only an exact match counts, and so all returned
            // rows are looked at.
            if (q.Value(0).toString() == Name) {
                return true;
            }
        }
        return false;
    });
}

bool TPermitStore::InsertRule(const TPermitRule& Rule, const QString& Comment, QString* Error) {
    // The rule brings its own Rule_ID and Group_ID; nothing is assigned here, so both must be set
    // before the call.
    return InTransaction(FDb, QStringLiteral("InsertRule"), Error, [&] { InsertRuleRow(FDb, Rule, Comment); });
}

bool TPermitStore::UpdateRule(const TPermitRule& R, const QString& Comment, QString* Error) {
    return InTransaction(FDb, QStringLiteral("UpdateRule"), Error, [&] {
        // Group_ID is not among the changed columns, so a rule stays in its group. Assignments
        // already stored keep their old Values text until SaveGroup writes them anew.
        Exec(
            FDb, QStringLiteral("change a permit rule"),
            QStringLiteral("UPDATE PermitRule SET RuleName = :pRuleName, RuleType = :pRuleType, Protocol = :pProtocol, "
                           "Src_IP = :pSrc_IP, Src_Mac = :pSrc_Mac, Src_MacWild = :pSrc_MacWild, "
                           "Src_Port = :pSrc_Port, Dst_IP = :pDst_IP, Dst_Mac = :pDst_Mac, "
                           "Dst_MacWild = :pDst_MacWild, Dst_Port = :pDst_Port, Phy_Port = 0, Comment = :pComment "
                           "WHERE Rule_ID = :pRule_ID"),
            RuleBinds(R, Comment));
    });
}

bool TPermitStore::DeleteRules(const std::vector<int>& RuleIDs, QString* Error) {
    return InTransaction(FDb, QStringLiteral("DeleteRules"), Error, [&] {
        // It is all or nothing: if the third of five deletes fails, the first two come back. An
        // empty list commits an empty transaction and returns true.
        for (const int id : RuleIDs) {
            Exec(FDb, QStringLiteral("delete a permit rule"),
                 QStringLiteral("DELETE FROM PermitRule WHERE Rule_ID = :pRule_ID"), {{"pRule_ID", id}});
        }
    });
}

bool TPermitStore::RestoreRules(int GroupCode, const std::vector<TPermitRule>& Rules, QString* Error) {
    return InTransaction(FDb, QStringLiteral("RestoreRules"), Error, [&] {
        // The old rules go first, since the restored ones may carry the same identifiers. Both
        // steps share the transaction, so a failing insert also brings the old rules back.
        DeleteGroupRules(FDb, GroupCode);
        // Each rule is copied because its group is overwritten: rules taken from another group
        // land in GroupCode but keep their Rule_ID.
        for (TPermitRule r : Rules) {
            r.GroupID = GroupCode;
            // The comment is passed as a null value; SaveGroup later fills that column with the
            // group's name.
            InsertRuleRow(FDb, r, QVariant());
        }
    });
}

bool TPermitStore::DeleteRulesOfGroup(int GroupCode, QString* Error) {
    // Only PermitRule is touched: the group's row and its assignments stay, unlike in DeleteGroup.
    return InTransaction(FDb, QStringLiteral("DeleteRulesOfGroup"), Error, [&] { DeleteGroupRules(FDb, GroupCode); });
}

bool TPermitStore::SaveGroup(const TPermitGroupSave& S, QString* Error, const std::function<void()>& Step) {
    // Each pair of rule and device needs its own identifier: 2 rules on 3 devices need 6. Checking
    // this before the transaction keeps the index into MemberIDs in range further down. Without
    // rules or devices the need is 0, and the save then just clears the old assignments.
    const std::size_t members = S.Rules.size() * S.Devices.size();
    if (S.MemberIDs.size() < members || S.Group.GroupCode < 0) {
        SetError(Error, QStringLiteral("the server gave no identifiers for the group"));
        return false;
    }
    return InTransaction(FDb, QStringLiteral("SaveGroup"), Error, [&] {
        const TPermitGroup& g = S.Group;
        // IsNew has to agree with the table: an update for a code that has no row changes nothing.
        // Both branches write the name into Descript as well.
        if (S.IsNew) {
            Exec(FDb, QStringLiteral("insert a permit group"),
                 QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, Descript, ParentCode) "
                                "VALUES (:pGroupType, :pGroupCode, :pGroupName, :pDescript, :pParentCode)"),
                 {{"pGroupType", kPermitGroupType},
                  {"pGroupCode", g.GroupCode},
                  {"pGroupName", g.GroupName},
                  {"pDescript", g.GroupName},
                  {"pParentCode", g.ParentCode}});
        } else {
            Exec(FDb, QStringLiteral("change a permit group"),
                 QStringLiteral("UPDATE MgmtGroup SET ParentCode = :pParentCode, GroupName = :pGroupName, "
                                "Descript = :pDescript WHERE (GroupType = :pGroupType) AND (GroupCode = :pGroupCode)"),
                 {{"pParentCode", g.ParentCode},
                  {"pGroupName", g.GroupName},
                  {"pDescript", g.GroupName},
                  {"pGroupType", kPermitGroupType},
                  {"pGroupCode", g.GroupCode}});
        }
        // The mark is reset in the same transaction as the new assignments, so a failed save
        // leaves the devices' marks as they were.
        for (const int device : S.Devices) {
            Exec(FDb, QStringLiteral("reset the permit mark of a device"),
                 QStringLiteral("UPDATE Device SET LastPermit = 0 WHERE DEVICE_ID = :pDEVICE_ID"),
                 {{"pDEVICE_ID", device}});
            if (Step) {
                Step();
            }
        }
        // The group name is repeated in the Comment of its rules, so this has to run on each save
        // to follow a renamed group.
        Exec(FDb, QStringLiteral("name the rules of a permit group"),
             QStringLiteral("UPDATE PermitRule SET Comment = :pComment WHERE Group_ID = :pGroupID"),
             {{"pComment", g.GroupName}, {"pGroupID", g.GroupCode}});
        // Assignments are replaced, not compared: all old rows go, then one row per rule and
        // device is written. The delete must come before the inserts, as it would remove the new
        // rows too.
        DeleteGroupAssignments(FDb, g.GroupCode);
        TKroQuery insert(FDb, QStringLiteral("assign a permit rule to a device"));
        std::size_t next = 0;
        for (const TPermitRule& rule : S.Rules) {
            // The text depends on the rule alone, so it is built once and shared by its devices.
            const QString values = PermitValuesText(rule);
            for (const int device : S.Devices) {
                // next runs through MemberIDs rule by rule: with 2 rules and 3 devices, the second
                // rule on the first device takes MemberIDs[3]. Values is quoted because it is also
                // an SQL keyword.
                Exec(insert,
                     QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID, Group_ID, Rule_ID, Device_ID, SaveTime, "
                                    "ApplyIndex, ApplyTime, FailedTime, \"Values\") VALUES (:pMgmt_ID, :pGroup_ID, "
                                    ":pRule_ID, :pDevice_ID, :pSaveTime, 0, 0, 0, :pValues)"),
                     {{"pMgmt_ID", S.MemberIDs[next++]},
                      {"pGroup_ID", g.GroupCode},
                      {"pRule_ID", rule.RuleID},
                      {"pDevice_ID", device},
                      {"pSaveTime", S.SaveTime},
                      {"pValues", values}});
                // Step runs once per device above and once per assignment here, so 2 rules on 3
                // devices give 3 + 6 = 9 calls. They happen while the transaction is still open,
                // so the last call does not yet mean the save succeeded.
                if (Step) {
                    Step();
                }
            }
        }
    });
}

bool TPermitStore::DeleteGroup(int GroupCode, QString* Error) {
    return InTransaction(FDb, QStringLiteral("DeleteGroup"), Error, [&] {
        // The rules and assignments that refer to the group go before its own row. An error in any
        // of the three deletes keeps the group whole.
        DeleteGroupRules(FDb, GroupCode);
        DeleteGroupAssignments(FDb, GroupCode);
        DeleteGroupRow(FDb, GroupCode);
    });
}

bool TPermitStore::RemoveLeftovers(QString* Error) {
    // Removes what is stored under group code -1. SaveGroup refuses negative codes, so no group
    // saved through it is hit.
    return DeleteGroup(-1, Error);
}

} // namespace kro::console
