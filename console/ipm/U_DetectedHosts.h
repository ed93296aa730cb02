#pragma once
// The detected-host tree built from the server's host table (the 112-byte records of request 1261): the records
// decoded little-endian, the registrations read before the fill, a snapshot of the console's devices, and one pass
// that selects the records and builds the rows in the host row layout (IPv4 hosts under their /24 class row,
// IPv6 hosts under their own top row). Nothing here touches the network or the event loop.

#include "console/core/U_ManageRequests.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

class QStandardItem;
class QStandardItemModel;

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TDeviceList;

// One record of the server's host table.
struct TDetectedHost {
    std::int64_t MgmtID = 0;
    std::int32_t DeviceID = 0;
    std::int64_t IP_No = 0;
    std::int64_t IP_No_v6 = 0;
    std::int64_t MacNo = 0;
    int VLAN = 0;
    int Port = 0;
    int FlowCtrl = 0;
    int State = 0; // 0 free, 1 online, 2 offline
    std::int64_t UpTime = 0;
    std::int64_t DnTime = 0;
    int HostType = 0;
    bool DHCP = false;
    bool Registered = false; // the server's own mark; the page decides by the registrations it reads
    QString NetBIOSName;
    bool NameReadable = false; // the name's first byte is 0x20 or above

    bool IsIPv6() const { return IP_No_v6 != 0; }
};

// The whole records of Buffer, at most Count of them.
std::vector<TDetectedHost> DecodeHostRecords(QByteArrayView Buffer, int Count);

// A registration (RegIP_DATA row) as the tree needs it.
struct TRegisteredHost {
    std::int64_t MgmtID = 0;
    std::int64_t MacNo = 0;
    std::int64_t IP_No = 0;
    std::int64_t IP_No_v6 = 0;
    bool DHCP = false;
    int DeviceType = 0;
    QString PhoneNo;
    QString HostName;
    QString WorkGroup;
    QString MacCompany;
    std::int64_t UserCode = 0;
    QString UserName;
    QString Descript;
};

// The registrations by MAC, in key order.
class TRegistrationIndex {
public:
    TRegistrationIndex() = default;
    explicit TRegistrationIndex(std::vector<TRegisteredHost> Rows);
    // Every row of RegIP_DATA; nothing (and Error set) when the table cannot be read.
    static std::optional<TRegistrationIndex> Read(TKroDatabase& Database, QString* Error);

    // The normal fill's rule: a DHCP registration of the MAC covers every address, else the MAC with this address.
    const TRegisteredHost* ForList(const TDetectedHost& Host) const;
    // The finds' rule: a host the server holds as DHCP is looked up as (MAC, 0, 0), else by its MAC and address.
    const TRegisteredHost* ForFind(const TDetectedHost& Host) const;

private:
    const TRegisteredHost* Exact(std::int64_t Mac, std::int64_t IP, std::optional<std::int64_t> IPv6) const;

    std::vector<TRegisteredHost> FRows;
    std::unordered_multimap<std::int64_t, std::size_t> FByMac;
};

// What the fill needs of a device of the console's list.
struct TFillDevice {
    QString Name;
    int ParentID = 0;
    bool WanPorts = false; // the wireless router model numbers its ports WAN, 2.4GHz and 5GHz
};
using TFillDevices = std::unordered_map<std::int32_t, TFillDevice>;

// The device tree's selection: everything when All, else the listed objects; inactive devices are never listed.
struct TFillSelection {
    bool All = true;
    QSet<std::int32_t> Ids;
    QSet<std::int32_t> Inactive;
};

// A snapshot of the console's devices and its selection.
TFillDevices SnapshotDevices(TDeviceList& Devices);
TFillSelection SnapshotSelection(const TDeviceList& Devices);

// The options' display flags of the page.
enum THostFilterFlag : std::uint8_t {
    hfRegistered = 1,
    hfUnregistered = 2,
    hfOnline = 4,
    hfOffline = 8,
};

struct TFillSettings {
    std::uint8_t Flags = hfRegistered | hfUnregistered | hfOnline | hfOffline;
    int PortFilter = -1;
    int FindKind = 0; // 0 IP or MAC, 1 name or phone number
    QString FindText; // empty: the normal fill
};

struct TFillCounts {
    int Total = 0;
    int Registered = 0;
    int Online = 0;
};

// "Total : ..." line of the page's header.
QString HostHeaderLine(const TFillCounts& Counts);

// The two top rows of the host tree (IPv4 first), made in an empty model of the host row layout.
struct THostTops {
    QStandardItem* IPv4 = nullptr;
    QStandardItem* IPv6 = nullptr;
};
THostTops AddHostTops(QStandardItemModel& Model);

// One pass over the records: the selected ones become rows under the tops. The model is not sorted.
TFillCounts FillHostTree(const std::vector<TDetectedHost>& Hosts, const TFillDevices& Devices,
                         const TFillSelection& Selection, const TRegistrationIndex& Registrations,
                         const TFillSettings& Settings, const THostTops& Tops);

// The dotted text of an IPv4 address held in the low 32 bits, first octet most significant.
QString IPv4Text(std::int64_t IP_No);
// Packed seconds as the page shows them; empty for 0.
QString HostTimeText(std::int64_t Packed);

} // namespace kro::console
