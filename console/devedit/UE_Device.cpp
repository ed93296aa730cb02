/*
 * Fills the device form, keeps its buttons in step with what may be done, and writes the result to
 * the device's row and then to the live object. Execute builds the form and Load fills it before
 * connecting most change handlers. From then on CB_SNMPSupportClick and ApplySaveRule recompute
 * the enabled states from the fields, QueryRunning and FSaving. Saving goes from BTN_NewClick
 * through CheckInput and, when memory is gathered, an asynchronous read, to SaveData. FRecord
 * holds the gathering options as a working copy, so the device object changes only after its row
 * has been written.
 */
#include "console/devedit/UE_Device.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"
#include "ui_UE_Device.h"

#include "common/CU_Net.h"
#include "common/CU_Utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFE_Device");
constexpr int kClientWidth = 500;
constexpr int kClientHeight = 820;
// The type box has no entry for lower types, so index and type differ by this offset: type 5 is
// shown as index 3, and SaveData turns index 3 back into 5. Load and SaveData must use the same
// offset.
constexpr int kFirstDeviceType = 2;

// Copies the gathering options out of the device so that the OID dialog can change them without
// touching the object. The fan status text is cut to kFanStatusLength here.
TGatheringRecord RecordOf(const TKRODevice& Device) {
    TGatheringRecord r;
    r.Flags = Device.SNMPOptions;
    r.OidCPU = Device.Oid_CPU;
    r.OidTotMem = Device.Oid_TotMem;
    r.OidMem = Device.Oid_Mem;
    r.OidTemp = Device.Oid_Temp;
    r.OidFAN = Device.Oid_FAN;
    r.OidTraf = Device.Oid_Traf;
    r.FanStatusValue = Device.FanStatusValue.left(kFanStatusLength);
    return r;
}

} // namespace

TFE_Device::TFE_Device(QWidget* Owner, TDeviceEditorContext Context)
    : TDeviceEditorBase(Owner, std::move(Context), kClientWidth, kClientHeight), ui(std::make_unique<Ui::FE_Device>()) {
    SetUpForm(*ui, QStringLiteral("FE_Device"));
    ui->CB_FanStatus->setVisible(false);
    ui->BTN_SetOid->setEnabled(false);
    ui->BTN_SystemMib->setEnabled(false);
    // The unregistered entry must stay at index 0: Load falls back to it for an unknown model
    // name, and the model handler treats an index above 0 as a registered model.
    ui->cb_ResgisteredModel->addItem(QStringLiteral("Unregistered Model"), kModelUnregistered);
    ui->cb_ResgisteredModel->addItem(ModelDisplayName(kModelAppliance), kModelAppliance);
    connect(ui->CB_SNMPSupport, &QCheckBox::toggled, this, &TFE_Device::CB_SNMPSupportClick);
    connect(ui->BTN_SystemMib, &QPushButton::clicked, this, &TFE_Device::BTN_SystemMibClick);
    connect(ui->BTN_SetOid, &QPushButton::clicked, this, &TFE_Device::BTN_SetOidClick);
    // Both buttons run the same slot, since Load shows only one of them and FMode tells the two
    // cases apart while saving.
    connect(ui->BTN_New, &QPushButton::clicked, this, &TFE_Device::BTN_NewClick);
    connect(ui->BTN_Edit, &QPushButton::clicked, this, &TFE_Device::BTN_NewClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->PC_Device, &QTabWidget::currentChanged, this,
            [this] { SetComment(ui->EB_Name->text() + QStringLiteral(" (") + ui->EB_IP->text() + QLatin1Char(')')); });
    TEnterKeyMover::Install(this);
}

// Override cursors form a stack for the whole application, so a form destroyed during a save must
// take back the one SetSaving pushed, or the wait cursor would outlive it.
TFE_Device::~TFE_Device() {
    if (FSaving) {
        QApplication::restoreOverrideCursor();
    }
}

// An Edit call whose Focused is not a TKRODevice takes the path for a new device. Load is meant to
// run once per form, because its connections at the end would be made again by a second call and
// the handlers would then run twice.
void TFE_Device::Load(TEditMode Mode, TManageObj* Focused) {
    auto* device = dynamic_cast<TKRODevice*>(Focused);
    const bool editing = Mode == TEditMode::Edit && device != nullptr;
    ui->BTN_Edit->setVisible(editing);
    ui->BTN_New->setVisible(!editing);
    (editing ? ui->BTN_Edit : ui->BTN_New)->setDefault(true);
    ui->cb_ResgisteredModel->setCurrentIndex(0);
    if (editing) {
        LoadDevice(*device);
        // Type 2 selects index 0. Type 1 would give -1, which leaves the box without a choice and
        // so keeps the save buttons off.
        ui->CB_Type->setCurrentIndex(device->DeviceType - kFirstDeviceType);
        ui->CB_SNMPSupport->setChecked(device->SupportSNMP);
        // FRecord is filled from the device only when it supports SNMP.
        if (device->SupportSNMP) {
            FRecord = RecordOf(*device);
            ShowGatheringFlags();
        }
        // findText gives -1 for a name that is not in the box, and that falls back to index 0, the
        // unregistered model.
        const int model = ui->cb_ResgisteredModel->findText(device->GetModelName());
        ui->cb_ResgisteredModel->setCurrentIndex(model > 0 ? model : 0);
        SetComment(device->Manage_Name + QStringLiteral(" (") + device->IP() + QLatin1Char(')'));
    } else {
        LoadNew(Focused);
        // No type is preselected for a new device, so the user has to choose one before
        // ApplySaveRule enables saving.
        ui->CB_Type->setCurrentIndex(-1);
        SetComment(QString());
    }
    // The toggled signal fires only when the tick changes, so a box that already had the right
    // state has not run the slot yet. This call sets the enabled states in both cases.
    CB_SNMPSupportClick();
    connect(ui->cb_SNMPVersion, &QComboBox::currentIndexChanged, this,
            [this] { ApplySNMPBlock(ui->CB_SNMPSupport->isChecked()); });
    // Choosing a registered model ticks SNMP support, but going back to index 0 does not untick
    // it.
    connect(ui->cb_ResgisteredModel, &QComboBox::currentIndexChanged, this, [this](int Index) {
        if (Index > 0) {
            ui->CB_SNMPSupport->setChecked(true);
        }
    });
    const auto changed = [this] {
        ApplySNMPBlock(ui->CB_SNMPSupport->isChecked());
        ApplySaveRule();
    };
    for (QLineEdit* box : {ui->EB_IP, ui->EB_Name, ui->EB_MAC, ui->EB_Parent}) {
        connect(box, &QLineEdit::textChanged, this, changed);
    }
    connect(ui->CB_Type, &QComboBox::currentIndexChanged, this, changed);
    // This comes last because the query takes its target from the form's fields, which must be
    // filled by now.
    if (editing && device->SupportSNMP && device->AgentState() == 1) {
        BTN_SystemMibClick();
    }
}

void TFE_Device::ShowGatheringFlags() {
    ui->CB_CPUUsage->setChecked((FRecord.Flags & kGatherCPU) != 0);
    ui->CB_MemoryUsage->setChecked((FRecord.Flags & kGatherMEM) != 0);
    ui->CB_Temperature->setChecked((FRecord.Flags & kGatherTEMP) != 0);
    ui->CB_FanStatus->setChecked((FRecord.Flags & kGatherFAN) != 0);
    ui->CB_Traffic->setChecked((FRecord.Flags & kGatherTRAF) != 0);
}

// Derives the button states afresh from the tick, the running query and FSaving rather than
// toggling them. That is why the other methods call it to bring the buttons back after a query, a
// ping or a save.
void TFE_Device::CB_SNMPSupportClick() {
    const bool support = ui->CB_SNMPSupport->isChecked();
    ui->BTN_SystemMib->setEnabled(support && !QueryRunning() && !FSaving);
    ui->BTN_SetOid->setEnabled(support && !QueryRunning() && !FSaving);
    ui->cb_SNMPVersion->setEnabled(support);
    ApplySNMPBlock(support);
    ApplySaveRule();
}

// Holds only the quick checks that can run on each keystroke. Duplicates, the MAC address and text
// lengths wait for CheckInput, when the button is clicked.
void TFE_Device::ApplySaveRule() {
    const bool enabled = MaySave() && !QueryRunning() && !FSaving && ui->CB_Type->currentIndex() >= 0 &&
                         IsValidIPAddress(ui->EB_IP->text().trimmed()) && !ui->EB_Name->text().isEmpty();
    ui->BTN_New->setEnabled(enabled);
    ui->BTN_Edit->setEnabled(enabled);
}

// Goes by the displayed text, so whatever is not the appliance's display name counts as
// unregistered.
int TFE_Device::RegisteredModel() const {
    return ui->cb_ResgisteredModel->currentText() == ModelDisplayName(kModelAppliance) ? kModelAppliance
                                                                                       : kModelUnregistered;
}

std::optional<int> TFE_Device::RegisteredPortCount() const {
    if (RegisteredModel() != kModelAppliance) {
        return std::nullopt;
    }
    return static_cast<int>(ModelLayout(kModelAppliance).PortCount);
}

// Load calls this directly too, so the guard cannot rely on the button being disabled.
void TFE_Device::BTN_SystemMibClick() {
    if (QueryRunning() || FSaving) {
        return;
    }
    ui->TL_Result->clear();
    TSystemInfoRequest request;
    request.Target = BlockTarget(WithoutBlanks(ui->EB_IP->text()));
    request.Ping = true;
    ui->BTN_SystemMib->setEnabled(false);
    ui->BTN_SetOid->setEnabled(false);
    ApplySaveRule();
    const bool started = StartQuery(*ui->TL_Result, request, [this](const TSystemInfoResult& Result) {
        // A failed or empty answer leaves the MAC address already in the form untouched.
        if (Result.GetOk && !Result.MAC.isEmpty()) {
            ui->EB_MAC->setText(Result.MAC);
        }
        CB_SNMPSupportClick();
    });
    // Without a started query the buttons disabled above have to be brought back here.
    if (!started) {
        CB_SNMPSupportClick();
    }
}

// Pings the host first and opens the OID dialog only when the ping returns code 0. The ping work
// holds just a copy of the host and touches no widget; the follow-up, which does, is tied to this
// form.
void TFE_Device::BTN_SetOidClick() {
    const QString host = WithoutBlanks(ui->EB_IP->text());
    if (!IsValidIPAddress(host)) {
        FContext.Admin.ShowError(QStringLiteral(" Error"), QStringLiteral("Invalid IP !"));
        return;
    }
    struct TPing {
        int Code = 0;
        QString Text;
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui->BTN_SetOid->setEnabled(false);
    // The target is taken before the ping, so the dialog works with the address that was pinged
    // even if the field is edited meanwhile.
    const TObserverTarget target = BlockTarget(host);
    const bool queued = Observer().Post<TPing>(
        [host](TNetDeviceObserver&) {
            TPing p;
            p.Code = TDMIdentifiers::PingHost(host, p.Text, false);
            return p;
        },
        this,
        [this, target](TPing Ping) {
            // The wait cursor goes before a message or the modal dialog opens, as it would
            // otherwise cover them as well.
            QApplication::restoreOverrideCursor();
            CB_SNMPSupportClick();
            if (Ping.Code != 0) {
                FContext.Admin.ShowInfo(QStringLiteral("Confirm"), Ping.Text + QStringLiteral(" !"));
                return;
            }
            // The working record changes only on OK, and the device object only when the device is saved.
            if (TFE_SetSNMPOid::Execute(this, FContext, Observer(), target, RegisteredPortCount(), FRecord) ==
                QDialog::Accepted) {
                ShowGatheringFlags();
            }
        });
    if (!queued) {
        QApplication::restoreOverrideCursor();
        CB_SNMPSupportClick();
    }
}

// Later checks overwrite earlier findings, so with a bad IP address and no type chosen for a new
// device the user sees the message about the type. The search for duplicates runs only after name,
// IP address and MAC address have passed; an empty MAC address is allowed.
QString TFE_Device::CheckInput() {
    const QString name = ui->EB_Name->text().trimmed();
    const QString ip = ui->EB_IP->text().trimmed();
    const QString mac = ui->EB_MAC->text();
    QString finding;
    if (name.isEmpty()) {
        finding = QStringLiteral(" Please, input management name.");
    } else if (!IsValidIPAddress(ip)) {
        finding = QStringLiteral(" Invalid IP Address.");
    } else if (!mac.isEmpty() && !IsMacText(mac)) {
        finding = QStringLiteral(" Invalid MAC Address.");
    } else {
        finding = DuplicateFinding(name, &ip, kClass + QStringLiteral(".CheckInput"));
    }
    if (const QString longText = OverLongFinding({{"The MAC address", mac, 20},
                                                  {"The description", ui->EB_Memo->text().trimmed(), 100},
                                                  {"The CPU usage OID", FRecord.OidCPU, 100},
                                                  {"The total memory OID", FRecord.OidTotMem, 100},
                                                  {"The used memory OID", FRecord.OidMem, 100},
                                                  {"The temperature OID", FRecord.OidTemp, 100},
                                                  {"The FAN status OID", FRecord.OidFAN, 100}});
        !longText.isEmpty()) {
        finding = longText;
    }
    // The type is demanded only for a new device. Version index 2 needs a chosen user profile, but
    // only while SNMP support is ticked.
    if (FMode == TEditMode::New && ui->CB_Type->currentIndex() < 0) {
        finding = QStringLiteral(" Please, Select device type. ");
    } else if (ui->CB_SNMPSupport->isChecked() && VersionIndex() == 2 && !ChosenBlockProfile()) {
        finding = QStringLiteral(" Please, Select a SNMP user profile. ");
    }
    return finding;
}

// The early return keeps the pushes and pops of the override cursor paired. FSaving must be set
// before CB_SNMPSupportClick, which reads it to enable or disable the buttons.
void TFE_Device::SetSaving(bool Saving) {
    if (Saving == FSaving) {
        return;
    }
    FSaving = Saving;
    if (Saving) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    ui->BTN_Cancel->setEnabled(!Saving);
    CB_SNMPSupportClick();
}

// Hands Done the value of the total memory OID, or -1 when the request is not queued, fails or
// brings no rows. Done may therefore run before this method returns.
void TFE_Device::ReadTotalMemory(std::function<void(int)> Done) {
    const TObserverTarget target = BlockTarget(WithoutBlanks(ui->EB_IP->text()));
    const TNetDeviceObserver::TRows objects{TSNMPObject{FRecord.OidTotMem, QString(), SnmpInteger, {}}};
    const bool queued = Observer().RequestAsync(
        target, kObserverPduGet, objects, false, this, [done = Done](bool Ok, const TNetDeviceObserver::TRows& Rows) {
            bool number = false;
            // The text must be a whole number that fits an int: " 524288 " gives 524288, while
            // "n/a" or 3000000000 gives -1.
            const int value = Ok && !Rows.empty() ? Rows.front().Value.trimmed().toInt(&number) : -1;
            done(number ? value : -1);
        });
    if (!queued) {
        Done(-1);
    }
}

// Picks the total memory by case: 0 without SNMP, -1 when memory is not gathered, and otherwise
// the value read from the device. The guard repeats the conditions of the buttons, because a query
// or save may have begun since they were last set.
void TFE_Device::BTN_NewClick() {
    if (!MaySave() || QueryRunning() || FSaving) {
        return;
    }
    const QString finding = CheckInput();
    if (!finding.isEmpty()) {
        FContext.Admin.ShowError(QStringLiteral(" Error "), finding);
        return;
    }
    // Ends the save on each path. Only an id above 0 queues the change notice and closes the form;
    // after a failure the form stays open with its input. SaveDone is emitted either way.
    const auto finish = [this](int TotalMemory) {
        const int id = SaveData(TotalMemory);
        SetSaving(false);
        if (id > 0) {
            QueueDeviceChanged(FContext, FMode == TEditMode::New ? kDeviceChangedNew : kDeviceChangedEdited, id,
                               kClass + QStringLiteral(".BTN_NewClick"));
        }
        Q_EMIT SaveDone();
        if (id > 0) {
            accept();
        }
    };
    if (!ui->CB_SNMPSupport->isChecked()) {
        SetSaving(true);
        finish(0);
        return;
    }
    if ((FRecord.Flags & kGatherMEM) == 0) {
        SetSaving(true);
        finish(-1);
        return;
    }
    // Saving must be on before the read starts. If the request is not queued, finish runs inside
    // ReadTotalMemory and switches saving off; setting it afterwards would leave the form locked
    // under a wait cursor.
    SetSaving(true);
    ReadTotalMemory([this, finish](int Read) {
        // When the read fails in an edit, the total the device already has is kept. A new device
        // has none, so -1 is written.
        if (Read == -1 && FMode == TEditMode::Edit && FDevice != nullptr) {
            Read = static_cast<int>(FDevice->GetTotalMemory());
        }
        finish(Read);
    });
}

// Writes the row first and copies the values to FDevice only if that worked, so the object never
// shows values that were not stored. Without SNMP support the gathering record, options and
// enterprise id are emptied and the memory is set to 0.
int TFE_Device::SaveData(int TotalMemory) {
    const bool support = ui->CB_SNMPSupport->isChecked();
    const TDeviceValues values = ReadDeviceValues(support);
    TDeviceRegistration registration;
    registration.SupportSNMP = support;
    registration.MAC = ui->EB_MAC->text();
    registration.Gathering = support ? FRecord : TGatheringRecord{};
    registration.SNMPOptions = support ? GatheringText(registration.Gathering.Flags) : QString();
    registration.SNMPIndex = support && FDevice != nullptr ? FDevice->GetPortNameText(0) : QString();
    registration.TotalMemory = support ? TotalMemory : 0;
    registration.DeviceType = ui->CB_Type->currentIndex() + kFirstDeviceType;
    registration.EnterpriseID = support ? FEnterpriseID : QString();
    registration.Model = RegisteredModel();
    const QString modelName = ui->cb_ResgisteredModel->currentText();
    registration.Extra.Set(QStringLiteral("ModelName"), modelName);
    const int id = WriteDevice(values, &registration, kClass + QStringLiteral(".SaveData"));
    // A new device has no object to update here; BTN_NewClick announces it by its id.
    if (id < 0 || FMode == TEditMode::New) {
        return id;
    }
    const TGatheringRecord& record = registration.Gathering;
    FDevice->MAC = registration.MAC.trimmed();
    FDevice->SetModelName(modelName);
    if (registration.Model == kModelAppliance) {
        FDevice->SetModelCode(kModelAppliance);
    }
    // The options are parsed back from the text that was written, so the object holds what that
    // text says.
    FDevice->SNMPOptions = TDMDevices::ParseSNMPOptions(registration.SNMPOptions);
    FDevice->Oid_CPU = record.OidCPU;
    FDevice->Oid_Mem = record.OidMem;
    FDevice->Oid_TotMem = record.OidTotMem;
    FDevice->Oid_Temp = record.OidTemp;
    FDevice->Oid_FAN = record.OidFAN;
    FDevice->Oid_Traf = record.OidTraf;
    FDevice->SetFanStatusValue(record.FanStatusValue);
    FDevice->SetTotalMemory(registration.TotalMemory);
    FDevice->SetDeviceType(static_cast<std::uint8_t>(registration.DeviceType));
    FDevice->SupportSNMP = support;
    FDevice->EnterpriseID = registration.EnterpriseID;
    return id;
}

// The form lives on the stack for the length of the modal run. Cancel is returned for every end
// other than a successful save, as accept is called only then.
TOperationResult TFE_Device::Execute(QWidget* Owner, TEditMode Mode, TManageObj* Focused,
                                     const TDeviceEditorContext& Context) {
    TFE_Device form(Owner, Context);
    form.SetTitle(Mode == TEditMode::Edit ? QStringLiteral("Edit Device Infomation.")
                                          : QStringLiteral("New Device Registration."));
    form.Load(Mode, Focused);
    return form.Context().Admin.Exec(form) == QDialog::Accepted ? TOperationResult::Ok : TOperationResult::Cancel;
}

} // namespace kro::console
