/*
 * Edits the automatic configuration of one switch that has asked for it and keeps the result in
 * the item's packed byte record. The constructor wires the signals and loads the boxes through
 * ItemToForm; the OK button runs FormToItem, which checks the boxes in a fixed order and writes
 * them back. ReadRecord and StoreRecord copy the whole structure, so a changed local copy has no
 * effect until it is stored. The item's ConfigCount separates a first configuration, filled mostly
 * from the options and the relay device, from a later one, filled from the record. A passing check
 * raises that count and closes the dialog.
 */
#include "console/admin/UF_RegNewDevice.h"

#include "console/admin/U_ServerHost.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_KRO_OBJ.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"
#include "common/ui/CU_MsgDlg.h"

#include <QLayout>

#include <cstring>
#include <exception>

#include "ui_UF_RegNewDevice.h"

namespace kro::console {

namespace {

constexpr int kHeaderSpace = 58; // the base form's header band and a gap

QString DottedOrEmpty(std::uint32_t Address) {
    return IntToIPStr(Address);
}

// Taking the array by reference keeps its size in the type: sizeof gives 64 here, where a plain
// pointer would give the pointer's size.
QString FieldText(const char (&Field)[64]) {
    return ReadCp949Field(Field, sizeof Field);
}

void SetFieldText(char (&Field)[64], const QString& Text) {
    WriteCp949Field(Field, sizeof Field, Text);
}

} // namespace

// Builds the value byte by byte, so the host's byte order plays no part: the bytes 34 12 (hex)
// give 0x1234.
std::uint16_t RecordU16(const std::uint8_t (&Field)[2]) {
    return static_cast<std::uint16_t>(Field[0] | (Field[1] << 8));
}

// The casts come before the shifts: an uncast byte would be shifted as a signed int, and a top
// byte of 0x80 or more would reach its sign bit.
std::uint32_t RecordU32(const std::uint8_t (&Field)[4]) {
    return static_cast<std::uint32_t>(Field[0]) | (static_cast<std::uint32_t>(Field[1]) << 8) |
           (static_cast<std::uint32_t>(Field[2]) << 16) | (static_cast<std::uint32_t>(Field[3]) << 24);
}

void SetRecordU16(std::uint8_t (&Field)[2], std::uint16_t Value) {
    Field[0] = static_cast<std::uint8_t>(Value & 0xFF);
    Field[1] = static_cast<std::uint8_t>(Value >> 8);
}

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void SetRecordU32(std::uint8_t (&Field)[4], std::uint32_t Value) {
    for (int i = 0; i < 4; ++i) {
        Field[i] = static_cast<std::uint8_t>((Value >> (8 * i)) & 0xFF);
    }
}

// First octet on top: C0 A8 00 01 gives 0xC0A80001, that is 192.168.0.1. RecordU32 on the same
// bytes would give 0x0100A8C0, so the two families must not be mixed on one field.
std::uint32_t RecordIPv4(const std::uint8_t (&Field)[4]) {
    return (static_cast<std::uint32_t>(Field[0]) << 24) | (static_cast<std::uint32_t>(Field[1]) << 16) |
           (static_cast<std::uint32_t>(Field[2]) << 8) | static_cast<std::uint32_t>(Field[3]);
}

// The shifts run 24, 16, 8, 0, the mirror image of SetRecordU32.
void SetRecordIPv4(std::uint8_t (&Field)[4], std::uint32_t Address) {
    for (int i = 0; i < 4; ++i) {
        Field[i] = static_cast<std::uint8_t>((Address >> (24 - 8 * i)) & 0xFF);
    }
}

// ItemToForm runs last because it needs the item, the options and the device list in place.
// Connecting the signals earlier is harmless: setText does not emit editingFinished, so loading
// the boxes does not start EB_SettingIPExit.
TFM_RegNewDevice::TFM_RegNewDevice(std::shared_ptr<TConfigItem> Item, const TRegNewDeviceContext& Context,
                                   QWidget* Owner)
    : TFM_BaseWin(Owner, 660, 430), ui(std::make_unique<Ui::TFM_RegNewDevice>()), FItem(std::move(Item)),
      FOptions(Context.Options != nullptr ? Context.Options : AppOptions()), FDevices(Context.Devices),
      FHooks(Context.Hooks) {
    ui->setupUi(this);
    if (QLayout* l = layout()) {
        QMargins m = l->contentsMargins();
        m.setTop(kHeaderSpace);
        l->setContentsMargins(m);
    }
    // An empty std::function throws when called, so missing hooks are filled here and later calls
    // need no test.
    if (!FHooks.ShowConfirm) {
        FHooks.ShowConfirm = [](const QString& Text) { GF_ConfirmOK(Text); };
    }
    if (!FHooks.RunModal) {
        FHooks.RunModal = [](TFM_RegNewDevice& Form) { return Form.exec(); };
    }
    connect(ui->EB_SettingIP, &QLineEdit::editingFinished, this, &TFM_RegNewDevice::EB_SettingIPExit);
    connect(ui->BTN_New, &QPushButton::clicked, this, &TFM_RegNewDevice::BTN_NewClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
    SetTitle(QStringLiteral("Detection device settings"));
    SetComment(QStringLiteral("You can set device configuration."));
    if (FItem) {
        ItemToForm();
    }
}

TFM_RegNewDevice::~TFM_RegNewDevice() {
    // Hiding the dialog on its way out takes the focus from the address box: no handler may run then.
    ui->EB_SettingIP->disconnect(this);
}

void TFM_RegNewDevice::FormCreate() {
    // The buttons carry their texts; the pictures of the data module are drawn beside them by the style.
    ui->BTN_New->setDefault(true);
}

// A missing item or a record of another size gives an all-zero structure, so the numbers read as 0
// and the texts as empty. The bytes are copied out instead of being cast in place, which avoids
// any alignment or aliasing question.
TConfigItemRecord TFM_RegNewDevice::ReadRecord() const {
    TConfigItemRecord r{};
    if (FItem && FItem->Record().size() == static_cast<qsizetype>(sizeof r)) {
        std::memcpy(&r, FItem->Record().constData(), sizeof r);
    }
    return r;
}

// Replaces the whole record, so the argument must start from ReadRecord; otherwise fields this
// dialog does not edit, such as MAC or Arrival, would be lost.
void TFM_RegNewDevice::StoreRecord(const TConfigItemRecord& Record) {
    if (FItem) {
        FItem->StoreRecord(QByteArrayView(reinterpret_cast<const char*>(&Record), sizeof Record));
    }
}

// Needs an item: FItem is used without a test, and the constructor calls this only when there is
// one.
void TFM_RegNewDevice::ItemToForm() {
    TConfigItemRecord r = ReadRecord();
    TAutoConfigRecord& c = r.Config;
    const bool firstTime = FItem->ConfigCount <= 0;

    // The leading blank is for display. FormToItem does not read the MAC, model, time, relay or
    // port boxes, so it cannot get into the record.
    ui->EB_MAC->setText(QStringLiteral(" ") + FItem->MACText);
    ui->EB_Model->setText(QStringLiteral(" ") + FItem->GetName());
    // An exception while formatting the arrival time costs just this box; the rest of the form is
    // still filled.
    try {
        ui->EB_DetectTime->setText(QStringLiteral(" ") +
                                   PackedTimeToStr(QStringLiteral("yyyy/MM/dd  hh:nn:ss"), RecordU32(r.Arrival)));
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_RegNewDevice.Execute"), QString::fromUtf8(e.what()));
    }

    TManageObj* relay = FDevices != nullptr ? FDevices->GetObject(FItem->GetID()) : nullptr;
    if (relay != nullptr) {
        ui->EB_RelayDevice->setText(QStringLiteral(" ") + relay->Manage_Name);
        // The record counts ports from 0 and the operator from 1: index 0 shows as 1.
        ui->EB_PortNo->setText(QString::number(c.PortIndex + 1));
    }

    ui->EB_SettingIP->setText(DottedOrEmpty(RecordIPv4(c.SettingIP)));
    ui->EB_Subnet->setValue(RecordU16(c.PrefixLength));

    // The gateway comes from the record, else from the options, else from the switch's address.
    // The address box must be filled before this point, as GatewayFromIP reads it.
    ui->EB_Gateway->setText(DottedOrEmpty(RecordIPv4(c.Gateway)));
    const QString gateway = ui->EB_Gateway->text().trimmed();
    if (gateway.isEmpty() || gateway == QLatin1String("0.0.0.0")) {
        const QString option = FOptions != nullptr ? FOptions->Gateway : QString();
        ui->EB_Gateway->setText(!option.isEmpty() ? option : GatewayFromIP(ui->EB_SettingIP->text()));
    }

    if (firstTime) {
        ui->EB_QELMServer->setText(FOptions != nullptr ? FOptions->QELMServerIP : QString());
    } else {
        ui->EB_QELMServer->setText(DottedOrEmpty(RecordIPv4(c.IPMServer)));
    }
    ui->CB_Boot->setCurrentIndex(RecordU16(c.Boot) == 1 ? 1 : 0);

    if (firstTime) {
        QString host = FOptions != nullptr ? ServerHostText(*FOptions) : QString();
        if (IsLoopbackHostText(host) && FOptions != nullptr) {
            // The switch cannot reach the server through the console's loopback: give it this host's address.
            host = FOptions->GetLocalIP();
        }
        ui->EB_LogServer->setText(host);
    } else {
        ui->EB_LogServer->setText(DottedOrEmpty(RecordIPv4(c.LogServer)));
    }

    // Stored now and not on OK, because FormToItem does not set these two ports: it starts from
    // ReadRecord and so carries them along.
    if (FOptions != nullptr) {
        SetRecordU16(c.MgmtPort, static_cast<std::uint16_t>(FOptions->GetMgmtPort()));
        SetRecordU16(c.IPMPort, static_cast<std::uint16_t>(FOptions->QELMPort));
        StoreRecord(r);
    }

    // The first community found wins: the relay's Comunity_W, its Comunity_R, then the root node's
    // Comunity_W. Without a relay or a root object the box stays empty.
    if (firstTime) {
        QString community;
        if (relay != nullptr) {
            community = !relay->Comunity_W.isEmpty() ? relay->Comunity_W : relay->Comunity_R;
        }
        if (community.isEmpty() && FDevices != nullptr && FDevices->RootNode() != nullptr &&
            FDevices->RootNode()->Object != nullptr) {
            community = FDevices->RootNode()->Object->Comunity_W;
        }
        ui->EB_SNMPCommunity->setText(community);
        ui->CB_Authority->setCurrentIndex(1);
    } else {
        // FormToItem fills one community and clears the other, so a filled RWCommunity is what
        // marks index 1 of CB_Authority.
        const QString ro = FieldText(c.ROCommunity);
        const QString rw = FieldText(c.RWCommunity);
        ui->EB_SNMPCommunity->setText(!ro.isEmpty() ? ro : rw);
        ui->CB_Authority->setCurrentIndex(rw.isEmpty() ? 0 : 1);
    }
}

bool TFM_RegNewDevice::Execute(const std::shared_ptr<TConfigItem>& Item, QWidget* Owner,
                               const TRegNewDeviceContext& Context) {
    if (!Item) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_RegNewDevice.Execute"), QStringLiteral("no item"));
        return false;
    }
    TFM_RegNewDevice form(Item, Context, Owner);
    return form.FHooks.RunModal(form) == QDialog::Accepted;
}

QString TFM_RegNewDevice::GatewayFromIP(const QString& Text) {
    const std::uint32_t a = ParseIP(Text);
    if (a == 0) {
        return QString();
    }
    return IntToIPStr((a & 0xFFFFFF00u) | 1u);
}

std::uint32_t TFM_RegNewDevice::ParseIP(const QString& Text) {
    const QString t = Text.trimmed();
    if (!IsIPv4Text(t) || !IsValidIPAddress(t)) {
        return 0;
    }
    return static_cast<std::uint32_t>(StrToIPv4(t, true));
}

QString TFM_RegNewDevice::CheckResultText(std::uint8_t Result) {
    switch (Result) {
    case crSettingIP:
        return QStringLiteral(" Invalid Setting IP.");
    case crGateway:
        return QStringLiteral(" Invalid Gateway IP.");
    case crIPMServer:
        return QStringLiteral(" Invalid QELM Server IP.");
    case crLogServer:
        return QStringLiteral(" Invalid Log Server IP.");
    case crSubnet:
        return QStringLiteral(" Invalid Subnet mask.");
    default:
        return QString();
    }
}

// Checks run in the order address, prefix, gateway, IPM server, log server. A bad address ends the
// run at once, while a zero prefix is remembered and reported at the end if nothing else fails.
std::uint8_t TFM_RegNewDevice::FormToItem() {
    if (!FItem) {
        return crSettingIP;
    }
    TConfigItemRecord r = ReadRecord();
    TAutoConfigRecord& c = r.Config;
    // Every field up to a failing check stays written, as the operator sees when he reopens the item.
    const auto result = [&](std::uint8_t Code) {
        StoreRecord(r);
        return Code;
    };
    std::uint8_t code = crOK;
    // Keeps the copy in step with its source: a Value13 of 0x00012345 gives 0x2345.
    SetRecordU16(c.Value13Low, static_cast<std::uint16_t>(RecordU32(c.Value13) & 0xFFFF));

    const std::uint32_t ip = ParseIP(ui->EB_SettingIP->text());
    SetRecordIPv4(c.SettingIP, ip);
    if (ip == 0) {
        return result(crSettingIP);
    }
    // The old prefix length stays in the record. With a zero prefix and a bad gateway the operator
    // hears of the gateway first: the result is 2, not 5.
    if (ui->EB_Subnet->value() == 0) {
        code = crSubnet;
    } else {
        SetRecordU16(c.PrefixLength, static_cast<std::uint16_t>(ui->EB_Subnet->value()));
    }
    const std::uint32_t gateway = ParseIP(ui->EB_Gateway->text());
    SetRecordIPv4(c.Gateway, gateway);
    if (gateway == 0) {
        return result(crGateway);
    }
    const QString ipm = ui->EB_QELMServer->text().trimmed();
    // No server is a valid choice here and is stored as 0, so the zero from ParseIP counts as an
    // error in the other branch alone.
    if (ipm.isEmpty() || ipm == QLatin1String("0.0.0.0")) {
        SetRecordIPv4(c.IPMServer, 0);
    } else {
        const std::uint32_t a = ParseIP(ipm);
        SetRecordIPv4(c.IPMServer, a);
        if (a == 0) {
            return result(crIPMServer);
        }
    }
    // A combo box without a selection has index -1, which the cast would turn into 65535.
    SetRecordU16(c.Boot, static_cast<std::uint16_t>(std::max(ui->CB_Boot->currentIndex(), 0)));
    const QString log = ui->EB_LogServer->text().trimmed();
    if (log.isEmpty()) {
        SetRecordIPv4(c.LogServer, 0);
    } else {
        const std::uint32_t a = ParseIP(log);
        SetRecordIPv4(c.LogServer, a);
        if (a == 0) {
            return result(crLogServer);
        }
    }
    const QString community = ui->EB_SNMPCommunity->text();
    if (ui->CB_Authority->currentIndex() == 1) {
        SetFieldText(c.ROCommunity, QString());
        SetFieldText(c.RWCommunity, community);
    } else {
        SetFieldText(c.ROCommunity, community);
        SetFieldText(c.RWCommunity, QString());
    }
    return result(code);
}

// Suggests a gateway after the address was edited, but leaves one that already parses, so the
// operator's own entry survives.
void TFM_RegNewDevice::EB_SettingIPExit() {
    if (!IsValidIPAddress(ui->EB_Gateway->text().trimmed()) || ParseIP(ui->EB_Gateway->text()) == 0) {
        ui->EB_Gateway->setText(GatewayFromIP(ui->EB_SettingIP->text()));
    }
}

// FItem needs no test after crOK, since FormToItem returns crSettingIP without an item. Raising
// ConfigCount makes the next ItemToForm load the servers and the community from the record instead
// of the defaults. A failed check leaves the dialog open.
void TFM_RegNewDevice::BTN_NewClick() {
    const std::uint8_t code = FormToItem();
    if (code == crOK) {
        ++FItem->ConfigCount;
        accept();
        return;
    }
    FHooks.ShowConfirm(CheckResultText(code));
}

} // namespace kro::console
