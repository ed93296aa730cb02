#pragma once
// The server's Device rows as the console's object model: the load that turns them into group and device objects
// of the device list (and so into nodes of its group tree), and the writes of what the console changes (deletion,
// parent group, activation, sort order, OS version, interface-index lists), each followed by its notice to the
// server once the change is committed. Runs on the GUI thread.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace kro::console {

class TDMSessions;
class TDeviceList;
class TKRODevice;
class TManageObj;
class TManageSocket;
struct TTreeNode;

// Gathering flags of a generic SNMP device (ParseSNMPOptions).
inline constexpr std::uint16_t kGatherCPU = 8;
inline constexpr std::uint16_t kGatherMEM = 16;
inline constexpr std::uint16_t kGatherTEMP = 32;
inline constexpr std::uint16_t kGatherTRAF = 256;
inline constexpr std::uint16_t kGatherFAN = 512;

// The Device column that holds an object's parent in the group view ViewMode.
QString ParentColumn(std::uint8_t ViewMode);

// A secret of the server's tables (community, password) in clear text: opened with the site key; an old plain
// value as it stands; empty (logged) when it is encrypted and no key opens it.
QString OpenSecret(const TDMSessions& Sessions, const QString& Stored);
// The stored form of a secret: encrypted with the site key; as given when the console has no key (as the server
// stores it then).
QString SealSecret(const TDMSessions& Sessions, const QString& Plain);

class TDMDevices {
public:
    // Link may be none: the notices are then dropped (logged).
    TDMDevices(TDMSessions& Sessions, TDeviceList& Devices, TManageSocket* Link);
    TDMDevices(const TDMDevices&) = delete;
    TDMDevices& operator=(const TDMDevices&) = delete;

    // Tells the operator of a row that could not be made into an object (a plain message box by default).
    std::function<void(const QString& Text)> ShowMessage;
    // After every load, with the device count (the main form's counter, message 6026).
    std::function<void(int DeviceCount)> OnLoaded;
    // After every load, with the new refresh loop length (the data module keeps it).
    std::function<void(int LoopCount)> OnLoopCount;

    // Adds the rows of Device (all with Device -1, else that one identifier) that the device list does not hold
    // yet; with CheckRoot the root row is written first when it is missing. Returns the node of the last object
    // made, or none.
    TTreeNode* LoadDeviceList(bool CheckRoot, int Device);
    // The SNMPv3 profiles, then every device.
    void ReloadDevices();
    // Adds a profile record to the device list for each profile whose user name it does not hold yet, and gives a
    // listed profile whose row changed the row's values in place; a record whose row is gone stays.
    void LoadSNMPProfiles();
    // Deletes the object's row (an own switch is only marked deleted, its current detections go with it) in one
    // transaction, then takes it off the list and tells the server of a device. False, with nothing changed and
    // nothing sent, when the database refused.
    bool DeleteObject(TManageObj* Object);
    // True when an object other than DeviceID that is not marked deleted carries Name; nothing when the question
    // could not be asked (logged).
    std::optional<bool> NameTaken(int DeviceID, const QString& Name);
    // Writes the object's new name, then tells the server (1010 kind 40 with the list's view mode) and names the
    // object. False, with nothing changed and nothing sent, when the database refused.
    bool RenameObject(TManageObj& Object, const QString& Name);
    // The object-change event of the device list: writes the one parent column of the current view and tells
    // the server of a device's new parent in that view.
    bool SaveParentIDs(TManageObj& Object);
    bool SaveActiveDevice(TKRODevice& Device);
    bool SaveSortIDX(int DeviceID, int SortIDX);
    // Two rows' sort indexes in one transaction (the exchange of two siblings): both are written or, on a
    // failure (logged), neither.
    bool SaveSortIDXPair(int FirstID, int FirstSortIDX, int SecondID, int SecondSortIDX);
    bool UpdateDeviceOSVersion(int DeviceID, const QString& Text);
    // Writes the device's interface-index list (PoE: its PoE list); a failure is logged. Always 1.
    int SaveSnmpIndex(TKRODevice& Device, bool PoE);
    static std::uint16_t ParseSNMPOptions(const QString& Text);
    // "Root / G / D", or with CSV "Root/G\",\"D" (the caller adds the outer quotes); empty for an object that is
    // in no tree.
    static QString GetObjectPath(const TManageObj& Object, bool CSV);
    // "**" and the name of a device the list no longer holds; empty when the table has no such row.
    QString GetDeviceNameMarked(int DeviceID);
    // Writes the root row (identifier 0) when the table has none; its community is [Security] RootCommunity of
    // KRO.INI. A failure is logged.
    void EnsureRootRow();
    TTreeNode* FindNodeByID(int DeviceID) const;

    // The refresh loop length set by the last load.
    int LoopCount() const;
    // The identifiers of the objects made by the last load, in load order.
    const QStringList& LoadedObjects() const { return FLoaded; }

private:
    void Notify(std::int32_t Kind, std::int32_t Value36, std::int32_t Value40, std::int32_t View = 0);
    // Runs one statement; false (logged under Where) when it failed.
    bool Update(const QString& Where, const QString& Field, const QVariant& Value, const QString& KeyParam,
                int DeviceID);
    void AfterLoad();

    TDMSessions& FSessions;
    TDeviceList& FDevices;
    TManageSocket* FLink;
    QStringList FLoaded;
    int FLoopCount = 0;
};

} // namespace kro::console
