/*
 * Runs the dialog that creates or edits a chassis switch, with an SNMP query that can fill in its
 * MAC address and model. Load fills the form and, for a reachable device, starts the query;
 * ApplySaveRule then keeps the save button in step with the inputs. A click on save goes through
 * BTN_NewClick, which first runs a query if the result grid is still empty, and then through
 * CheckInput and SaveData. The query answers later through a callback, so the form's buttons and
 * the pending save are carried on from there.
 */
#include "console/devedit/UE_Backbone.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/U_SnmpSettings.h"
#include "ui_UE_Backbone.h"

#include "common/CU_Net.h"
#include "common/CU_Utils.h"
#include "common/U_MgmtCommands.h"

#include <QPushButton>
#include <QTreeWidget>

#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFE_Backbone");
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 760;

} // namespace

TFE_Backbone::TFE_Backbone(QWidget* Owner, TDeviceEditorContext Context)
    : TDeviceEditorBase(Owner, std::move(Context), kClientWidth, kClientHeight),
      ui(std::make_unique<Ui::FE_Backbone>()) {
    SetUpForm(*ui, QStringLiteral("FE_Backbone"));
    ui->CB_Model->addItem(ModelDisplayName(kModelChassis1), kModelChassis1);
    ui->CB_Model->addItem(ModelDisplayName(kModelChassis2), kModelChassis2);
    // No model is chosen at first, which keeps ApplySaveRule from enabling the save button. The
    // box is disabled for the operator; Load and the query's answer set its index.
    ui->CB_Model->setCurrentIndex(-1);
    ui->CB_Model->setEnabled(false);
    ui->BTN_OK->setEnabled(false);
    connect(ui->BTN_SystemMib, &QPushButton::clicked, this, &TFE_Backbone::BTN_SystemMibClick);
    connect(ui->BTN_OK, &QPushButton::clicked, this, &TFE_Backbone::BTN_NewClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->EB_IP, &QLineEdit::textChanged, this, &TFE_Backbone::ApplySaveRule);
    connect(ui->EB_Name, &QLineEdit::textChanged, this, &TFE_Backbone::ApplySaveRule);
    connect(ui->CB_Model, &QComboBox::currentIndexChanged, this, &TFE_Backbone::ApplySaveRule);
    TEnterKeyMover::Install(this);
}

TFE_Backbone::~TFE_Backbone() = default;

void TFE_Backbone::Load(TEditMode Mode, TManageObj* Focused) {
    auto* device = dynamic_cast<TKRODevice*>(Focused);
    // Edit mode counts here only if the focused object really is a TKRODevice; otherwise the form
    // is filled as for a new device.
    const bool editing = Mode == TEditMode::Edit && device != nullptr;
    if (editing) {
        LoadDevice(*device);
        // The index follows the order in which the constructor added the models. A code other than
        // kModelChassis1 selects the second entry.
        ui->CB_Model->setCurrentIndex(device->ModelCode() == kModelChassis1 ? 0 : 1);
    } else {
        ui->BTN_OK->setText(QStringLiteral("New"));
        LoadNew(Focused);
    }
    // Connected after the fields are loaded, so that filling the version box does not trigger the
    // handler halfway. The direct call below then sets the block once for the loaded version. Load
    // adds a connection when called, so it belongs once in a form's life.
    connect(ui->cb_SNMPVersion, &QComboBox::currentIndexChanged, this, [this] { ApplySNMPBlock(true); });
    ApplySNMPBlock(true);
    ui->BTN_SystemMib->setEnabled(true);
    ApplySaveRule();
    // The query starts by itself only when the device is connected, supports SNMP and has agent
    // state 1; in other cases the operator starts it with the button.
    if (editing && device->LinkState() == kLinkStateConnected && device->SupportSNMP && device->AgentState() == 1) {
        BTN_SystemMibClick();
    }
}

int TFE_Backbone::ChosenModel() const {
    // Zero stands for no model chosen, and CheckInput relies on that for a new device.
    return ui->CB_Model->currentIndex() < 0 ? 0 : ui->CB_Model->currentData().toInt();
}

void TFE_Backbone::ApplySaveRule() {
    // Runs on changes of address, name or model and after a query. A name of blanks passes here,
    // but CheckInput trims it and reports it as missing.
    ui->BTN_OK->setEnabled(MaySave() && !QueryRunning() && ui->CB_Model->currentIndex() >= 0 &&
                           IsValidIPAddress(ui->EB_IP->text().trimmed()) && !ui->EB_Name->text().isEmpty());
}

// Then is run after the answer has been taken over; BTN_NewClick uses it to go on with saving. An
// empty function means that nothing follows.
void TFE_Backbone::RunQuery(std::function<void()> Then) {
    QTreeWidget& grid = *ui->TL_Result;
    grid.clear();
    if (FMode == TEditMode::Edit && FDevice != nullptr) {
        const QString localIP = FDevice->LocalIP.isEmpty() ? FDevice->IP() : FDevice->LocalIP;
        AddResultRow(grid, QStringLiteral("Local IP"), QString(), localIP);
        AddResultRow(grid, QStringLiteral("Model"), QString(), ModelDisplayName(FDevice->ModelCode()));
    }
    TSystemInfoRequest request;
    request.Target = BlockTarget(WithoutBlanks(ui->EB_IP->text()));
    request.Ping = true;
    request.Mac = TSystemInfoRequest::TMacRead::FirstOfColumn;
    request.ReadChassisUnit = true;
    // Saving and cancelling are both disabled while the query is outstanding, because its answer
    // writes into this form's fields.
    ui->BTN_OK->setEnabled(false);
    ui->BTN_Cancel->setEnabled(false);
    const bool started = StartQuery(grid, request, [this, then = std::move(Then)](const TSystemInfoResult& Result) {
        // Without a successful read and a MAC address, the text already in the field stays.
        if (Result.GetOk && !Result.MAC.isEmpty()) {
            ui->EB_MAC->setText(Result.MAC);
        }
        // Model 0 means that the chassis unit was not recognised, and the present choice is then
        // kept.
        if (const int model = ChassisModelOfUnit(Result.ChassisUnit); model != 0) {
            ui->CB_Model->setCurrentIndex(model == kModelChassis1 ? 0 : 1);
        }
        // The buttons are restored before Then runs, since Then may show an error and leave the
        // form open for correction, or close it.
        ui->BTN_Cancel->setEnabled(true);
        ApplySaveRule();
        if (then) {
            then();
        }
    });
    // If the query did not start, there is no answer to restore the buttons, so it happens here.
    if (!started) {
        ui->BTN_Cancel->setEnabled(true);
        ApplySaveRule();
    }
}

void TFE_Backbone::BTN_SystemMibClick() {
    if (!QueryRunning()) {
        RunQuery({});
    }
}

// Returns the text to show, or an empty string if the input may be saved. Later checks overwrite
// earlier findings: with an empty name and no model on a new device, the operator sees the model
// message.
QString TFE_Backbone::CheckInput() {
    const QString name = ui->EB_Name->text().trimmed();
    const QString ip = ui->EB_IP->text().trimmed();
    QString finding;
    if (name.isEmpty()) {
        finding = QStringLiteral(" Please, input management name.");
    } else {
        finding = DuplicateFinding(name, &ip, kClass + QStringLiteral(".CheckInput"));
    }
    if (const QString longText =
            OverLongFinding({{"The IP address", ip, 40}, {"The MAC address", ui->EB_MAC->text(), 20}});
        !longText.isEmpty()) {
        finding = longText;
    }
    // The model is demanded for a new device alone. Version index 2 is the entry that needs a user
    // profile.
    if (FMode == TEditMode::New && ChosenModel() == 0) {
        finding = QStringLiteral(" Please, Select Backbone Model. ");
    } else if (VersionIndex() == 2 && !ChosenBlockProfile()) {
        finding = QStringLiteral(" Please, Select a SNMP user profile. ");
    }
    return finding;
}

int TFE_Backbone::SaveData() {
    const TDeviceValues values = ReadDeviceValues(true);
    TDeviceRegistration registration;
    registration.MAC = ui->EB_MAC->text();
    registration.TotalMemory = -1;
    registration.DeviceType = kDeviceTypeOwnSwitch;
    registration.EnterpriseID = FEnterpriseID;
    registration.Model = ChosenModel();
    if (FMode == TEditMode::New) {
        registration.Extra.Set(QStringLiteral("MODELNAME"), ModelDisplayName(registration.Model));
    }
    const int id = WriteDevice(values, &registration, kClass + QStringLiteral(".SaveData"));
    // A failed write must not touch the object in memory, and a new device has no such object here
    // yet. The assignments below thus follow a successful edit.
    if (id < 0 || FMode == TEditMode::New) {
        return id;
    }
    FDevice->Oid_CPU.clear();
    FDevice->Oid_Mem.clear();
    FDevice->Oid_Temp.clear();
    FDevice->SetDeviceType(kDeviceTypeOwnSwitch);
    FDevice->SupportSNMP = true;
    FDevice->SNMPOptions = 0;
    return id;
}

void TFE_Backbone::CheckAndSave() {
    const QString finding = CheckInput();
    if (!finding.isEmpty()) {
        FContext.Admin.ShowError(QStringLiteral(" Error "), finding);
        return;
    }
    const int id = SaveData();
    // An id that is not positive leaves the dialog open with the inputs kept. On success the
    // change is queued before accept ends the dialog.
    if (id > 0) {
        QueueDeviceChanged(FContext, FMode == TEditMode::New ? kDeviceChangedNew : kDeviceChangedEdited, id,
                           kClass + QStringLiteral(".BTN_NewClick"));
        accept();
    }
}

void TFE_Backbone::BTN_NewClick() {
    // This repeats part of the button's rule, because the method is public and can be called
    // without a click.
    if (!MaySave() || QueryRunning()) {
        return;
    }
    // An empty grid means that no query result is on show. The query runs first, so that its MAC
    // address and model are in the fields when CheckAndSave reads them.
    if (ui->TL_Result->topLevelItemCount() == 0) {
        RunQuery([this] { CheckAndSave(); });
        return;
    }
    CheckAndSave();
}

TOperationResult TFE_Backbone::ShowBackboneEditor(QWidget* Owner, TManageObj* Focused, TEditMode Mode,
                                                  const TDeviceEditorContext& Context) {
    TFE_Backbone form(Owner, Context);
    form.SetTitle(Mode == TEditMode::Edit ? QStringLiteral("Edit KQ Backbone Infomation.")
                                          : QStringLiteral("New KQ Backbone Registration."));
    form.SetComment(QString());
    form.Load(Mode, Focused);
    // Exec blocks until the dialog closes, so the form can live on the stack. A result other than
    // Accepted counts as Cancel.
    return form.Context().Admin.Exec(form) == QDialog::Accepted ? TOperationResult::Ok : TOperationResult::Cancel;
}

} // namespace kro::console
