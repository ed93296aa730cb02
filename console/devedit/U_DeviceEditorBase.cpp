#include "console/devedit/U_DeviceEditorBase.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMIdentifiers.h"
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
    if (FQueryRunning) {
        QApplication::restoreOverrideCursor();
    }
    // The observer drops its queued jobs and joins its worker before the form's members go.
    FObserver.reset();
}

void TDeviceEditorBase::SetUpSNMPBlock(const TSNMPBlock& Block,
                                       const std::shared_ptr<const TSNMPUserProfile>& Selected) {
    FBlock = Block;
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
    if (!IsValidIPAddress(Request.Target.Host)) {
        FContext.Admin.ShowError(QStringLiteral(" Error"), QStringLiteral("Invalid IP !"));
        return false;
    }
    FQueryRunning = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QPointer<QTreeWidget> grid(&Grid);
    const bool queued = SystemInfoQueryAsync(
        *FObserver, Request, this, [this, grid, done = std::move(Done)](const TSystemInfoResult& Result) {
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
                FEnterpriseID = GetEnterpriseMIB(Result.ObjectID).left(kEnterpriseIDWidth);
            }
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
        FContext.LoadObject(*written);
        if (FContext.Admin.Devices != nullptr) {
            if (TManageObj* made = FContext.Admin.Devices->GetObjectByID(*written)) {
                FContext.Admin.Devices->SetSelected(made);
            }
        }
    }
    return *written;
}

bool TDeviceEditorBase::MaySave() const {
    return LoggedInIsAdmin(FContext.Admin.Users) && FContext.Admin.Sessions != nullptr;
}

} // namespace kro::console
