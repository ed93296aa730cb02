#include "console/devedit/UE_TVE_Device.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/U_SnmpSettings.h"
#include "ui_UE_TVE_Device.h"

#include "common/CU_Net.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFE_TVE_Device");
constexpr int kHeaderHeight = 55;
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 780;

} // namespace

QString FirmwareVersionText(const std::array<std::uint8_t, 8>& Version) {
    std::int32_t build = 0;
    std::uint16_t minor = 0;
    std::uint16_t major = 0;
    std::memcpy(&build, Version.data(), sizeof build);
    std::memcpy(&minor, Version.data() + 4, sizeof minor);
    std::memcpy(&major, Version.data() + 6, sizeof major);
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(build);
}

TFE_TVE_Device::TFE_TVE_Device(QWidget* Owner, TDeviceEditorContext Context)
    : TDeviceEditorBase(Owner, std::move(Context), kClientWidth, kClientHeight),
      ui(std::make_unique<Ui::FE_TVE_Device>()) {
    setObjectName(QStringLiteral("FE_TVE_Device"));
    setWindowTitle(QStringLiteral(" Device Info "));
    SetHeaderHeight(kHeaderHeight);
    ui->setupUi(AddBody(kHeaderHeight));
    SetUpResultGrid(*ui->TL_Result);
    FBlock = {ui->cb_SNMPVersion, ui->EB_CommunityR,  ui->EB_CommunityW,  ui->La_CommunityR,
              ui->La_CommunityW,  ui->CB_UserProfile, ui->BTN_UserProfile};
    connect(ui->BTN_SystemMib, &QPushButton::clicked, this, &TFE_TVE_Device::BTN_SystemMibClick);
    connect(ui->BTN_Edit, &QPushButton::clicked, this, &TFE_TVE_Device::BTN_NewClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    TEnterKeyMover::Install(this);
}

TFE_TVE_Device::~TFE_TVE_Device() = default;

void TFE_TVE_Device::Load(TKRODevice* Device) {
    FDevice = Device;
    FillManagerBoxes(FContext.Admin.Users, *ui->CB_Manager1, *ui->CB_Manager2);
    const TTreeNode* parent = Device->TreeNode.Parent;
    ui->EB_Parent->setText(ParentNameOf(parent != nullptr ? parent->Object : nullptr));
    ui->EB_Model->setText(ModelDisplayName(Device->ModelCode()));
    ui->EB_IP->setText(Device->IP());
    ui->EB_Name->setText(Device->Manage_Name);
    ui->EB_MAC->setText(Device->MAC);
    ui->EB_Memo->setText(Device->Memo);
    ui->cb_SNMPVersion->setCurrentIndex(Device->SNMPVersion - 1);
    ui->CB_IPGathering->setChecked(Device->IsIPMEnabled());
    SelectManager(*ui->CB_Manager1, Device->Manager1, true);
    SelectManager(*ui->CB_Manager2, Device->Manager2, true);
    SetUpSNMPBlock({ui->cb_SNMPVersion, ui->EB_CommunityR, ui->EB_CommunityW, ui->La_CommunityR, ui->La_CommunityW,
                    ui->CB_UserProfile, ui->BTN_UserProfile},
                   Device->SNMPProfile);
    ui->EB_CommunityR->setText(Device->Comunity_R);
    ui->EB_CommunityW->setText(Device->Comunity_W);
    connect(ui->cb_SNMPVersion, &QComboBox::currentIndexChanged, this, [this] { ApplySNMPBlock(true); });
    ApplySNMPBlock(true);
    ui->BTN_SystemMib->setEnabled(true);
    ApplySaveRule();
    if (Device->LinkState() == kLinkStateConnected && Device->AgentState() == 1) {
        BTN_SystemMibClick();
    }
}

void TFE_TVE_Device::ApplySaveRule() {
    ui->BTN_Edit->setEnabled(MaySave() && IsValidIPAddress(ui->EB_IP->text().trimmed()) &&
                             !ui->EB_Name->text().isEmpty());
}

void TFE_TVE_Device::SetButtons(bool Enabled) {
    ui->BTN_SystemMib->setEnabled(Enabled);
    ui->BTN_Edit->setEnabled(Enabled && MaySave());
    ui->BTN_Cancel->setEnabled(Enabled);
}

void TFE_TVE_Device::BTN_SystemMibClick() {
    if (FDevice == nullptr || QueryRunning()) {
        return;
    }
    QTreeWidget& grid = *ui->TL_Result;
    grid.clear();
    const QString localIP = FDevice->LocalIP.isEmpty() ? FDevice->IP() : FDevice->LocalIP;
    AddResultRow(grid, QStringLiteral("Local IP"), QString(), localIP);
    AddResultRow(grid, QStringLiteral("Model"), QString(), ModelDisplayName(FDevice->ModelCode()));
    AddResultRow(grid, QStringLiteral("Serial No"), QString(), FDevice->SerialNo);
    AddResultRow(grid, QStringLiteral("H/W Version"), QString(), FDevice->Ver_HW);
    AddResultRow(grid, QStringLiteral("S/W Version"), QString(), FirmwareVersionText(FDevice->GetFirmwareVersion()));
    TSystemInfoRequest request;
    request.Target = BlockTarget(WithoutBlanks(ui->EB_IP->text()));
    SetButtons(false);
    const bool started = StartQuery(grid, request, [this](const TSystemInfoResult& Result) {
        if (!Result.MAC.isEmpty()) {
            ui->EB_MAC->setText(Result.MAC);
        }
        SetButtons(true);
    });
    if (!started) {
        SetButtons(true);
    }
}

QString TFE_TVE_Device::CheckInput() {
    const QString name = ui->EB_Name->text().trimmed();
    QString finding;
    if (name.isEmpty()) {
        finding = QStringLiteral(" Please, input management name.");
    } else {
        QString error;
        const auto found = FindDeviceDuplicate(*FContext.Admin.Sessions, FDevice->DEVICE_ID, name, nullptr, error);
        if (!found) {
            WriteExceptionLog(LogError, kClass + QStringLiteral(".CheckInput"), error);
            finding = QStringLiteral(" The device names could not be checked.");
        } else if (found->NameUsed) {
            finding = QStringLiteral(" Management name is already registered. ");
        }
    }
    // The address is checked whatever a query enabled.
    if (!IsValidIPAddress(ui->EB_IP->text().trimmed())) {
        finding = QStringLiteral(" Invalid IP Address.");
    }
    if (VersionIndex() == 2 && !ChosenBlockProfile()) {
        finding = QStringLiteral(" Please, Select a SNMP user profile. ");
    }
    return finding;
}

void TFE_TVE_Device::BTN_NewClick() {
    if (!MaySave() || FDevice == nullptr) {
        return;
    }
    SetButtons(false);
    const QString finding = CheckInput();
    if (!finding.isEmpty()) {
        FContext.Admin.ShowError(QStringLiteral(" Error "), finding);
        SetButtons(true);
        return;
    }
    TDMSessions& sessions = *FContext.Admin.Sessions;
    const QString name = ui->EB_Name->text().trimmed();
    const QString ip = ui->EB_IP->text().trimmed();
    const QString memo = ui->EB_Memo->text().trimmed();
    const QString communityR = ui->EB_CommunityR->text().trimmed();
    const QString communityW = ui->EB_CommunityW->text().trimmed();
    const int versionIndex = VersionIndex();
    const auto profile = versionIndex == 2 ? ChosenBlockProfile() : nullptr;
    const TManagerChoice m1 = ReadManager(FContext.Admin.Users, *ui->CB_Manager1);
    const TManagerChoice m2 = ReadManager(FContext.Admin.Users, *ui->CB_Manager2);
    const bool gathering = ui->CB_IPGathering->isChecked();
    TDeviceRow row;
    row.Set(QStringLiteral("Manage_Name"), name);
    row.Set(QStringLiteral("IP"), ip);
    row.Set(QStringLiteral("SNMP_Ver"), versionIndex);
    row.Set(QStringLiteral("ProfileIDX"), profile ? profile->ProfileIDX : 0);
    row.Set(QStringLiteral("Comunity_R"), SealSecret(sessions, communityR));
    row.Set(QStringLiteral("Comunity_W"), SealSecret(sessions, communityW));
    row.Set(QStringLiteral("IpMgmtMode"), gathering ? 1 : 0);
    row.Set(QStringLiteral("Manager1"), m1.Key);
    row.Set(QStringLiteral("SMS1"), m1.SMS);
    row.Set(QStringLiteral("Manager2"), m2.Key);
    row.Set(QStringLiteral("SMS2"), m2.SMS);
    row.Set(QStringLiteral("Memo"), memo);
    QString error;
    if (!WriteDeviceRow(sessions, row, false, FDevice->DEVICE_ID, error)) {
        WriteExceptionLog(LogError, kClass + QStringLiteral(".BTN_NewClick"), error);
        FContext.Admin.ShowError(QStringLiteral(" Error "), QStringLiteral(" The device could not be saved: ") + error);
        SetButtons(true);
        return;
    }
    FDevice->SetIP(ip);
    FDevice->SetName(name);
    FDevice->SetIPMgmtMode(gathering);
    FDevice->SNMPVersion = static_cast<std::uint8_t>(versionIndex + 1);
    FDevice->SNMPProfile = profile;
    FDevice->Comunity_R = communityR;
    FDevice->Comunity_W = communityW;
    FDevice->Manager1 = m1.Key;
    FDevice->Manager2 = m2.Key;
    FDevice->Memo = memo;
    QueueDeviceChanged(FContext, kDeviceChangedEdited, FDevice->DEVICE_ID, kClass + QStringLiteral(".BTN_NewClick"));
    SetButtons(true);
    accept();
}

TOperationResult TFE_TVE_Device::Execute(QWidget* Owner, TKRODevice* Device, const TDeviceEditorContext& Context) {
    if (Device == nullptr) {
        return TOperationResult::Cancel;
    }
    TFE_TVE_Device form(Owner, Context);
    form.SetTitle(QStringLiteral("Edit Device Infomation."));
    form.SetComment(QString());
    form.Load(Device);
    return form.Context().Admin.Exec(form) == QDialog::Accepted ? TOperationResult::Ok : TOperationResult::Cancel;
}

} // namespace kro::console
