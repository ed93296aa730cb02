/*
 * Gives the device edit forms their shared work: filling the fields, reading them back, writing
 * the Device row and asking an agent for its system information. LoadDevice or LoadNew comes first
 * and sets FMode, FParent and, for an edit, FDevice and FDeviceID, on which the later steps rely.
 * Saving runs from ReadDeviceValues through WriteDevice to WriteRow, and the device object is
 * changed only after its row is written. A query runs on the form's own observer and answers later
 * through a callback, with FQueryRunning marking the wait.
 */
#include "console/devedit/U_DeviceEditorBase.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"
#include "console/devedit/UE_SNMPV3UserProfile.h"

#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>

#include <utility>

namespace kro::console {

QString WithoutBlanks(const QString& Text) {
    QString t = Text;
    t.remove(QLatin1Char(' '));
    return t;
}

QString ParentNameOf(const TManageObj* Parent) {
    return Parent != nullptr ? Parent->Manage_Name : QStringLiteral("Root");
}

TDeviceEditorBase::TDeviceEditorBase(QWidget* Owner, TDeviceEditorContext Context, int Width, int Height)
    : TFM_BaseWin(Owner, Width, Height), FContext(std::move(Context)), FThrottle(FContext),
      FObserver(std::make_unique<TNetDeviceObserver>(this)) {
    FContext.CompleteDefaults();
}

TDeviceEditorBase::~TDeviceEditorBase() {
    // The override cursor is a stack shared by the whole application. A form closed during a query
    // no longer gets the answer that would pop its entry, so without this the wait cursor would
    // outlast the form.
    if (FQueryRunning) {
        QApplication::restoreOverrideCursor();
    }
    // The observer drops its queued jobs and joins its worker before the form's members go.
    FObserver.reset();
}

QWidget* TDeviceEditorBase::StartForm(const QString& Name) {
    constexpr int kHeaderHeight = 55;
    setObjectName(Name);
    setWindowTitle(QStringLiteral(" Device Info "));
    SetHeaderHeight(kHeaderHeight);
    return AddBody(kHeaderHeight);
}

// The device is borrowed, not owned: WriteDevice later writes into it through FDevice, so it must
// live as long as the form uses it. The manager boxes are filled before SelectManager searches
// them for the keys.
void TDeviceEditorBase::LoadDevice(TKRODevice& Device) {
    FMode = TEditMode::Edit;
    FDevice = &Device;
    FDeviceID = Device.DEVICE_ID;
    const TTreeNode* parent = Device.TreeNode.Parent;
    FParent = parent != nullptr ? parent->Object : nullptr;
    FillManagerBoxes(FContext.Admin.Users, *FFields.Manager1, *FFields.Manager2);
    FFields.Parent->setText(ParentNameOf(FParent));
    FFields.IP->setText(Device.IP());
    FFields.Name->setText(Device.Manage_Name);
    FFields.MAC->setText(Device.MAC);
    FFields.Memo->setText(Device.Memo);
    // The object counts versions from 1 and the box from 0: v3 is 3 in the object and index 2
    // here.
    FBlock.Version->setCurrentIndex(Device.SNMPVersion - 1);
    SelectManager(*FFields.Manager1, Device.Manager1, true);
    SelectManager(*FFields.Manager2, Device.Manager2, true);
    SetUpSNMPBlock(Device.SNMPProfile);
    FillCommunities(&Device);
}

void TDeviceEditorBase::LoadNew(TManageObj* Parent) {
    FMode = TEditMode::New;
    FParent = Parent;
    FillManagerBoxes(FContext.Admin.Users, *FFields.Manager1, *FFields.Manager2);
    FFields.Parent->setText(ParentNameOf(FParent));
    FBlock.Version->setCurrentIndex(1);
    SetUpSNMPBlock(nullptr);
    FillCommunities(FParent);
    if (FParent != nullptr) {
        // A new device inherits its parent's managers. With false, a key missing from the list
        // leaves the box blank instead of on "None".
        SelectManager(*FFields.Manager1, FParent->Manager1, false);
        SelectManager(*FFields.Manager2, FParent->Manager2, false);
    }
}

// IPGathering stays false here, as no common field holds it; an editor that offers it must set it
// before WriteDevice.
TDeviceValues TDeviceEditorBase::ReadDeviceValues(bool SNMPUsed) const {
    TDeviceValues v;
    v.Name = FFields.Name->text().trimmed();
    v.IP = FFields.IP->text().trimmed();
    v.Memo = FFields.Memo->text().trimmed();
    if (SNMPUsed) {
        // The communities are read under v3 too, although their fields are disabled then, so a
        // switch to v3 does not wipe them from the row. The profile is taken only for index 2,
        // which is v3.
        v.CommunityR = FBlock.CommunityR->text().trimmed();
        v.CommunityW = FBlock.CommunityW->text().trimmed();
        v.VersionIndex = VersionIndex();
        v.Profile = v.VersionIndex == 2 ? ChosenBlockProfile() : nullptr;
    }
    v.Manager1 = ReadManager(FContext.Admin.Users, *FFields.Manager1);
    v.Manager2 = ReadManager(FContext.Admin.Users, *FFields.Manager2);
    return v;
}

// The row is built in a callback because a new device's id is known only once WriteRow has
// obtained it. Sessions is used without a test, so MaySave must hold first, and an edit needs the
// FDevice that LoadDevice sets.
int TDeviceEditorBase::WriteDevice(const TDeviceValues& Values, const TDeviceRegistration* Registration,
                                   const QString& Where) {
    TDMSessions& sessions = *FContext.Admin.Sessions;
    const bool insert = FMode == TEditMode::New;
    const auto write = [&](std::int32_t ID, QString& Error) {
        TDeviceRow row;
        if (insert) {
            row.Set(QStringLiteral("DEVICE_ID"), ID);
            SetParentColumns(FContext, row, FParent != nullptr ? FParent->DEVICE_ID : 0);
        }
        row.Set(QStringLiteral("Manage_Name"), Values.Name);
        row.Set(QStringLiteral("IP"), Values.IP);
        // The row stores the box index, so v2c is 1 and v3 is 2, while the object below gets 2 and
        // 3. Mixing the two counts would shift the version by one.
        row.Set(QStringLiteral("SNMP_Ver"), Values.VersionIndex);
        row.Set(QStringLiteral("ProfileIDX"), Values.Profile ? Values.Profile->ProfileIDX : 0);
        row.Set(QStringLiteral("Comunity_R"), SealSecret(sessions, Values.CommunityR));
        row.Set(QStringLiteral("Comunity_W"), SealSecret(sessions, Values.CommunityW));
        row.Set(QStringLiteral("IpMgmtMode"), Values.IPGathering ? 1 : 0);
        row.Set(QStringLiteral("Manager1"), Values.Manager1.Key);
        row.Set(QStringLiteral("SMS1"), Values.Manager1.SMS);
        row.Set(QStringLiteral("Manager2"), Values.Manager2.Key);
        row.Set(QStringLiteral("SMS2"), Values.Manager2.SMS);
        row.Set(QStringLiteral("Memo"), Values.Memo);
        if (Registration != nullptr) {
            const TDeviceRegistration& r = *Registration;
            row.Set(QStringLiteral("SUPPORTSNMP"), r.SupportSNMP ? 1 : 0);
            row.Set(QStringLiteral("MAC"), r.MAC);
            row.Set(QStringLiteral("SNMPIndex"), r.SNMPIndex);
            row.Set(QStringLiteral("SNMPOptions"), r.SNMPOptions);
            row.Set(QStringLiteral("Oid_CPU"), r.Gathering.OidCPU);
            row.Set(QStringLiteral("Oid_Mem"), r.Gathering.OidMem);
            row.Set(QStringLiteral("Oid_TotMem"), r.Gathering.OidTotMem);
            row.Set(QStringLiteral("Oid_Temp"), r.Gathering.OidTemp);
            row.Set(QStringLiteral("Oid_FAN"), r.Gathering.OidFAN);
            row.Set(QStringLiteral("Oid_Traf"), r.Gathering.OidTraf);
            row.Set(QStringLiteral("FANStatusValue"), r.Gathering.FanStatusValue);
            row.Set(QStringLiteral("TotMemory"), r.TotalMemory);
            row.Set(QStringLiteral("DeviceType"), r.DeviceType);
            row.Set(QStringLiteral("EnterpriseID"), r.EnterpriseID);
            row.Set(QStringLiteral("PortNum"), 0);
            row.Set(QStringLiteral("Model_No"), r.Model);
            for (const auto& [column, value] : r.Extra.Columns) {
                row.Set(column, value);
            }
            // Starting values for a new row alone, so that an edit does not reset them; the sort
            // index begins as the device's id.
            if (insert) {
                row.Set(QStringLiteral("Is_PoE"), 0);
                row.Set(QStringLiteral("ActiveDevice"), 1);
                row.Set(QStringLiteral("SortIDX"), ID);
            }
            row.Set(QStringLiteral("Deleted"), 0);
        }
        return WriteDeviceRow(sessions, row, insert, ID, Error);
    };
    const int id = WriteRow(insert, FDeviceID, write, Where);
    // A failed write leaves the device object untouched, and a new device has no FDevice to
    // update, as WriteRow has already asked for it to be loaded. Its id is kept so that DeviceID()
    // can report it.
    if (id < 0 || insert) {
        if (id > 0) {
            FDeviceID = id;
        }
        return id;
    }
    FDevice->SetIP(Values.IP);
    FDevice->SetName(Values.Name);
    FDevice->SetIPMgmtMode(Values.IPGathering);
    FDevice->SNMPVersion = static_cast<std::uint8_t>(Values.VersionIndex + 1);
    FDevice->SNMPProfile = Values.Profile;
    FDevice->Comunity_R = Values.CommunityR;
    FDevice->Comunity_W = Values.CommunityW;
    FDevice->Manager1 = Values.Manager1.Key;
    FDevice->Manager2 = Values.Manager2.Key;
    FDevice->Memo = Values.Memo;
    return FDeviceID;
}

QString TDeviceEditorBase::DuplicateFinding(const QString& Name, const QString* IP, const QString& Where) const {
    QString error;
    // An edited device must not count as its own duplicate, so its id is excluded; -1 excludes
    // nothing.
    const int except = FMode == TEditMode::Edit ? FDeviceID : -1;
    const auto found = FindDeviceDuplicate(*FContext.Admin.Sessions, except, Name, IP, error);
    // No value means that the search itself failed, unlike a result with both flags false, so an
    // unchecked name does not pass as free.
    if (!found) {
        WriteExceptionLog(LogError, Where, error);
        return QStringLiteral(" The device names could not be checked.");
    }
    if (found->IPUsed) {
        return QStringLiteral(" IP Address is already registerd. ");
    }
    if (found->NameUsed) {
        return QStringLiteral(" Management name is already registered. ");
    }
    return QString();
}

// Each call adds another connection, and a click would then run the handler once per connection.
// LoadDevice and LoadNew both come here, so a form should call just one of them, once.
void TDeviceEditorBase::SetUpSNMPBlock(const std::shared_ptr<const TSNMPUserProfile>& Selected) {
    FillProfileBox(FContext, *FBlock.Profile, Selected);
    connect(FBlock.ProfileButton, &QToolButton::clicked, this, &TDeviceEditorBase::BTN_UserProfileClick);
}

void TDeviceEditorBase::FillCommunities(const TManageObj* Source) {
    const QString r = Source != nullptr ? Source->Comunity_R : FContext.EditorCommunity.value_or(QString());
    const QString w = Source != nullptr ? Source->Comunity_W : FContext.EditorCommunity.value_or(QString());
    FBlock.CommunityR->setText(r);
    FBlock.CommunityW->setText(w);
}

int TDeviceEditorBase::VersionIndex() const {
    return FBlock.Version != nullptr ? FBlock.Version->currentIndex() : 1;
}

std::shared_ptr<const TSNMPUserProfile> TDeviceEditorBase::ChosenBlockProfile() const {
    return ChosenProfile(FContext, *FBlock.Profile);
}

// Has to be called again after the version box changes, since it reads the box only at the time of
// the call. Index 2 becomes version 3, which enables the profile and greys the communities.
void TDeviceEditorBase::ApplySNMPBlock(bool InUse) {
    if (FBlock.Version == nullptr) {
        return;
    }
    const TSNMPBlockEnabling e = SNMPBlockEnabling(VersionIndex() + 1, InUse);
    FBlock.CommunityR->setEnabled(e.Community);
    FBlock.CommunityW->setEnabled(e.Community);
    FBlock.Profile->setEnabled(e.Profile);
    FBlock.ProfileButton->setEnabled(e.Profile);
    const QString style = e.LabelsBlack ? QStringLiteral("color: black;") : QStringLiteral("color: gray;");
    FBlock.LabelR->setStyleSheet(style);
    FBlock.LabelW->setStyleSheet(style);
}

void TDeviceEditorBase::BTN_UserProfileClick() {
    if (auto profile = ChosenBlockProfile()) {
        EditSNMPV3ProfileRecord(this, profile, FContext);
    }
}

TObserverTarget TDeviceEditorBase::BlockTarget(const QString& Host) const {
    TObserverTarget t;
    t.Host = Host;
    t.Port = FContext.AgentPort;
    t.Version = VersionIndex() + 1;
    t.Timeout = kEditorAgentTimeout;
    if (t.Version == 3) {
        t.Profile = ChosenBlockProfile();
    } else {
        t.CommunityR = FBlock.CommunityR->text().trimmed();
        t.CommunityW = FBlock.CommunityW->text().trimmed();
    }
    return t;
}

bool TDeviceEditorBase::StartQuery(QTreeWidget& Grid, const TSystemInfoRequest& Request,
                                   std::function<void(const TSystemInfoResult&)> Done) {
    // Tested before the flag and the cursor are touched, so a refused address leaves nothing to
    // undo; Done and QueryDone do not run for it.
    if (!IsValidIPAddress(Request.Target.Host)) {
        FContext.Admin.ShowError(QStringLiteral(" Error"), QStringLiteral("Invalid IP !"));
        return false;
    }
    // The flag accounts for a single cursor entry, so a second query must wait until the first has
    // ended.
    FQueryRunning = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The grid may be gone by the time the answer arrives; the guarded pointer is null then and
    // the rows are skipped.
    QPointer<QTreeWidget> grid(&Grid);
    const bool queued = SystemInfoQueryAsync(
        *FObserver, Request, this, [this, grid, done = std::move(Done)](const TSystemInfoResult& Result) {
            // Reset before anything else, so the message box and Done run with the normal cursor
            // and with QueryRunning() false.
            FQueryRunning = false;
            QApplication::restoreOverrideCursor();
            if (Result.PingCode != 0) {
                FContext.Admin.ShowInfo(QStringLiteral("Confirm"), Result.PingText + QStringLiteral(" !"));
            } else if (Result.GetOk && grid) {
                grid->setUpdatesEnabled(false);
                for (const TSystemInfoRow& row : Result.Rows) {
                    AddResultRow(*grid, row.Name, row.Oid, row.Value);
                }
                grid->setUpdatesEnabled(true);
                // An ObjectID of 1.3.6.1.4.1.500.2 gives "500.2". A failed query leaves the former
                // id in place.
                FEnterpriseID = GetEnterpriseMIB(Result.ObjectID).left(kEnterpriseIDWidth);
            }
            // Runs after a failed ping or read as well, so Done must examine the result itself.
            done(Result);
            Q_EMIT QueryDone();
        });
    if (!queued) {
        FQueryRunning = false;
        QApplication::restoreOverrideCursor();
    }
    return queued;
}

int TDeviceEditorBase::WriteRow(bool Insert, int ID, const std::function<bool(std::int32_t, QString&)>& Write,
                                const QString& Where) {
    QString error;
    std::optional<std::int32_t> written;
    // For a new row WithNextID passes the id it obtains to Write, and both report through the same
    // error text.
    if (Insert) {
        written = FContext.WithNextID(
            nidDevice, [&](std::int32_t New) { return Write(New, error); }, &error);
    } else if (Write(ID, error)) {
        written = ID;
    }
    if (!written) {
        WriteExceptionLog(LogError, Where, error);
        FContext.Admin.ShowError(QStringLiteral(" Error "), QStringLiteral(" The device could not be saved: ") + error);
        return -1;
    }
    if (Insert) {
        // The new device must be in the list before it can be found by its id and selected.
        FContext.LoadObject(*written);
        if (FContext.Admin.Devices != nullptr) {
            if (TManageObj* made = FContext.Admin.Devices->GetObjectByID(*written)) {
                FContext.Admin.Devices->SetSelected(made);
            }
        }
    }
    return *written;
}

// WriteDevice and DuplicateFinding dereference Sessions, so saving is refused without it, even to
// an administrator.
bool TDeviceEditorBase::MaySave() const {
    return LoggedInIsAdmin(FContext.Admin.Users) && FContext.Admin.Sessions != nullptr;
}

} // namespace kro::console
