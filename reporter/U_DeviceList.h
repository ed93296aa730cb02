#pragma once
// The report generator's tree of groups and devices (table Device, linked by PID_Logical): it finds the
// report's target node, the devices below it and the devices that are switched off. The generator's own classes,
// apart from the server's and the console's device lists. Parent links come from the table, so a damaged table
// can make a cycle: every walk keeps a visited set and ends.

#include "reporter/U_UserManager.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kro::reporter {

class TDeviceNode {
public:
    // IDs above this are devices; 0 is the root, the others groups.
    static constexpr std::int32_t FirstDeviceID = 1001;

    TDeviceNode(std::int32_t ID, QString Name, std::int32_t DeviceType, std::int32_t ParentID);
    virtual ~TDeviceNode() = default;
    TDeviceNode(const TDeviceNode&) = delete;
    TDeviceNode& operator=(const TDeviceNode&) = delete;

    std::int32_t ID() const { return FID; }
    bool IsDevice() const { return FID >= FirstDeviceID; }
    std::int32_t ParentID() const { return FParentID; }
    std::int32_t DeviceType() const { return FDeviceType; }
    // A switch of the maker's own kind.
    bool IsOwnSwitch() const { return FDeviceType == 1; }
    const QString& Name() const { return FName; }

    bool Active = true;
    const TUserAccount* Manager1 = nullptr;
    const TUserAccount* Manager2 = nullptr;

    TDeviceNode* Parent() const { return FParent; }
    const std::vector<TDeviceNode*>& Children() const { return FChildren; }
    void AddChild(TDeviceNode* Child);

    // Device IDs of this node's subtree: the node first when it is a device, then depth first in child order.
    // A node already in Visited is not walked again.
    void GetDeviceIDList(std::vector<std::int32_t>& IDs, std::unordered_set<const TDeviceNode*>& Visited) const;

private:
    std::int32_t FID;
    QString FName;
    std::int32_t FDeviceType;
    std::int32_t FParentID;
    TDeviceNode* FParent = nullptr;
    std::vector<TDeviceNode*> FChildren;
};

// A device row (not a group or the root).
class TKRO_Device : public TDeviceNode {
public:
    TKRO_Device(std::int32_t ID, QString Name, std::int32_t DeviceType, std::int32_t ParentID,
                const QString& ModelName);

    const QString& ModelName() const { return FModelName; }
    int ModelCode() const { return FModelCode; }
    // Ports of an own switch by its model (at most 64); -1 for any other device.
    int PortCount() const { return FPortCount; }

private:
    QString FModelName;
    int FModelCode = 0;
    int FPortCount = -1;
};

class TDeviceList {
public:
    explicit TDeviceList(std::int32_t TargetID) : FTargetID(TargetID) {}
    TDeviceList(const TDeviceList&) = delete;
    TDeviceList& operator=(const TDeviceList&) = delete;

    std::int32_t TargetID() const { return FTargetID; }
    TDeviceNode* Target() const { return FTarget; }

    // Appends Node (the caller skips IDs already present); it becomes the target when its ID is the target ID.
    TDeviceNode* Add(std::unique_ptr<TDeviceNode> Node);
    TDeviceNode* FindByID(std::int32_t ID) const;
    // Attaches every node to the node of its parent ID, in load order; a node is never its own child.
    void LinkParents();
    int Count() const { return static_cast<int>(FNodes.size()); }

    // Devices in the target's subtree, the target included; inactive ones and every type count. 0 without target.
    int CountTargetDevices() const;
    // Device IDs of the target's subtree, each once; empty for the root (no filtering) and without a target.
    std::vector<std::int32_t> TargetDeviceIDs() const;
    // The same joined by ",".
    QString GetTargetIDList() const;
    // IDs of the nodes whose active flag is off, in load order.
    const std::vector<std::int32_t>& InactiveIDs() const { return FInactive; }
    QString InactiveIDText() const;

private:
    std::int32_t FTargetID;
    TDeviceNode* FTarget = nullptr;
    std::vector<std::unique_ptr<TDeviceNode>> FNodes;
    std::unordered_map<std::int32_t, TDeviceNode*> FByID; // the first node of each ID
    std::vector<std::int32_t> FInactive;
};

// Integers joined by "," (the only way IN lists of the reports are built).
QString JoinIDs(const std::vector<std::int32_t>& IDs);

} // namespace kro::reporter
