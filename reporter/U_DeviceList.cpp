/*
 * Builds the device tree of a report and turns the part below the target node into device IDs. Add
 * takes ownership of each node, indexes it and notes the target and the inactive ones. LinkParents
 * then joins nodes by parent ID, so it belongs after the adds and before the target queries, which
 * walk the children.
 */
#include "reporter/U_DeviceList.h"

#include "common/CU_Utils.h"

#include <algorithm>

namespace kro::reporter {

QString JoinIDs(const std::vector<std::int32_t>& IDs) {
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(IDs.size()));
    for (const std::int32_t id : IDs) {
        parts << QString::number(id);
    }
    return parts.join(QLatin1Char(','));
}

TDeviceNode::TDeviceNode(std::int32_t ID, QString Name, std::int32_t DeviceType, std::int32_t ParentID)
    : FID(ID), FName(std::move(Name)), FDeviceType(DeviceType), FParentID(ParentID) {}

void TDeviceNode::AddChild(TDeviceNode* Child) {
    FChildren.push_back(Child);
    Child->FParent = this;
}

void TDeviceNode::GetDeviceIDList(std::vector<std::int32_t>& IDs,
                                  std::unordered_set<const TDeviceNode*>& Visited) const {
    // An explicit stack: a deep (or damaged) tree cannot exhaust the call stack.
    std::vector<const TDeviceNode*> stack{this};
    while (!stack.empty()) {
        const TDeviceNode* node = stack.back();
        stack.pop_back();
        // The caller's set also stops loops: a node reached again, through a cycle of parent IDs,
        // is neither listed nor walked twice.
        if (!Visited.insert(node).second) {
            continue;
        }
        if (node->IsDevice()) {
            IDs.push_back(node->ID());
        }
        // Pushed last child first because the stack pops from its end: children A, B, C come out
        // as A, B, C.
        for (auto it = node->FChildren.rbegin(); it != node->FChildren.rend(); ++it) {
            stack.push_back(*it);
        }
    }
}

TKRO_Device::TKRO_Device(std::int32_t ID, QString Name, std::int32_t DeviceType, std::int32_t ParentID,
                         const QString& ModelName)
    : TDeviceNode(ID, std::move(Name), DeviceType, ParentID), FModelName(ModelName.trimmed()) {
    if (IsOwnSwitch()) {
        TModelOptions options;
        FModelCode = ParseSwitchModel(FModelName, options);
        // Limits the layout's count to -1 to 64, so 100 becomes 64.
        FPortCount = std::clamp(static_cast<int>(ModelLayout(FModelCode).PortCount), -1, 64);
    }
}

TDeviceNode* TDeviceList::Add(std::unique_ptr<TDeviceNode> Node) {
    TDeviceNode* node = Node.get();
    FNodes.push_back(std::move(Node));
    // With a duplicate ID both nodes stay owned, but FindByID keeps giving the first.
    FByID.try_emplace(node->ID(), node);
    if (FTarget == nullptr && node->ID() == FTargetID) {
        FTarget = node;
    }
    // Active is read now, so it must be set before the node is added.
    if (!node->Active) {
        FInactive.push_back(node->ID());
    }
    return node;
}

TDeviceNode* TDeviceList::FindByID(std::int32_t ID) const {
    const auto it = FByID.find(ID);
    return it == FByID.end() ? nullptr : it->second;
}

void TDeviceList::LinkParents() {
    for (const auto& n : FNodes) {
        if (n->Parent() != nullptr) {
            continue;
        }
        TDeviceNode* parent = FindByID(n->ParentID());
        // A node whose parent is unknown or itself stays a root.
        if (parent != nullptr && parent != n.get()) {
            parent->AddChild(n.get());
        }
    }
}

int TDeviceList::CountTargetDevices() const {
    if (FTarget == nullptr) {
        return 0;
    }
    std::vector<std::int32_t> ids;
    std::unordered_set<const TDeviceNode*> visited;
    FTarget->GetDeviceIDList(ids, visited);
    return static_cast<int>(ids.size());
}

std::vector<std::int32_t> TDeviceList::TargetDeviceIDs() const {
    std::vector<std::int32_t> ids;
    // Target ID 0 gives an empty list here, while CountTargetDevices still counts its devices.
    if (FTarget == nullptr || FTarget->ID() == 0) {
        return ids;
    }
    std::unordered_set<const TDeviceNode*> visited;
    FTarget->GetDeviceIDList(ids, visited);
    return ids;
}

QString TDeviceList::GetTargetIDList() const {
    return JoinIDs(TargetDeviceIDs());
}

QString TDeviceList::InactiveIDText() const {
    return JoinIDs(FInactive);
}

} // namespace kro::reporter
