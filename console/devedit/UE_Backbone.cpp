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
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"

#include <QPushButton>
#include <QTreeWidget>

#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TFE_Backbone");
constexpr int kHeaderHeight = 55;
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 760;

void Log(const QString& Method, const QString& Text) {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Method, Text);
}

} // namespace

TFE_Backbone::TFE_Backbone(QWidget* Owner, TDeviceEditorContext Context)
    : TDeviceEditorBase(Owner, std::move(Context), kClientWidth, kClientHeight),
      ui(std::make_unique<Ui::FE_Backbone>()) {
    setObjectName(QStringLiteral("FE_Backbone"));
    setWindowTitle(QStringLiteral(" Device Info "));
    SetHeaderHeight(kHeaderHeight);
    ui->setupUi(AddBody(kHeaderHeight));
    SetUpResultGrid(*ui->TL_Result);
    FBlock = {ui->cb_SNMPVersion, ui->EB_CommunityR,  ui->EB_CommunityW,  ui->La_CommunityR,
              ui->La_CommunityW,  ui->CB_UserProfile, ui->BTN_UserProfile};
    ui->CB_Model->addItem(ModelDisplayName(kModelChassis1), kModelChassis1);
    ui->CB_Model->addItem(ModelDisplayName(kModelChassis2), kModelChassis2);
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
    const bool editing = Mode == TEditMode::Edit && device != nullptr;
    FMode = editing ? TEditMode::Edit : TEditMode::New;
    FillManagerBoxes(FContext.Admin.Users, *ui->CB_Manager1, *ui->CB_Manager2);
    std::shared_ptr<const TSNMPUserProfile> profile;
    const TSNMPBlock block{ui->cb_SNMPVersion, ui->EB_CommunityR,  ui->EB_CommunityW,  ui->La_CommunityR,
                           ui->La_CommunityW,  ui->CB_UserProfile, ui->BTN_UserProfile};
    if (editing) {
        FDevice = device;
        FDeviceID = device->DEVICE_ID;
        const TTreeNode* parent = device->TreeNode.Parent;
        FParent = parent != nullptr ? parent->Object : nullptr;
        ui->EB_Parent->setText(ParentNameOf(FParent));
        ui->EB_IP->setText(device->IP());
        ui->EB_Name->setText(device->Manage_Name);
        ui->EB_MAC->setText(device->MAC);
        ui->EB_Memo->setText(device->Memo);
        ui->CB_Model->setCurrentIndex(device->ModelCode() == kModelChassis1 ? 0 : 1);
        ui->cb_SNMPVersion->setCurrentIndex(device->SNMPVersion - 1);
        SelectManager(*ui->CB_Manager1, device->Manager1, true);
        SelectManager(*ui->CB_Manager2, device->Manager2, true);
        SetUpSNMPBlock(block, device->SNMPProfile);
        FillCommunities(device);
    } else {
        FParent = Focused;
        ui->BTN_OK->setText(QStringLiteral("New"));
        ui->EB_Parent->setText(ParentNameOf(FParent));
        ui->cb_SNMPVersion->setCurrentIndex(1);
        SetUpSNMPBlock(block, nullptr);
        FillCommunities(FParent);
        if (FParent != nullptr) {
            SelectManager(*ui->CB_Manager1, FParent->Manager1, false);
            SelectManager(*ui->CB_Manager2, FParent->Manager2, false);
        }
    }
    connect(ui->cb_SNMPVersion, &QComboBox::currentIndexChanged, this, [this] { ApplySNMPBlock(true); });
    ApplySNMPBlock(true);
    ui->BTN_SystemMib->setEnabled(true);
    ApplySaveRule();
    if (editing && device->LinkState() == kLinkStateConnected && device->SupportSNMP && device->AgentState() == 1) {
        BTN_SystemMibClick();
    }
}

int TFE_Backbone::ChosenModel() const {
    return ui->CB_Model->currentIndex() < 0 ? 0 : ui->CB_Model->currentData().toInt();
}

void TFE_Backbone::ApplySaveRule() {
    ui->BTN_OK->setEnabled(MaySave() && !QueryRunning() && ui->CB_Model->currentIndex() >= 0 &&
                           IsValidIPAddress(ui->EB_IP->text().trimmed()) && !ui->EB_Name->text().isEmpty());
}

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
    ui->BTN_OK->setEnabled(false);
    ui->BTN_Cancel->setEnabled(false);
    const bool started = StartQuery(grid, request, [this, then = std::move(Then)](const TSystemInfoResult& Result) {
        if (Result.GetOk && !Result.MAC.isEmpty()) {
            ui->EB_MAC->setText(Result.MAC);
        }
        if (const int model = ChassisModelOfUnit(Result.ChassisUnit); model != 0) {
            ui->CB_Model->setCurrentIndex(model == kModelChassis1 ? 0 : 1);
        }
        ui->BTN_Cancel->setEnabled(true);
        ApplySaveRule();
        if (then) {
            then();
        }
    });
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

QString TFE_Backbone::CheckInput() {
    const QString name = ui->EB_Name->text().trimmed();
    const QString ip = ui->EB_IP->text().trimmed();
    QString finding;
    if (name.isEmpty()) {
        finding = QStringLiteral(" Please, input management name.");
    } else {
        QString error;
        const int except = FMode == TEditMode::Edit ? FDeviceID : -1;
        const auto found = FindDeviceDuplicate(*FContext.Admin.Sessions, except, name, &ip, error);
        if (!found) {
            Log(QStringLiteral("CheckInput"), error);
            finding = QStringLiteral(" The device names could not be checked.");
        } else if (found->IPUsed) {
            finding = QStringLiteral(" IP Address is already registerd. ");
        } else if (found->NameUsed) {
            finding = QStringLiteral(" Management name is already registered. ");
        }
    }
    if (const QString longText =
            OverLongFinding({{"The IP address", ip, 40}, {"The MAC address", ui->EB_MAC->text(), 20}});
        !longText.isEmpty()) {
        finding = longText;
    }
    if (FMode == TEditMode::New && ChosenModel() == 0) {
        finding = QStringLiteral(" Please, Select Backbone Model. ");
    } else if (VersionIndex() == 2 && !ChosenBlockProfile()) {
        finding = QStringLiteral(" Please, Select a SNMP user profile. ");
    }
    return finding;
}

int TFE_Backbone::SaveData() {
    TDMSessions& sessions = *FContext.Admin.Sessions;
    const bool insert = FMode == TEditMode::New;
    const QString name = ui->EB_Name->text().trimmed();
    const QString ip = ui->EB_IP->text().trimmed();
    const QString memo = ui->EB_Memo->text().trimmed();
    const QString communityR = ui->EB_CommunityR->text().trimmed();
    const QString communityW = ui->EB_CommunityW->text().trimmed();
    const int versionIndex = VersionIndex();
    const auto profile = versionIndex == 2 ? ChosenBlockProfile() : nullptr;
    const TManagerChoice m1 = ReadManager(FContext.Admin.Users, *ui->CB_Manager1);
    const TManagerChoice m2 = ReadManager(FContext.Admin.Users, *ui->CB_Manager2);
    const int model = ChosenModel();
    const auto write = [&](std::int32_t ID, QString& Error) {
        TDeviceRow row;
        if (insert) {
            row.Set(QStringLiteral("DEVICE_ID"), ID);
        }
        row.Set(QStringLiteral("Manage_Name"), name);
        row.Set(QStringLiteral("Model_No"), model);
        if (insert) {
            row.Set(QStringLiteral("MODELNAME"), ModelDisplayName(model));
        }
        row.Set(QStringLiteral("SUPPORTSNMP"), 1);
        if (insert) {
            SetParentColumns(FContext, row, FParent != nullptr ? FParent->DEVICE_ID : 0);
        }
        row.Set(QStringLiteral("IP"), ip);
        row.Set(QStringLiteral("MAC"), ui->EB_MAC->text());
        row.Set(QStringLiteral("SNMP_Ver"), versionIndex);
        row.Set(QStringLiteral("ProfileIDX"), profile ? profile->ProfileIDX : 0);
        row.Set(QStringLiteral("Comunity_R"), SealSecret(sessions, communityR));
        row.Set(QStringLiteral("Comunity_W"), SealSecret(sessions, communityW));
        for (const char* column : {"SNMPIndex", "SNMPOptions", "Oid_CPU", "Oid_Mem", "Oid_TotMem", "Oid_Temp",
                                   "Oid_FAN", "Oid_Traf", "FANStatusValue"}) {
            row.Set(QLatin1String(column), QString());
        }
        row.Set(QStringLiteral("TotMemory"), -1);
        row.Set(QStringLiteral("DeviceType"), kDeviceTypeOwnSwitch);
        row.Set(QStringLiteral("IpMgmtMode"), 0);
        row.Set(QStringLiteral("Manager1"), m1.Key);
        row.Set(QStringLiteral("SMS1"), m1.SMS);
        row.Set(QStringLiteral("Manager2"), m2.Key);
        row.Set(QStringLiteral("SMS2"), m2.SMS);
        row.Set(QStringLiteral("EnterpriseID"), FEnterpriseID);
        row.Set(QStringLiteral("Memo"), memo);
        row.Set(QStringLiteral("PortNum"), 0);
        if (insert) {
            row.Set(QStringLiteral("Is_PoE"), 0);
            row.Set(QStringLiteral("ActiveDevice"), 1);
            row.Set(QStringLiteral("SortIDX"), ID);
        }
        row.Set(QStringLiteral("Deleted"), 0);
        return WriteDeviceRow(sessions, row, insert, ID, Error);
    };
    const int id = WriteRow(insert, FDeviceID, write, kClass + QStringLiteral(".SaveData"));
    if (id < 0 || insert) {
        if (id > 0) {
            FDeviceID = id;
        }
        return id;
    }
    FDevice->SetIP(ip);
    FDevice->SetName(name);
    FDevice->SetIPMgmtMode(false);
    FDevice->SNMPVersion = static_cast<std::uint8_t>(versionIndex + 1);
    FDevice->SNMPProfile = profile;
    FDevice->Comunity_R = communityR;
    FDevice->Comunity_W = communityW;
    FDevice->Oid_CPU.clear();
    FDevice->Oid_Mem.clear();
    FDevice->Oid_Temp.clear();
    FDevice->Manager1 = m1.Key;
    FDevice->Manager2 = m2.Key;
    FDevice->Memo = memo;
    FDevice->SetDeviceType(kDeviceTypeOwnSwitch);
    FDevice->SupportSNMP = true;
    FDevice->SNMPOptions = 0;
    return FDeviceID;
}

void TFE_Backbone::CheckAndSave() {
    const QString finding = CheckInput();
    if (!finding.isEmpty()) {
        FContext.Admin.ShowError(QStringLiteral(" Error "), finding);
        return;
    }
    const int id = SaveData();
    if (id > 0) {
        QueueDeviceChanged(FContext, FMode == TEditMode::New ? kDeviceChangedNew : kDeviceChangedEdited, id,
                           kClass + QStringLiteral(".BTN_NewClick"));
        accept();
    }
}

void TFE_Backbone::BTN_NewClick() {
    if (!MaySave() || QueryRunning()) {
        return;
    }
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
    return form.Context().Admin.Exec(form) == QDialog::Accepted ? TOperationResult::Ok : TOperationResult::Cancel;
}

} // namespace kro::console
