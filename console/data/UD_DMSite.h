#pragma once
// The console's settings kept in databases: the site row of the server's SiteInfo copied into the options at
// start and written back by the setup screen; the operators of Manager/Manager2 for the operator list, with the
// administrator seeded when there is none and a changed password stored as its hash; the forms' sizes in the
// local KRO_Properties; the management groups of MgmtGroup; and the MAC vendor names of Report/MAC-COMPANY.TXT.
// Runs on the GUI thread.

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace kro {
class TIniFile;
}

namespace kro::console {

class TDMSessions;
class TManageSocket;
class TUser_List;
class TUserObj;

// The MAC vendor list the console ships, for the console whose home is Home: the site's own copy below the home,
// else the one beside the program.
QString MacCompanyFile(const QString& Home);

// Kinds of MgmtGroup.GroupType that take their codes from the server.
inline constexpr int kIPUserGroupType = 30;
inline constexpr int kPermitRuleGroupType = 80;

class TDMSite {
public:
    // Header data of a grid's column under this role names the column for the form properties.
    static constexpr int kColumnNameRole = 0x0100 + 0x4B50; // Qt::UserRole + "KP"

    // Link may be none: the notices are then dropped (logged).
    TDMSite(TDMSessions& Sessions, TUser_List& Users, TManageSocket* Link);
    ~TDMSite();
    TDMSite(const TDMSite&) = delete;
    TDMSite& operator=(const TDMSite&) = delete;

    // Tells the operator of a failed change (a plain message box by default).
    std::function<void(const QString& Text)> ShowMessage;
    // Today's local date (the system's by default).
    std::function<QDate()> Today;
    // New group codes from the server for IP-user and permit-rule groups; 0 (or no function) when none came.
    std::function<int()> NextGroupCode;
    std::function<int()> NextPermitGroupCode;

    // Copies the site row into the options; false when the row could not be read (the options keep their values).
    bool LoadSiteInfo();
    // Writes the options' site settings; secrets are stored encrypted, and left as stored while the console has
    // no site key. False with Error when the statement failed.
    bool SaveSiteInfo(QString* Error = nullptr);
    bool UpdateFWRunningCount(int Count, QString* Error = nullptr);

    // Adds every operator of Manager to the operator list (never their passwords) and counts the
    // administrators into its AdminCount. Returns the number added.
    int LoadUsers();
    // Seeds the administrator the server's schema seeds on an empty table (password [Security]
    // FirstOperatorPassword of KRO.INI, stored as a hash and expired), lists it and queues the server's notice
    // (sent at once when an operator is logged in, else with the first flush after the login). False when the
    // rows could not be written (a row with key 0 exists, for one): nothing else happens then.
    bool AddDefaultAdmin();
    // Stores the operator's new password as a hash with today as its change date and queues the server's
    // notice. A failure is shown and logged; the operator then keeps his old password and change date. False for
    // no operator or a failure.
    bool SaveUserPassword(TUserObj* Operator);

    // Gives the components of Form named in the rows of Section their stored sizes: a grid column (named by
    // kColumnNameRole) its width, a panel its width ("W") or height ("H"), a chart its width, a check box its state.
    void LoadWindowProperties(QWidget& Form, const QString& Section);
    // The stored rows of a section, in table order; nothing when they cannot be read (logged).
    struct TFormProperty {
        QString ItemName;
        QString Property;
        int Value = 0;
    };
    std::optional<std::vector<TFormProperty>> ReadWindowProperties(const QString& Section);
    bool SaveProperty(const QString& Section, const QString& ItemName, const QString& Property, int Value);

    // The vendor of a MAC prefix (the first six characters of the address text); empty when it is not listed.
    QString GetMacCompany(const QString& Prefix);

    // Inserts a management group and returns its code, or -1 when no code came or the insert failed.
    int InsertMgmtGroup(int GroupType, int ParentCode, int GroupCode, const QString& GroupName,
                        const QString& Descript);
    // Changes the description of the one group of that name, or inserts it under the group named ParentName (the
    // top when there is none). The group's code; -1 when the name is not unique (nothing written) or on failure.
    int SaveMgmtGroup(int GroupType, const QString& ParentName, const QString& Descript, const QString& GroupName);

private:
    int TodayNumber() const;
    // The codes of the groups of a type with that name; nothing on error (logged).
    std::optional<std::vector<int>> GroupCodes(int GroupType, const QString& GroupName);
    int NewGroupCode(int GroupType, int GivenCode);

    TDMSessions& FSessions;
    TUser_List& FUsers;
    TManageSocket* FLink;
    std::unique_ptr<TIniFile> FMacCompanies;
};

} // namespace kro::console
