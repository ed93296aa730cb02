/*
 * Runs the dialog that creates or edits a device group, with its SNMP settings, managers and memo.
 * Load fills the fields from the group itself or, for a new one, from the parent whose settings it
 * inherits. On save, BTN_NewClick has CheckInput examine the form, takes a snapshot with Collect
 * and writes the Device row through WriteRow. The database comes first: an edited group's object
 * changes only after its row was written, and a new group is loaded from its row. An edit of the
 * group with id 0 also sends a message with the new defaults.
 */
#include "console/devedit/UE_DevGroup3.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"
#include "console/devedit/UE_SNMPV3UserProfile.h"
#include "ui_UE_DevGroup3.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/U_SNMPv3.h"
#include "common/db/KroQuery.h"

#include <QPushButton>
#include <QToolButton>

#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFE_DevGroupData");
constexpr int kHeaderHeight = 55;
constexpr int kClientWidth = 430;
constexpr int kClientHeight = 390;
// Takes the place of an empty community in the message built by SendRootDefaults.
const QString kNoCommunity = QStringLiteral("---none---");

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

// An object without a parent is shown as lying below the root.
QString ParentName(const TManageObj* Object) {
    return Object != nullptr ? Object->Manage_Name : QStringLiteral("Root");
}

} // namespace

// A snapshot of the form that checking, writing and updating share, so that they need not read the
// widgets themselves.
struct TFE_DevGroupData::TValues {
    QString Name;
    QString Memo;
    // Zero-based index of the version box: 0, 1 and 2 stand for versions 1, 2 and 3. The database
    // column gets this index, while the objects in memory hold the version itself, one higher.
    int VersionIndex = 1;
    // Null when no profile is chosen. CheckInput accepts that for versions 1 and 2.
    std::shared_ptr<const TSNMPUserProfile> Profile;
    QString CommunityR;
    QString CommunityW;
    TManagerChoice Manager1;
    TManagerChoice Manager2;
};

TFE_DevGroupData::TFE_DevGroupData(QWidget* Owner, TDeviceEditorContext Context)
    : TFM_BaseWin(Owner, kClientWidth, kClientHeight), ui(std::make_unique<Ui::FE_DevGroupData>()),
      FContext(std::move(Context)), FThrottle(FContext) {
    setObjectName(QStringLiteral("FE_DevGroupData"));
    setWindowTitle(QStringLiteral(" Device Management Group"));
    FContext.CompleteDefaults();
    SetHeaderHeight(kHeaderHeight);
    ui->setupUi(AddBody(kHeaderHeight));
    // These defaults remain for a new group below the root; in the other cases Load replaces them
    // with the focused object's communities.
    const QString community = SNMPAgentDefaults().Community;
    ui->EB_CommunityR->setText(community);
    ui->EB_CommunityW->setText(community);
    connect(ui->cb_SNMPVersion, &QComboBox::currentIndexChanged, this, &TFE_DevGroupData::cb_SNMPVersionChange);
    connect(ui->BTN_UserProfile, &QToolButton::clicked, this, &TFE_DevGroupData::BTN_UserProfileClick);
    // Both buttons lead to the same handler, which tells adding from changing by FMode. Load shows
    // the one that fits.
    connect(ui->BTN_New, &QPushButton::clicked, this, &TFE_DevGroupData::BTN_NewClick);
    connect(ui->BTN_OK, &QPushButton::clicked, this, &TFE_DevGroupData::BTN_NewClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    TEnterKeyMover::Install(this);
}

TFE_DevGroupData::~TFE_DevGroupData() = default;

// Distinguishes three cases: editing the focused group, adding below a focused object, and adding
// below the root. Edit mode without a focused object is treated as adding.
void TFE_DevGroupData::Load(TEditMode Mode, TManageObj* Focused) {
    const bool editing = Mode == TEditMode::Edit && Focused != nullptr;
    FMode = editing ? TEditMode::Edit : TEditMode::New;
    FillManagerBoxes(FContext.Admin.Users, *ui->CB_Manager1, *ui->CB_Manager2);
    std::shared_ptr<const TSNMPUserProfile> profile;
    if (editing) {
        FGroup = Focused;
        FGroupID = Focused->DEVICE_ID;
        // The parent comes from the tree node, so the name shown is that of the view the tree
        // currently represents. A missing node or a node without an object gives "Root".
        const TTreeNode* parent = Focused->TreeNode.Parent;
        ui->EB_Parent->setText(ParentName(parent != nullptr ? parent->Object : nullptr));
        ui->EB_GrName->setText(Focused->Manage_Name);
        // Objects count versions from 1 and the box from 0, so version 3 selects index 2.
        ui->cb_SNMPVersion->setCurrentIndex(Focused->SNMPVersion - 1);
        ui->EB_CommunityR->setText(Focused->Comunity_R);
        ui->EB_CommunityW->setText(Focused->Comunity_W);
        SelectManager(*ui->CB_Manager1, Focused->Manager1, true);
        SelectManager(*ui->CB_Manager2, Focused->Manager2, true);
        ui->EB_Memo->setText(Focused->Memo);
        profile = Focused->SNMPProfile;
    } else if (Focused != nullptr) {
        // The parent is kept for WriteRow, which stores its id. Communities, version, managers and
        // profile are taken over as a starting point; name and memo stay blank for the operator.
        FParent = Focused;
        ui->EB_Parent->setText(Focused->Manage_Name);
        ui->cb_SNMPVersion->setCurrentIndex(Focused->SNMPVersion - 1);
        ui->EB_CommunityR->setText(Focused->Comunity_R);
        ui->EB_CommunityW->setText(Focused->Comunity_W);
        SelectManager(*ui->CB_Manager1, Focused->Manager1, true);
        SelectManager(*ui->CB_Manager2, Focused->Manager2, true);
        profile = Focused->SNMPProfile;
    } else {
        ui->EB_Parent->setText(QStringLiteral("Root"));
        // Below the root there is nothing to inherit, so version 2 is preselected.
        ui->cb_SNMPVersion->setCurrentIndex(1);
    }
    ui->BTN_New->setVisible(!editing);
    ui->BTN_OK->setVisible(editing);
    (editing ? ui->BTN_OK : ui->BTN_New)->setDefault(true);
    // Only an administrator saves.
    const bool admin = LoggedInIsAdmin(FContext.Admin.Users);
    // Disabling the buttons is the visible half of the rule; BTN_NewClick tests for an
    // administrator again before it writes.
    ui->BTN_New->setEnabled(admin);
    ui->BTN_OK->setEnabled(admin);
    FillProfileBox(FContext, *ui->CB_UserProfile, profile);
    // Called directly because Qt emits currentIndexChanged only on a real change. If the loaded
    // version equals the index already set, the fields would otherwise keep their old enabling.
    cb_SNMPVersionChange();
    ui->EB_GrName->setFocus();
}

void TFE_DevGroupData::cb_SNMPVersionChange() {
    const int index = ui->cb_SNMPVersion->currentIndex();
    // Index 0 is version 1 and index 2 is version 3. Everything else, including -1 for no
    // selection, is treated as version 2.
    const int version = index == 0 ? 1 : index == 2 ? 3 : 2;
    const TSNMPBlockEnabling e = SNMPBlockEnabling(version, true);
    // Communities and profile are switched separately, as the version decides which of them
    // applies. Disabled fields keep their contents, and Collect still reads them.
    ui->EB_CommunityR->setEnabled(e.Community);
    ui->EB_CommunityW->setEnabled(e.Community);
    ui->CB_UserProfile->setEnabled(e.Profile);
    ui->BTN_UserProfile->setEnabled(e.Profile);
    const QString style = e.LabelsBlack ? QStringLiteral("color: black;") : QStringLiteral("color: gray;");
    ui->La_CommunityR->setStyleSheet(style);
    ui->La_CommunityW->setStyleSheet(style);
}

void TFE_DevGroupData::BTN_UserProfileClick() {
    // Without a chosen profile there is nothing to edit, and the click has no effect.
    if (auto profile = ChosenProfile(FContext, *ui->CB_UserProfile)) {
        EditSNMPV3ProfileRecord(this, profile, FContext);
    }
}

// Name and communities lose surrounding blanks, so a name of blanks counts as empty in CheckInput.
// The memo is kept exactly as typed.
TFE_DevGroupData::TValues TFE_DevGroupData::Collect() const {
    TValues v;
    v.Name = ui->EB_GrName->text().trimmed();
    v.Memo = ui->EB_Memo->text();
    v.VersionIndex = ui->cb_SNMPVersion->currentIndex();
    v.Profile = ChosenProfile(FContext, *ui->CB_UserProfile);
    v.CommunityR = ui->EB_CommunityR->text().trimmed();
    v.CommunityW = ui->EB_CommunityW->text().trimmed();
    v.Manager1 = ReadManager(FContext.Admin.Users, *ui->CB_Manager1);
    v.Manager2 = ReadManager(FContext.Admin.Users, *ui->CB_Manager2);
    return v;
}

// Returns the message to show, or an empty string if the group may be saved. The profile check
// comes last and replaces an earlier finding, so an empty name together with a missing profile
// reports the profile.
QString TFE_DevGroupData::CheckInput() {
    const TValues v = Collect();
    QString finding;
    if (v.Name.isEmpty()) {
        finding = QStringLiteral(" Please, input management name.");
    } else if (FContext.Admin.Sessions != nullptr) {
        const bool editing = FMode == TEditMode::Edit;
        TKroQuery q(FContext.Admin.Sessions->Server(), QStringLiteral("look for a group name"));
        // When editing, the group's own row is left out, or saving it under an unchanged name
        // would count as a duplicate. That query also looks only at ids below 1000, while the one
        // for a new group compares with every row not marked as deleted.
        const QString sql =
            editing ? QStringLiteral("SELECT * FROM Device\r\nWHERE ((DEVICE_ID <> :pDEVICE_ID) AND (DELETED=0)) AND "
                                     "((Manage_Name=:pManage_Name) AND (DEVICE_ID < 1000))")
                    : QStringLiteral("SELECT * FROM Device\r\nWHERE (Manage_Name=:pManage_Name) AND(DELETED=0)");
        // The id is bound only for the edit query, as the other statement has no such parameter.
        // The chain stops at the first step that fails.
        if (q.Prepare(sql) && (!editing || q.Bind(QStringLiteral("pDEVICE_ID"), FGroupID)) &&
            q.Bind(QStringLiteral("pManage_Name"), v.Name) && q.Exec()) {
            // The name is compared again in code, because a database collation may treat names as
            // equal that differ in letter case.
            if (q.Next() && q.Value(QStringLiteral("Manage_Name")).toString() == v.Name) {
                finding = QStringLiteral(" Management name is already registered. ");
            }
        } else {
            // A query that fails counts as a finding, so a group is not saved while its name could
            // not be checked. The details go to the log and the operator gets a general message.
            Log(QStringLiteral("CheckInput"), q.LastError());
            finding = QStringLiteral(" The group names could not be checked.");
        }
    }
    if (v.VersionIndex == 2 && !v.Profile) {
        finding = QStringLiteral(" Please, Select a SNMP user profile. ");
    }
    return finding;
}

// Inserts or updates one row and returns false with a text in Error on failure. Sessions is
// dereferenced without a test, so the caller must have ruled out null, as BTN_NewClick does.
bool TFE_DevGroupData::WriteRow(const TValues& Values, int ID, bool Insert, QString& Error) {
    TDMSessions& sessions = *FContext.Admin.Sessions;
    TKroQuery q(sessions.Server(), Insert ? QStringLiteral("add a group") : QStringLiteral("change a group"));
    // Both statements use the same parameter names for the shared columns, so one chain of binds
    // serves both. The insert uses the id a second time as SortIDX. The update leaves the parent
    // columns and SortIDX alone, so editing does not move a group.
    const QString sql =
        Insert
            ? QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_Department, PID_NetClass, "
                             "IPMGMTMODE, IP, SNMP_Ver, ProfileIDX, Comunity_R, Comunity_W, DeviceType, Manager1, "
                             "SMS1, Manager2, SMS2, Memo, Is_PoE, SortIDX, DELETED)\r\nVALUES (:pDEVICE_ID, "
                             ":pMANAGE_NAME, :pPID_Logical, :pPID_Department, :pPID_NetClass, 0, 'Group', "
                             ":pSNMP_Ver, :pProfileIDX, :pComunity_R, :pComunity_W, 0, :pManager1, :pSMS1, "
                             ":pManager2, :pSMS2, :pMemo, 0, :pDEVICE_ID, 0)")
            : QStringLiteral("UPDATE Device SET MANAGE_NAME=:pMANAGE_NAME, SNMP_Ver=:pSNMP_Ver, "
                             "ProfileIDX=:pProfileIDX, Comunity_R=:pComunity_R, Comunity_W=:pComunity_W, "
                             "Manager1=:pManager1, SMS1=:pSMS1, Manager2=:pManager2, SMS2=:pSMS2, Memo=:pMemo\r\n"
                             "WHERE DEVICE_ID = :pDEVICE_ID");
    // A missing profile is stored as 0. The communities go through SealSecret before they are
    // bound, whereas the object in memory receives them as typed.
    bool ok = q.Prepare(sql) && q.Bind(QStringLiteral("pDEVICE_ID"), ID) &&
              q.Bind(QStringLiteral("pMANAGE_NAME"), Values.Name) &&
              q.Bind(QStringLiteral("pSNMP_Ver"), Values.VersionIndex) &&
              q.Bind(QStringLiteral("pProfileIDX"), Values.Profile ? Values.Profile->ProfileIDX : 0) &&
              q.Bind(QStringLiteral("pComunity_R"), SealSecret(sessions, Values.CommunityR)) &&
              q.Bind(QStringLiteral("pComunity_W"), SealSecret(sessions, Values.CommunityW)) &&
              q.Bind(QStringLiteral("pManager1"), Values.Manager1.Key) &&
              q.Bind(QStringLiteral("pSMS1"), Values.Manager1.SMS) &&
              q.Bind(QStringLiteral("pManager2"), Values.Manager2.Key) &&
              q.Bind(QStringLiteral("pSMS2"), Values.Manager2.SMS) && q.Bind(QStringLiteral("pMemo"), Values.Memo);
    if (ok && Insert) {
        // A new group is placed under its parent in the view on display, and the other two parent
        // columns get 0. With parent 12 in the department view, PID_Department becomes 12 and the
        // logical and net class parents 0. Without a device module the logical view is assumed.
        const std::uint8_t view =
            FContext.Admin.Devices != nullptr ? FContext.Admin.Devices->ViewMode() : std::uint8_t{ViewLogical};
        // Id 0 stands for the root, the parent of a group added without a focused object.
        const int parent = FParent != nullptr ? FParent->DEVICE_ID : 0;
        ok = q.Bind(QStringLiteral("pPID_Logical"), view == ViewLogical ? parent : 0) &&
             q.Bind(QStringLiteral("pPID_NetClass"), view == ViewNetClass ? parent : 0) &&
             q.Bind(QStringLiteral("pPID_Department"), view == ViewDepartment ? parent : 0);
    }
    ok = ok && q.Exec();
    if (!ok) {
        Error = q.LastError();
        return false;
    }
    // An update whose id matches no row still executes without an error. The count of affected
    // rows exposes a group that has meanwhile been removed, and the edit is then reported as
    // failed.
    if (!Insert && q.NumRowsAffected() != 1) {
        Error = QStringLiteral("the group's row is gone");
        return false;
    }
    return true;
}

// Brings the object in memory in line with the row just written. It needs FGroup, which Load sets
// for an edit only, and must follow a successful WriteRow, or the console would show values that
// were not stored.
void TFE_DevGroupData::ApplyToGroup(const TValues& Values) {
    // Turns the zero-based box index back into the version: index 2 becomes 3.
    FGroup->SNMPVersion = static_cast<std::uint8_t>(Values.VersionIndex + 1);
    FGroup->SNMPProfile = Values.Profile;
    FGroup->Comunity_R = Values.CommunityR;
    FGroup->Comunity_W = Values.CommunityW;
    FGroup->Manager1 = Values.Manager1.Key;
    FGroup->Manager2 = Values.Manager2.Key;
    FGroup->SetName(Values.Name);
    FGroup->Memo = Values.Memo;
}

// Posts the defaults of the group with id 0 as one message: the version and profile as numbers,
// then four fields parted by tabs. With version 2, read community "ro", no write community and
// managers 5 and 0, the text holds ro, ---none---, 5 and 0 in that order.
void TFE_DevGroupData::SendRootDefaults(const TValues& Values) {
    const int version = Values.VersionIndex + 1;
    const auto community = [version](const QString& Text) {
        // An empty community gets the placeholder for versions 1 and 2. Under version 3 it stays
        // empty, as the profile applies there.
        return version != 3 && Text.isEmpty() ? kNoCommunity : Text;
    };
    TSpoolMsg msg;
    msg.Code = cmdSetGroupManagers;
    msg.Value8 = version;
    // The profile number is sent with version 3 alone; a profile still selected under another
    // version goes out as 0.
    msg.Value12 = version == 3 && Values.Profile ? Values.Profile->ProfileIDX : 0;
    msg.Text = community(Values.CommunityR) + QLatin1Char('\t') + community(Values.CommunityW) + QLatin1Char('\t') +
               QString::number(Values.Manager1.Key) + QLatin1Char('\t') + QString::number(Values.Manager2.Key);
    FContext.Post(std::move(msg), kClass + QStringLiteral(".BTN_NewClick"));
}

void TFE_DevGroupData::BTN_NewClick() {
    // The sessions test also protects WriteRow and keeps CheckInput from skipping its search for
    // duplicate names.
    if (!LoggedInIsAdmin(FContext.Admin.Users) || FContext.Admin.Sessions == nullptr) {
        return;
    }
    const QString finding = CheckInput();
    if (!finding.isEmpty()) {
        FContext.Admin.ShowError(QStringLiteral(" Error "), finding);
        return;
    }
    const TValues values = Collect();
    QString error;
    if (FMode == TEditMode::Edit) {
        // The row is written before the object changes. On failure the method returns with the
        // dialog still open, so the operator's inputs are not lost.
        if (!WriteRow(values, FGroupID, false, error)) {
            Log(QStringLiteral("BTN_NewClick"), error);
            FContext.Admin.ShowError(QStringLiteral(" Error "),
                                     QStringLiteral(" The group could not be saved: ") + error);
            return;
        }
        ApplyToGroup(values);
        if (FGroupID == 0) {
            SendRootDefaults(values);
        }
    } else {
        // The insert runs inside WithNextID, which supplies the id for the row. WriteRow and
        // WithNextID report into the same error text, so the message below covers a failed insert
        // as well as a failed id.
        const std::optional<std::int32_t> id = FContext.WithNextID(
            nidGroup, [&](std::int32_t ID) { return WriteRow(values, ID, true, error); }, &error);
        if (!id) {
            Log(QStringLiteral("BTN_NewClick"), error);
            FContext.Admin.ShowError(QStringLiteral(" Error "),
                                     QStringLiteral(" The group could not be saved: ") + error);
            return;
        }
        FGroupID = *id;
        // The object must be loaded before GetObjectByID can look for the new group. If the lookup
        // finds nothing, the selection stays as it was; the group is saved regardless.
        FContext.LoadObject(FGroupID);
        if (FContext.Admin.Devices != nullptr) {
            if (TManageObj* made = FContext.Admin.Devices->GetObjectByID(FGroupID)) {
                FContext.Admin.Devices->SetSelected(made);
            }
        }
    }
    // Reached only after a successful write, so Accepted tells the caller that the row is stored.
    accept();
}

TOperationResult TFE_DevGroupData::Execute(QWidget* Owner, TEditMode Mode, TManageObj* Focused,
                                           const TDeviceEditorContext& Context) {
    TFE_DevGroupData form(Owner, Context);
    form.SetTitle(Mode == TEditMode::Edit ? QStringLiteral("Edit Group Infomation.")
                                          : QStringLiteral("New Group Registration."));
    form.Load(Mode, Focused);
    // The caller's context is const and may lack defaults. A copy is completed here, as the form
    // did with its own, before Admin.Exec is used.
    TDeviceEditorContext c = Context;
    c.CompleteDefaults();
    return c.Admin.Exec(form) == QDialog::Accepted ? TOperationResult::Ok : TOperationResult::Cancel;
}

} // namespace kro::console
