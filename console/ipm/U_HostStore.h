#pragma once
// The registered hosts of RegIP_DATA and the registered marks of the detected hosts in IPM_DATA, and the IP users
// the registration editor looks up. A host is written together with its IPM_DATA marks in one transaction, so a
// failure leaves neither; the caller tells the server only after a true answer.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

// One RegIP_DATA row as written.
struct TRegHost {
    std::int64_t MgmtID = 0;
    std::int32_t DeviceID = -1;
    std::int64_t IP_No = 0;
    std::int64_t IP_No_v6 = 0;
    std::int64_t MacNo = 0;
    bool DHCP = false;
    int DeviceType = 9;
    int VLAN = -1;
    int RxUnit = 0;
    int RxPort = -1;
    int FlowCtrl = -1;
    int Online = 0;
    QString IPText;
    QString MacText;
    std::int64_t RegTime = 0;
    std::int64_t UserCode = 0;
    QString UserName;
    QString HostName;
    QString PhoneNo;
    QString MacCompany;
    QString WorkGroup;
    QString Descript;
};

// An address typed in a box, as stored: IPv4 in the low 32 bits of IP_No (first octet most significant), an
// IPv6 address as the two halves of its 16 network-order bytes (each half read least significant byte first).
struct THostAddress {
    std::int64_t IP_No = 0;
    std::int64_t IP_No_v6 = 0;
    bool Ok = false;
};
THostAddress ParseHostAddress(const QString& Text);
// The text of a stored address (IPv6 when the second half is set).
QString HostAddressText(std::int64_t IP_No, std::int64_t IP_No_v6);

// An IP user as the editors show it.
struct TIpUserRef {
    std::int64_t Code = 0;
    QString Name;
    QString GroupName;
    QString Phone;
    QString EMail;
};

class THostStore {
public:
    explicit THostStore(TKroDatabase& Database) : FDatabase(Database) {}

    // The duplicate rule of a registration; empty when the host may be saved. Error is set (and the answer
    // empty) when the table could not be read.
    QString DuplicateMessage(std::int64_t MacNo, const QString& MacText, const QString& IPText, bool DHCP,
                             std::optional<std::int64_t> OwnMgmtID, QString* Error = nullptr);

    // Inserts the host (Changed 1221) and marks its detected rows (1211), in one transaction.
    bool InsertHost(const TRegHost& Host, QString* Error = nullptr);
    // Updates the host's row by its MgmtID (Changed 1241) and marks its detected rows, in one transaction. Only
    // the fields where Host differs from Opened (the host as its editor opened it) are written, each held to its
    // opened value: a field another operator changed meanwhile is kept, and one both changed refuses the save
    // (Error says so) and writes nothing.
    bool UpdateHost(const TRegHost& Opened, const TRegHost& Host, QString* Error = nullptr);
    // Marks the detected rows of the host as registered: every row of the MAC with DHCP, else the rows of the MAC
    // and the address. Runs in the caller's transaction; the number of rows changed, or nothing on failure.
    std::optional<int> MarkDetectedRegistered(std::int64_t MacNo, std::int64_t IP_No, std::int64_t IP_No_v6, bool DHCP,
                                              std::int32_t Code, QString* Error = nullptr);

    // The stored row of the host, exactly as stored; nothing when no row has the id or the read failed (Error set).
    std::optional<TRegHost> ReadHost(std::int64_t MgmtID, QString* Error = nullptr);

    // The user of that code or that (trimmed) name; nothing when no row or an empty name.
    std::optional<TIpUserRef> LookupUser(std::int64_t Code, const QString& Name, QString* Error = nullptr);
    // The users whose names hold Text (any case of it; "%" and "_" as themselves); every user for an empty text.
    std::vector<TIpUserRef> SearchUsers(const QString& Text, QString* Error = nullptr);

    // The row alone, inserted with Changed 1221 in the caller's transaction.
    bool InsertRow(const TRegHost& Host, QString* Error = nullptr);

private:
    bool UpdateRow(const TRegHost& Opened, const TRegHost& Host, QString* Error);

    TKroDatabase& FDatabase;
};

} // namespace kro::console
