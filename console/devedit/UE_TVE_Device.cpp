/*
 * Edits one existing device in a dialog and can query it for system information. Execute builds
 * the form, Load fills it and may start a query at once, and a save runs CheckInput, then
 * WriteDevice, then the change notice. The device pointer, the query and the row writing come from
 * TDeviceEditorBase. Queries and saves both lock the buttons through SetButtons and must unlock
 * them on the ways out that keep the dialog open.
 */
#include "console/devedit/UE_TVE_Device.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/U_SnmpSettings.h"
#include "ui_UE_TVE_Device.h"

#include "common/CU_Net.h"
#include "common/CU_Utils.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <utility>

namespace kro::console {

namespace {

// Prefix of the origin names passed along with data calls, such as "TFE_TVE_Device.CheckInput".
const QString kClass = QStringLiteral("TFE_TVE_Device");
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 780;

} // namespace

// Bytes 0 to 3 hold the build, 4 and 5 the minor and 6 and 7 the major number, in the host's byte
// order. On a little-endian host 05 00 00 00 02 00 01 00 gives "1.2.5". memcpy avoids an unaligned
// read.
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
    SetUpForm(*ui, QStringLiteral("FE_TVE_Device"));
    connect(ui->BTN_SystemMib, &QPushButton::clicked, this, &TFE_TVE_Device::BTN_SystemMibClick);
    connect(ui->BTN_Edit, &QPushButton::clicked, this, &TFE_TVE_Device::BTN_NewClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    TEnterKeyMover::Install(this);
}

TFE_TVE_Device::~TFE_TVE_Device() = default;

// Device must not be null; Execute checks that first. Each call adds another connection to the
// version box, so a form is loaded once.
void TFE_TVE_Device::Load(TKRODevice* Device) {
    LoadDevice(*Device);
    ui->EB_Model->setText(ModelDisplayName(Device->ModelCode()));
    ui->CB_IPGathering->setChecked(Device->IsIPMEnabled());
    // Connected after LoadDevice, so filling the box does not trigger the handler; the call below
    // applies the block once instead.
    connect(ui->cb_SNMPVersion, &QComboBox::currentIndexChanged, this, [this] { ApplySNMPBlock(true); });
    ApplySNMPBlock(true);
    ui->BTN_SystemMib->setEnabled(true);
    ApplySaveRule();
    // The query comes last because it locks the buttons; ApplySaveRule after it could enable
    // saving while the query runs.
    if (Device->LinkState() == kLinkStateConnected && Device->AgentState() == 1) {
        BTN_SystemMibClick();
    }
}

void TFE_TVE_Device::ApplySaveRule() {
    // A name of blanks alone enables the button here and is turned away later by CheckInput, which
    // trims it.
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
    // A device without a local address of its own is shown with its management address.
    const QString localIP = FDevice->LocalIP.isEmpty() ? FDevice->IP() : FDevice->LocalIP;
    AddResultRow(grid, QStringLiteral("Local IP"), QString(), localIP);
    AddResultRow(grid, QStringLiteral("Model"), QString(), ModelDisplayName(FDevice->ModelCode()));
    AddResultRow(grid, QStringLiteral("Serial No"), QString(), FDevice->SerialNo);
    AddResultRow(grid, QStringLiteral("H/W Version"), QString(), FDevice->Ver_HW);
    AddResultRow(grid, QStringLiteral("S/W Version"), QString(), FirmwareVersionText(FDevice->GetFirmwareVersion()));
    TSystemInfoRequest request;
    // Takes the address from the box, so a changed address can be queried before it is saved.
    request.Target = BlockTarget(WithoutBlanks(ui->EB_IP->text()));
    SetButtons(false);
    const bool started = StartQuery(grid, request, [this](const TSystemInfoResult& Result) {
        // An answer without a MAC keeps the one already in the box.
        if (!Result.MAC.isEmpty()) {
            ui->EB_MAC->setText(Result.MAC);
        }
        SetButtons(true);
    });
    if (!started) {
        SetButtons(true);
    }
}

// Later checks overwrite earlier findings, so the last failure is the one reported: an empty name
// with a bad address shows the address message.
QString TFE_TVE_Device::CheckInput() {
    const QString name = ui->EB_Name->text().trimmed();
    QString finding;
    if (name.isEmpty()) {
        finding = QStringLiteral(" Please, input management name.");
    } else {
        finding = DuplicateFinding(name, nullptr, kClass + QStringLiteral(".CheckInput"));
    }
    // The address is checked whatever a query enabled.
    if (!IsValidIPAddress(ui->EB_IP->text().trimmed())) {
        finding = QStringLiteral(" Invalid IP Address.");
    }
    // Index 2 is the version choice that cannot be saved without a user profile.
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
    TDeviceValues values = ReadDeviceValues(true);
    values.IPGathering = ui->CB_IPGathering->isChecked();
    // A negative result means the write failed: the dialog stays open with the input, and no
    // change notice is queued.
    if (WriteDevice(values, nullptr, kClass + QStringLiteral(".BTN_NewClick")) < 0) {
        SetButtons(true);
        return;
    }
    QueueDeviceChanged(FContext, kDeviceChangedEdited, FDevice->DEVICE_ID, kClass + QStringLiteral(".BTN_NewClick"));
    SetButtons(true);
    accept();
}

// A null device and any ending other than Accepted both come back as Cancel.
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
