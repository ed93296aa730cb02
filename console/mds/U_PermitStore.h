#pragma once
// Permit and deny rules of the switches' attack detection as the console stores them in the server database:
// groups (MgmtGroup rows of type 80), rules (PermitRule) and the assignments of each rule to each device of its
// group (PermitDevice), with the text forms of the rule fields. The server reads the tables after a notice and
// sets the rules on the devices. Every write that touches more than one row runs in one transaction.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

inline constexpr int kPermitGroupType = 80;
// Actions of the permit notice.
inline constexpr std::int32_t kPermitGroupDeleted = 31;
inline constexpr std::int32_t kPermitGroupSaved = 40;
inline constexpr std::int32_t kPermitGroupChanged = 43;
// The sender mark of the editor's notices; the delete notice carries 0.
inline constexpr std::int32_t kPermitEditorMark = 1113;

inline constexpr int kAnyPort = -1;

// Field texts as stored. IP: "any" when the text holds nothing but blanks and dots or is "ANY" in any case (so a
// stored text stays as it is), else the text without blanks. MAC: "any" likewise with the separators, else
// without blanks in upper case, separators kept. Wildcard: empty when nothing but blanks and separators, else
// like a MAC.
QString PermitIPText(const QString& Text);
QString PermitMacText(const QString& Text);
QString PermitMacWildText(const QString& Text);
// A group name as stored: trimmed, every blank as "_".
QString PermitGroupName(const QString& Text);
// " 006 : TCP": a blank, the number in three digits, " : " and the protocol's name.
QString PermitProtocolText(int Protocol);
// A port as the grids show it: "any" for -1.
QString PermitPortText(int Port);

struct TPermitRule {
    int RuleID = -1;
    int GroupID = -1;
    QString RuleName;
    int RuleType = 1; // 0 deny, 1 permit
    int Protocol = 6;
    QString SrcMac = QStringLiteral("any");
    QString SrcMacWild;
    QString SrcIP = QStringLiteral("any");
    int SrcPort = kAnyPort;
    QString DstMac = QStringLiteral("any");
    QString DstMacWild;
    QString DstIP = QStringLiteral("any");
    int DstPort = kAnyPort;

    bool operator==(const TPermitRule&) const = default;
};

// The rule as the assignment's Values text: name, empty comment, type, protocol text, source MAC, wildcard, IP,
// port, destination MAC, wildcard, IP, port, joined by ",".
QString PermitValuesText(const TPermitRule& Rule);

struct TPermitGroup {
    int GroupCode = -1;
    int ParentCode = 0;
    QString GroupName;
    QString Descript;
};

// One assignment as the group list shows it.
struct TPermitAssignment {
    int DeviceID = 0;
    qint64 ApplyIndex = 0;
    QDateTime SaveTime;
};

// What a group save writes: the group row (inserted when new, else updated), LastPermit of its devices reset,
// the group name as its rules' comment, and one assignment per rule and device, numbered by MemberIDs (rules
// times devices of them, rule by rule) with one SaveTime.
struct TPermitGroupSave {
    bool IsNew = false;
    TPermitGroup Group;
    std::vector<TPermitRule> Rules;
    std::vector<int> Devices;
    std::vector<qint64> MemberIDs;
    QDateTime SaveTime;
};

class TPermitStore {
public:
    explicit TPermitStore(TKroDatabase& Database) : FDb(Database) {}

    // Reads: nothing (with Error) when the database failed.
    std::optional<std::vector<TPermitGroup>> Groups(QString* Error = nullptr);
    // All rules (GroupCode below 0) or those of one group, by rule id.
    std::optional<std::vector<TPermitRule>> Rules(int GroupCode, QString* Error = nullptr);
    std::optional<std::vector<int>> DevicesOfGroup(int GroupCode, QString* Error = nullptr);
    std::optional<std::vector<TPermitAssignment>> Assignments(int GroupCode, int RuleID, QString* Error = nullptr);
    // Another rule (not ExceptRuleID) bears exactly that name.
    std::optional<bool> RuleNameTaken(const QString& Name, int ExceptRuleID, QString* Error = nullptr);

    // One rule; Comment is the group code as text (the editor's) or the group name.
    bool InsertRule(const TPermitRule& Rule, const QString& Comment, QString* Error = nullptr);
    bool UpdateRule(const TPermitRule& Rule, const QString& Comment, QString* Error = nullptr);
    // Several rules in one transaction.
    bool DeleteRules(const std::vector<int>& RuleIDs, QString* Error = nullptr);
    // Puts exactly these rules back as the group's (its other rules go), comments empty; one transaction.
    bool RestoreRules(int GroupCode, const std::vector<TPermitRule>& Rules, QString* Error = nullptr);
    bool DeleteRulesOfGroup(int GroupCode, QString* Error = nullptr);

    // The whole save in one transaction; nothing is kept when a step fails. Step runs after each device mark and
    // after each assignment written (devices + rules x devices times in all).
    bool SaveGroup(const TPermitGroupSave& Save, QString* Error = nullptr, const std::function<void()>& Step = {});
    // Rules, assignments and the group row in one transaction.
    bool DeleteGroup(int GroupCode, QString* Error = nullptr);
    // Rows of the code -1 that an interrupted save of older consoles left.
    bool RemoveLeftovers(QString* Error = nullptr);

private:
    TKroDatabase& FDb;
};

} // namespace kro::console
