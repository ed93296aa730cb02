#pragma once
// TFM_RegNewDevice: the registration of a switch that asks for automatic configuration. An administrator sets
// the address, gateway, servers, boot source and community the server hands to the switch; the dialog writes
// them into the item's configuration record, and the main screen then sends that record with 1572.

#include "common/ui/CU_BaseWin.h"
#include "console/core/U_ManageRequests.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class TFM_RegNewDevice;
}

namespace kro::console {

class TAppOptions;
class TConfigItem;
class TDeviceList;

#pragma pack(push, 1)
// The configuration record: item offsets 76 to 246, the bytes 1572 carries. The server copies them whole into
// its item and on to the switch, so this layout is the switch's. Numbers are little-endian; IPv4 addresses are
// four bytes, first octet first, 0 meaning none.
struct TAutoConfigRecord {
    std::uint8_t Kind;            // 72, set when the item is made
    std::uint8_t MAC[6];          // the requesting switch
    std::uint8_t Byte7;           //
    std::uint8_t PortIndex;       // port number - 1 on the relay device
    std::uint8_t Value9[4];       //
    std::uint8_t Value13[4];      // not shown
    std::uint8_t Value13Low[2];   // the low 16 bits of Value13
    std::uint8_t SettingIP[4];    // the switch's address
    std::uint8_t PrefixLength[2]; // 1 to 32
    std::uint8_t Gateway[4];      //
    char ROCommunity[64];         // zero-terminated
    char RWCommunity[64];         // zero-terminated
    std::uint8_t LogServer[4];    //
    std::uint8_t MgmtPort[2];     // the server's management port
    std::uint8_t IPMServer[4];    // IP-management server
    std::uint8_t IPMPort[2];      //
    std::uint8_t Boot[2];         // 0 "Server", 1 "Last Flash"
};

// One item of the 1570 reply.
struct TConfigItemRecord {
    std::uint8_t RelayID[4];     // int32, the device the request came through
    std::uint8_t Arrival[4];     // packed seconds
    char Model[64];              //
    std::uint8_t SecondsLeft[4]; // int32, rewritten by the server every second
    TAutoConfigRecord Config;
};
#pragma pack(pop)
static_assert(sizeof(TAutoConfigRecord) == kConfigRequestSize);
static_assert(sizeof(TConfigItemRecord) == kConfigRecordSize);
static_assert(offsetof(TConfigItemRecord, Config) == kConfigRequestOffset);
static_assert(offsetof(TAutoConfigRecord, PortIndex) == 8);
static_assert(offsetof(TAutoConfigRecord, Value13) == 13);
static_assert(offsetof(TAutoConfigRecord, Value13Low) == 17);
static_assert(offsetof(TAutoConfigRecord, SettingIP) == 19);
static_assert(offsetof(TAutoConfigRecord, PrefixLength) == 23);
static_assert(offsetof(TAutoConfigRecord, Gateway) == 25);
static_assert(offsetof(TAutoConfigRecord, ROCommunity) == 29);
static_assert(offsetof(TAutoConfigRecord, RWCommunity) == 93);
static_assert(offsetof(TAutoConfigRecord, LogServer) == 157);
static_assert(offsetof(TAutoConfigRecord, MgmtPort) == 161);
static_assert(offsetof(TAutoConfigRecord, IPMServer) == 163);
static_assert(offsetof(TAutoConfigRecord, IPMPort) == 167);
static_assert(offsetof(TAutoConfigRecord, Boot) == 169);
// The last three bytes (item offsets 244 to 246) are the 16-bit value and the byte the server names apart.
static_assert(offsetof(TConfigItemRecord, Config) + offsetof(TAutoConfigRecord, Boot) + 2 == kConfigRecordSize);

std::uint16_t RecordU16(const std::uint8_t (&Field)[2]);
std::uint32_t RecordU32(const std::uint8_t (&Field)[4]);
void SetRecordU16(std::uint8_t (&Field)[2], std::uint16_t Value);
void SetRecordU32(std::uint8_t (&Field)[4], std::uint32_t Value);
// IPv4 fields: the address with its first octet in bits 31-24.
std::uint32_t RecordIPv4(const std::uint8_t (&Field)[4]);
void SetRecordIPv4(std::uint8_t (&Field)[4], std::uint32_t Address);

// What a test answers instead of the operator.
struct TRegNewDeviceHooks {
    // The "Confirm" box of a failed check (GF_ConfirmOK by default).
    std::function<void(const QString& Text)> ShowConfirm;
    // Runs the dialog modally and returns its result (exec() by default).
    std::function<int(class TFM_RegNewDevice& Form)> RunModal;
};

struct TRegNewDeviceContext {
    TAppOptions* Options = nullptr; // none: the console's options
    TDeviceList* Devices = nullptr; // none: no relay device is known
    TRegNewDeviceHooks Hooks;
};

class TFM_RegNewDevice : public TFM_BaseWin {
    Q_OBJECT
public:
    // Result codes of FormToItem.
    enum TCheckResult : std::uint8_t {
        crOK = 0,
        crSettingIP = 1,
        crGateway = 2,
        crIPMServer = 3,
        crLogServer = 4,
        crSubnet = 5,
    };

    // Item: held for the dialog's life, so that a new 1570 list that drops it leaves the dialog working on a
    // live object. The management and IP-management ports are written into the item at once.
    TFM_RegNewDevice(std::shared_ptr<TConfigItem> Item, const TRegNewDeviceContext& Context, QWidget* Owner = nullptr);
    ~TFM_RegNewDevice() override;

    // Shows the dialog modally for Item; true when the operator confirmed with OK. False without an item.
    static bool Execute(const std::shared_ptr<TConfigItem>& Item, QWidget* Owner,
                        const TRegNewDeviceContext& Context = {});

    // The address with its last octet set to 1; empty unless the text is an IPv4 address other than 0.
    static QString GatewayFromIP(const QString& Text);
    // The IPv4 address of a text, first octet in bits 31-24; 0 for anything else (an IPv6 text included: the
    // record's fields hold IPv4 only).
    static std::uint32_t ParseIP(const QString& Text);
    // The checks of OK, writing into the item's configuration record as they go; a TCheckResult.
    std::uint8_t FormToItem();
    static QString CheckResultText(std::uint8_t Result);

    void FormCreate();
    void EB_SettingIPExit();
    void BTN_NewClick();

    const std::shared_ptr<TConfigItem>& Item() const { return FItem; }

    std::unique_ptr<Ui::TFM_RegNewDevice> ui;

private:
    void ItemToForm();
    TConfigItemRecord ReadRecord() const;
    void StoreRecord(const TConfigItemRecord& Record);

    std::shared_ptr<TConfigItem> FItem;
    TAppOptions* FOptions; // may be none: no defaults from the options then
    TDeviceList* FDevices;
    TRegNewDeviceHooks FHooks;
};

} // namespace kro::console
