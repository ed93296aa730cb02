// TDeviceList: membership, identifier table, state block, group tree, selection and the shortcuts.

#include "common/U_ExceptionLog.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

namespace kro::console {

namespace {

// Keeps the managed groups and devices of a console: FObjects owns them, FIdTable finds them by
// identifier, and the tree nodes inside the objects link them below FTop. Adding an object
// registers it under FListLock, then places it in the tree, with signals sent before and after
// each tree change. Each device reads its state through a pointer into FStateBlock, so a block
// copied from the server reaches the devices at once. The selection collects the identifiers below
// it and also supplies the device for the terminal and ping commands, which are built first and
// then started through Starter.
const QString kTelnet = QStringLiteral("Telnet");
// The box of a program that is not there names the program.
QString FileNotFound(const QString& Program) {
    return QStringLiteral("File Not Found!!!! (%1)").arg(Program);
}

// True also guarantees that the object is a device, which the alarm mask methods rely on when they
// cast to TKRODevice without a further test.
bool IsOwnSwitch(const TManageObj& Object) {
    return Object.IsDevice && Object.IsTVEDevice();
}

// The program file of a name: an absolute path that is executable, or a name found in PATH; empty otherwise.
QString ResolveProgram(const QString& Name) {
    if (Name.isEmpty()) {
        return {};
    }
    const QFileInfo info(Name);
    if (info.isAbsolute()) {
        // A directory can carry the executable flag too, so the path must also be a regular file.
        return info.isFile() && info.isExecutable() ? Name : QString();
    }
    return QStandardPaths::findExecutable(Name);
}

// A device address that may go to an outside program: a literal IPv4 or IPv6 address and nothing else.
bool IsSafeAddress(const QString& Address) {
    QHostAddress parsed;
    return !Address.isEmpty() && !Address.startsWith(QLatin1Char('-')) && parsed.setAddress(Address) &&
           Address.trimmed() == Address;
}

} // namespace

// A MaxDeviceCount below 1 means that the caller leaves the choice to the console options, or to
// 300 when there are none. The tables are sized here, before any object can be added.
TDeviceList::TDeviceList(TTickEvent OnTick, int MaxDeviceCount) {
    if (MaxDeviceCount < 1) {
        const TAppOptions* options = AppOptions();
        MaxDeviceCount = options != nullptr ? options->MaxDeviceCount : 300;
    }
    SetMaxDeviceCount(MaxDeviceCount);
    FEventTimer = std::make_unique<TKROEventTimer>(std::move(OnTick), 300);
    // Launch starts programs only through this function object, so another starter can be put in
    // its place. The default one starts a detached process, which goes on running when the console
    // ends.
    Starter = [](const QString& Program, const QStringList& Arguments) {
        return QProcess::startDetached(Program, Arguments);
    };
}

TDeviceList::~TDeviceList() {
    // The order matters: the timer is switched off before the objects are freed.
    FEventTimer->SetEnabled(false);
    Clear();
}

// Resizes the identifier table and the state block together and then binds the listed objects to
// them again. A count below 1 is logged and leaves the old sizes in place.
void TDeviceList::SetMaxDeviceCount(int Count) {
    if (Count < 1) {
        WriteExceptionLog(LogError, QStringLiteral("TDeviceList.SetMaxDeviceCount"),
                          QStringLiteral("Refused: %1").arg(Count));
        return;
    }
    std::lock_guard guard(FListLock);
    FMaxDeviceCount = Count;
    // Resizing may move the records in memory, so each device's FState pointer is set again in the
    // loop below; an old pointer could dangle.
    FStateBlock.resize(static_cast<std::size_t>(Count));
    // The table is indexed directly by identifier, groups first and devices above them: a count of
    // 300 gives 1300 entries, for identifiers 0 to 1299. The assignment also wipes the old
    // entries, which the loop refills.
    FIdTable.assign(static_cast<std::size_t>(Count) + kFirstGroupIDAbove, nullptr);
    // Every listed object keeps its table entry and its record while its identifier still fits.
    for (const auto& object : FObjects) {
        const int id = object->DEVICE_ID;
        // After shrinking to 100 devices the table ends at 1099, so device 1150 can no longer be
        // found by identifier, though it stays in FObjects.
        if (id < static_cast<int>(FIdTable.size())) {
            FIdTable[static_cast<std::size_t>(id)] = object.get();
        } else {
            WriteExceptionLog(LogError, QStringLiteral("TDeviceList.SetMaxDeviceCount"),
                              QStringLiteral("Object %1 is beyond the table of %2 devices").arg(id).arg(Count));
        }
        if (object->IsDevice) {
            auto& device = static_cast<TKRODevice&>(*object);
            const std::int64_t slot = DeviceSlotOf(id, Count);
            if (slot >= 0) {
                device.FState = &FStateBlock[static_cast<std::size_t>(slot)];
            } else {
                // Without a slot in the block the device uses the record it carries itself, so
                // FState never stays on a slot that is gone.
                device.FState = &device.FOwnState;
            }
        }
    }
}

int TDeviceList::MaxDeviceCount() const {
    std::lock_guard guard(FListLock);
    return FMaxDeviceCount;
}

int TDeviceList::TableSize() const {
    std::lock_guard guard(FListLock);
    return static_cast<int>(FIdTable.size());
}

// Takes ownership and returns the number of objects after the addition, so the first object gives
// 1 and is GetItem(0). A result of 0 means refused, and the object passed in is then freed.
int TDeviceList::AddObject(std::unique_ptr<TManageObj> Object) {
    if (!Object) {
        return 0;
    }
    // The plain pointer is taken now because Object is empty once it has been moved into FObjects.
    TManageObj* object = Object.get();
    const int id = object->DEVICE_ID;
    int index = 0;
    {
        std::lock_guard guard(FListLock);
        // Identifiers from 1000 + MaxDeviceCount on have no table entry: such a device is refused.
        const bool valid = object->IsDevice ? (id >= kFirstDeviceID && id < static_cast<int>(FIdTable.size()))
                                            : (id >= 0 && id < kFirstGroupIDAbove);
        if (!valid) {
            WriteExceptionLog(
                LogError, QStringLiteral("TDeviceList.AddObject"),
                QStringLiteral("%1 %2 is outside the table (groups 0 to 999, devices 1001 to %3): not added")
                    .arg(object->IsDevice ? QStringLiteral("Device") : QStringLiteral("Group"))
                    .arg(id)
                    .arg(kFirstGroupIDAbove + FMaxDeviceCount - 1));
            return 0;
        }
        // Identifiers are unique across the list: the object already there keeps its entry and the
        // newcomer is refused.
        if (FIdTable[static_cast<std::size_t>(id)] != nullptr) {
            WriteExceptionLog(LogError, QStringLiteral("TDeviceList.AddObject"),
                              QStringLiteral("Identifier %1 is already listed: not added").arg(id));
            return 0;
        }
        FObjects.push_back(std::move(Object));
        index = static_cast<int>(FObjects.size());
        object->FList = this;
        FIdTable[static_cast<std::size_t>(id)] = object;
        object->OnChange = OnObjectChange;
        if (object->IsDevice) {
            auto& device = static_cast<TKRODevice&>(*object);
            TDeviceStateRec& slot = FStateBlock[static_cast<std::size_t>(DeviceSlotOf(id, FMaxDeviceCount))];
            // What the loader set before the device was listed stays until the server's next block.
            slot = device.FOwnState;
            // Set after the copy, which would otherwise overwrite it with whatever identifier the
            // device's own record held.
            slot.DeviceID = id;
            device.FState = &slot;
            // The model code is an index into FModelCounts, so a code outside the array is not
            // counted. RemoveObject applies the same test, which keeps the counts balanced.
            if (device.IsTVEDevice() && device.ModelCode() < kModelCount) {
                ++FModelCounts[device.ModelCode()];
            }
            ++FDeviceCount;
            FMaxDeviceID = std::max(FMaxDeviceID, id);
            FMinDeviceID = std::min(FMinDeviceID, id);
        } else if (id == kRootID) {
            static_cast<TManageGroup&>(*object).IsRoot = true;
            // Must be set before the tree step below, as ParentNodeFor recognises the root by this
            // pointer and puts it directly under FTop.
            FRootNode = &object->TreeNode;
        }
    }
    // Runs after the lock has been left, because ParentNodeFor takes FListLock itself through
    // GetObjectByID.
    Insert(*ParentNodeFor(*object), *object);
    // Children may be added before their group. A device whose parent is group 5 waits at the top
    // until group 5 arrives, and Adopt then moves it below.
    if (object->IsGroup()) {
        Adopt(*object);
    }
    return index;
}

// Takes an object out of the selection, the tree, the table and the counts, then frees it. The
// return value is the number of objects left; a null or unlisted pointer changes nothing and gives
// the current number.
int TDeviceList::RemoveObject(TManageObj* Object) {
    if (Object == nullptr) {
        return GetCount();
    }
    {
        std::lock_guard guard(FListLock);
        // Only the pointer value is compared, so the object is not touched before it is known to
        // be listed.
        if (std::none_of(FObjects.begin(), FObjects.end(), [&](const auto& o) { return o.get() == Object; })) {
            return static_cast<int>(FObjects.size());
        }
    }
    if (FSelection == Object) {
        FSelection = nullptr;
        FSubtreeIDs.clear();
        FInactiveIDs.clear();
    }
    // Its children stay in the tree, one level up.
    TTreeNode* up = Object->TreeNode.Parent != nullptr ? Object->TreeNode.Parent : &FTop;
    // A copy, because each Move erases the child from the very vector that would be walked.
    const std::vector<TTreeNode*> children = Object->TreeNode.Children;
    for (TTreeNode* child : children) {
        Move(*child->Object, *up);
    }
    Take(*Object);

    std::unique_ptr<TManageObj> removed; // freed after the lock is left
    // Declared after removed on purpose: locals are destroyed in reverse order, so the lock is
    // released before the object's destructor runs.
    std::lock_guard guard(FListLock);
    const int id = Object->DEVICE_ID;
    const bool isDevice = Object->IsDevice;
    if (isDevice) {
        --FDeviceCount;
        auto& device = static_cast<TKRODevice&>(*Object);
        if (device.IsTVEDevice() && device.ModelCode() < kModelCount) {
            --FModelCounts[device.ModelCode()];
        }
        device.FState = &device.FOwnState;
    }
    if (id >= 0 && id < static_cast<int>(FIdTable.size())) {
        FIdTable[static_cast<std::size_t>(id)] = nullptr;
    }
    if (FRootNode == &Object->TreeNode) {
        FRootNode = nullptr;
    }
    const auto it = std::find_if(FObjects.begin(), FObjects.end(), [&](const auto& o) { return o.get() == Object; });
    if (it == FObjects.end()) {
        return static_cast<int>(FObjects.size());
    }
    removed = std::move(*it);
    FObjects.erase(it);
    if (isDevice) {
        // The bounds come from the devices left.
        FMaxDeviceID = 0;
        FMinDeviceID = 1000000;
        for (const auto& o : FObjects) {
            if (o->IsDevice) {
                FMaxDeviceID = std::max(FMaxDeviceID, o->DEVICE_ID);
                FMinDeviceID = std::min(FMinDeviceID, o->DEVICE_ID);
            }
        }
    }
    return static_cast<int>(FObjects.size());
}

// Frees all objects but keeps the table size, the view mode and the profiles. The two reset
// signals are sent outside the lock, so a slot called by them can take it to read the list.
void TDeviceList::Clear() {
    Q_EMIT TreeAboutToReset();
    {
        std::lock_guard guard(FListLock);
        if (FSelection != nullptr) {
            // The selected object is touched before FObjects is cleared, as the pointer is dead
            // afterwards. The links in FTop go first for the same reason: they point to nodes
            // inside the objects.
            FSelection->Selected = false;
        }
        FSelection = nullptr;
        FTop.Children.clear();
        FRootNode = nullptr;
        FObjects.clear();
        std::fill(FIdTable.begin(), FIdTable.end(), nullptr);
        FModelCounts.fill(0);
        FDeviceCount = 0;
        FMaxDeviceID = 0;
        FMinDeviceID = 1000000;
    }
    FSubtreeIDs.clear();
    FInactiveIDs.clear();
    Q_EMIT TreeReset();
}

// A direct table lookup instead of a search; an identifier outside the table or without an object
// gives null. The lock is released on return, so the pointer is good only as long as the object
// stays listed.
TManageObj* TDeviceList::GetObjectByID(qint64 ID) const {
    std::lock_guard guard(FListLock);
    if (ID < 0 || ID >= static_cast<qint64>(FIdTable.size())) {
        return nullptr;
    }
    return FIdTable[static_cast<std::size_t>(ID)];
}

TTreeNode* TDeviceList::GetNode(qint64 ID) const {
    TManageObj* object = GetObjectByID(ID);
    return object != nullptr ? &object->TreeNode : nullptr;
}

QString TDeviceList::GetNameByID(qint64 ID) const {
    const TManageObj* object = GetObjectByID(ID);
    return object != nullptr ? object->Manage_Name : QString();
}

// Returns with FListLock held. The caller must call Unlock afterwards and use the reference only
// between the two calls.
const std::vector<std::unique_ptr<TManageObj>>& TDeviceList::Lock() {
    FListLock.lock();
    return FObjects;
}

void TDeviceList::Unlock() {
    FListLock.unlock();
}

int TDeviceList::GetCount() const {
    std::lock_guard guard(FListLock);
    return static_cast<int>(FObjects.size());
}

int TDeviceList::GetDeviceCount() const {
    std::lock_guard guard(FListLock);
    return FDeviceCount;
}

int TDeviceList::GetMaxDeviceID() const {
    std::lock_guard guard(FListLock);
    return FMaxDeviceID;
}

int TDeviceList::GetMinDeviceID() const {
    std::lock_guard guard(FListLock);
    return FMinDeviceID;
}

TManageObj* TDeviceList::GetItem(int Index) const {
    std::lock_guard guard(FListLock);
    return Index >= 0 && Index < static_cast<int>(FObjects.size()) ? FObjects[static_cast<std::size_t>(Index)].get()
                                                                   : nullptr;
}

int TDeviceList::GetModelCount(int Code) const {
    std::lock_guard guard(FListLock);
    return Code >= 0 && Code < kModelCount ? FModelCounts[static_cast<std::size_t>(Code)] : 0;
}

// Returns the first object in the order of addition that contains the text in its name or, for a
// device, in its MAC or IP. An earlier object that matches by IP therefore wins over a later one
// that matches by name.
TManageObj* TDeviceList::FindObject(const QString& Text) const {
    // Every string contains the empty one, so without this test the first object would be
    // returned.
    if (Text.isEmpty()) {
        return nullptr;
    }
    std::lock_guard guard(FListLock);
    for (const auto& object : FObjects) {
        if (object->Manage_Name.contains(Text, Qt::CaseInsensitive)) {
            return object.get();
        }
        if (object->IsDevice) {
            const auto& device = static_cast<const TKRODevice&>(*object);
            if (device.MAC.contains(Text, Qt::CaseInsensitive) || device.IP().contains(Text, Qt::CaseInsensitive)) {
                return object.get();
            }
        }
    }
    return nullptr;
}

// ---- Profiles

std::shared_ptr<const TSNMPUserProfile> TDeviceList::FindProfile(int Index) const {
    std::lock_guard guard(FProfileLock);
    for (const auto& p : FProfiles) {
        if (p->ProfileIDX == Index) {
            return p;
        }
    }
    return nullptr;
}

std::shared_ptr<const TSNMPUserProfile> TDeviceList::FindProfileByName(const QString& Name) const {
    std::lock_guard guard(FProfileLock);
    for (const auto& p : FProfiles) {
        // UserName is a fixed array that may be filled to the last byte without a terminating
        // zero, so the length is bounded by the array size.
        const QString name =
            QString::fromUtf8(p->UserName, static_cast<qsizetype>(::strnlen(p->UserName, sizeof p->UserName)));
        if (name == Name) {
            return p;
        }
    }
    return nullptr;
}

// Stores a copy of the record and does not look for an equal index or name. With duplicates, the
// find methods return the one added first.
std::shared_ptr<const TSNMPUserProfile> TDeviceList::AddProfile(const TSNMPUserProfile& Record) {
    auto copy = std::make_shared<TSNMPUserProfile>(Record);
    std::lock_guard guard(FProfileLock);
    FProfiles.push_back(copy);
    return copy;
}

std::vector<std::shared_ptr<const TSNMPUserProfile>> TDeviceList::Profiles() const {
    std::lock_guard guard(FProfileLock);
    return {FProfiles.begin(), FProfiles.end()};
}

// Objects let go of the profile before it leaves the list. FindProfile has already released
// FProfileLock when FListLock is taken, and the local pointer keeps the record alive for both
// comparisons.
void TDeviceList::DeleteProfile(int Index) {
    std::shared_ptr<const TSNMPUserProfile> record = FindProfile(Index);
    if (!record) {
        return;
    }
    {
        std::lock_guard guard(FListLock);
        for (const auto& object : FObjects) {
            if (object->SNMPProfile == record) {
                object->SNMPProfile.reset();
            }
        }
    }
    std::lock_guard guard(FProfileLock);
    std::erase_if(FProfiles, [&](const auto& p) { return p == record; });
}

// Puts a new record in the place of the old one instead of editing it, so whoever still holds the
// old pointer keeps reading unchanged data. Objects that used the old record are switched to the
// new one. An unknown index gives null and changes nothing.
std::shared_ptr<const TSNMPUserProfile> TDeviceList::ReplaceProfile(const TSNMPUserProfile& Record) {
    auto fresh = std::make_shared<TSNMPUserProfile>(Record);
    std::shared_ptr<const TSNMPUserProfile> old;
    {
        std::lock_guard guard(FProfileLock);
        for (auto& p : FProfiles) {
            if (p->ProfileIDX == Record.ProfileIDX) {
                old = p;
                p = fresh;
                break;
            }
        }
    }
    if (!old) {
        return nullptr;
    }
    // The two locks are never held together.
    std::lock_guard guard(FListLock);
    for (const auto& object : FObjects) {
        if (object->SNMPProfile == old) {
            object->SNMPProfile = fresh;
        }
    }
    return fresh;
}

// ---- Tree

int TDeviceList::SortedRow(const TTreeNode& Parent, const TManageObj& Object) {
    const auto it = std::upper_bound(Parent.Children.begin(), Parent.Children.end(), Object.SortIDX(),
                                     [](int sort, const TTreeNode* n) { return sort < n->Object->SortIDX(); });
    return static_cast<int>(it - Parent.Children.begin());
}

// Finds where the object belongs in the current view mode, without moving it. An object that names
// itself, a device or an unlisted identifier as parent normally ends up at the top, so the result
// is never null.
TTreeNode* TDeviceList::ParentNodeFor(TManageObj& Object) {
    if (&Object.TreeNode == FRootNode) {
        return &FTop;
    }
    const int pid = Object.GetParentID(FViewMode);
    TManageObj* parent = pid == Object.DEVICE_ID ? nullptr : GetObjectByID(pid);
    if (parent == nullptr || parent->IsDevice) {
        return pid == kRootID && FRootNode != nullptr ? FRootNode : &FTop;
    }
    // A parent below the object itself would close a loop: the object goes to the top instead.
    for (const TTreeNode* n = &parent->TreeNode; n != nullptr; n = n->Parent) {
        if (n == &Object.TreeNode) {
            WriteExceptionLog(LogError, QStringLiteral("TDeviceList.ParentNodeFor"),
                              QStringLiteral("Object %1 under its own descendant %2: shown at the top")
                                  .arg(Object.DEVICE_ID)
                                  .arg(pid));
            return &FTop;
        }
    }
    return &parent->TreeNode;
}

// The row is worked out before the first signal, and both links, child to parent and parent to
// child, are set before the second. A listener thus sees the old tree at the first signal and the
// finished one at the second.
void TDeviceList::Insert(TTreeNode& Parent, TManageObj& Object) {
    const int row = SortedRow(Parent, Object);
    Q_EMIT TreeAboutToInsert(&Parent, row);
    Parent.Children.insert(Parent.Children.begin() + row, &Object.TreeNode);
    Object.TreeNode.Parent = &Parent;
    Q_EMIT TreeInserted();
}

// Only unlinks the node; the object stays alive and keeps its own children. An object that is not
// in the tree is left alone, without signals.
void TDeviceList::Take(TManageObj& Object) {
    TTreeNode* parent = Object.TreeNode.Parent;
    if (parent == nullptr) {
        return;
    }
    const int row = Object.TreeNode.Row();
    Q_EMIT TreeAboutToRemove(parent, row);
    parent->Children.erase(parent->Children.begin() + row);
    Object.TreeNode.Parent = nullptr;
    Q_EMIT TreeRemoved();
}

void TDeviceList::Move(TManageObj& Object, TTreeNode& To) {
    TTreeNode* from = Object.TreeNode.Parent;
    // Nothing happens under the same parent, even if the sort value has changed; that case belongs
    // to Resorted.
    if (from == &To) {
        return;
    }
    if (from == nullptr) {
        Insert(To, Object);
        return;
    }
    const int fromRow = Object.TreeNode.Row();
    // Counted while the object is still under its old parent. As the two parents differ, erasing
    // it there does not shift the rows here.
    const int toRow = SortedRow(To, Object);
    Q_EMIT TreeAboutToMove(from, fromRow, &To, toRow);
    from->Children.erase(from->Children.begin() + fromRow);
    To.Children.insert(To.Children.begin() + toRow, &Object.TreeNode);
    Object.TreeNode.Parent = &To;
    Q_EMIT TreeMoved();
}

// Looks only at the top level, where ParentNodeFor leaves objects whose parent is not listed yet.
// It walks a copy, since Move changes FTop.Children.
void TDeviceList::Adopt(TManageObj& Group) {
    const std::vector<TTreeNode*> top = FTop.Children;
    for (TTreeNode* node : top) {
        if (node->Object != &Group && ParentNodeFor(*node->Object) == &Group.TreeNode) {
            Move(*node->Object, Group.TreeNode);
        }
    }
}

void TDeviceList::Reparented(TManageObj& Object) {
    if (Object.TreeNode.Parent != nullptr) {
        Move(Object, *ParentNodeFor(Object));
    }
}

// Moves an object among its siblings after its sort value has changed. The object is taken out for
// a moment because the binary search in SortedRow needs the others in order, then put back so that
// listeners still see the old order at the first signal.
void TDeviceList::Resorted(TManageObj& Object) {
    TTreeNode* parent = Object.TreeNode.Parent;
    if (parent == nullptr) {
        return;
    }
    const int fromRow = Object.TreeNode.Row();
    std::vector<TTreeNode*>& siblings = parent->Children;
    siblings.erase(siblings.begin() + fromRow);
    const int toRow = SortedRow(*parent, Object);
    siblings.insert(siblings.begin() + fromRow, &Object.TreeNode);
    if (toRow == fromRow) {
        return;
    }
    // A move inside one parent names the row before which the node goes, counted before the move.
    Q_EMIT TreeAboutToMove(parent, fromRow, parent, toRow > fromRow ? toRow + 1 : toRow);
    siblings.erase(siblings.begin() + fromRow);
    siblings.insert(siblings.begin() + toRow, &Object.TreeNode);
    Q_EMIT TreeMoved();
}

void TDeviceList::RebuildTree() {
    Q_EMIT TreeAboutToReset();
    std::vector<TManageObj*> objects;
    {
        // The pointers are copied so that the lock is free again when ParentNodeFor needs it
        // below.
        std::lock_guard guard(FListLock);
        for (const auto& o : FObjects) {
            objects.push_back(o.get());
        }
    }
    FTop.Children.clear();
    // All old links are cleared before the first new one is set; otherwise the walk upwards in
    // ParentNodeFor would meet edges of the former view.
    for (TManageObj* o : objects) {
        o->TreeNode.Parent = nullptr;
        o->TreeNode.Children.clear();
    }
    // Edge by edge: a loop is refused when the edge that would close it is placed.
    for (TManageObj* o : objects) {
        TTreeNode* parent = ParentNodeFor(*o);
        parent->Children.insert(parent->Children.begin() + SortedRow(*parent, *o), &o->TreeNode);
        o->TreeNode.Parent = parent;
    }
    Q_EMIT TreeReset();
}

void TDeviceList::SetViewMode(std::uint8_t Mode) {
    // An unknown mode is ignored, and the current one does not cause a needless rebuild.
    if (Mode == FViewMode || Mode > ViewDepartment) {
        return;
    }
    FViewMode = Mode;
    RebuildTree();
}

// ---- Selection

void TDeviceList::CollectSubtree(const TTreeNode& Node, bool AddIDs, bool& OwnSwitchBelow) {
    for (const TTreeNode* child : Node.Children) {
        const TManageObj& o = *child->Object;
        if (AddIDs) {
            FSubtreeIDs << QString::number(o.DEVICE_ID);
        }
        if (o.IsDevice) {
            OwnSwitchBelow = OwnSwitchBelow || IsOwnSwitch(o);
            if (!static_cast<const TKRODevice&>(o).GetActive()) {
                FInactiveIDs << QString::number(o.DEVICE_ID);
            }
        }
        CollectSubtree(*child, AddIDs, OwnSwitchBelow);
    }
}

// Moves the Selected flag and collects the lists at the moment of selection. For group 5 with
// device 1001 active and 1002 inactive, FSubtreeIDs becomes 5, 1001, 1002 and FInactiveIDs becomes
// 1002.
void TDeviceList::SetSelected(TManageObj* Object) {
    if (Object == FSelection) {
        return;
    }
    if (FSelection != nullptr) {
        FSelection->Selected = false;
    }
    FSelection = Object;
    if (Object == nullptr) {
        return;
    }
    Object->Selected = true;
    FSubtreeIDs.clear();
    FInactiveIDs.clear();
    bool own = false;
    if (Object->DEVICE_ID != kRootID) {
        own = IsOwnSwitch(*Object);
        FSubtreeIDs << QString::number(Object->DEVICE_ID);
        if (Object->IsDevice && !static_cast<const TKRODevice&>(*Object).GetActive()) {
            FInactiveIDs << QString::number(Object->DEVICE_ID);
        }
        CollectSubtree(Object->TreeNode, true, own);
    } else {
        // The root stands for everything: no identifiers, every inactive device of the whole tree.
        CollectSubtree(FTop, false, own);
    }
    Object->HasOwnSwitchBelow = own;
}

qint64 TDeviceList::GetSelectedID() const {
    return FSelection != nullptr ? FSelection->DEVICE_ID : 0;
}

QString TDeviceList::GetSelectedName() const {
    return FSelection != nullptr ? FSelection->Manage_Name : QStringLiteral("Root");
}

// Gives null for a selected group as well as for no selection, so the callers need only one test.
TKRODevice* TDeviceList::GetSelectedDevice() const {
    return FSelection != nullptr && FSelection->IsDevice ? static_cast<TKRODevice*>(FSelection) : nullptr;
}

// ---- Alarms and state

void TDeviceList::RefreshAlarmMasks() {
    // Lock is called once, when the loop starts, and the list stays locked until Unlock below. A
    // return or break past that call would leave it locked.
    for (const auto& o : Lock()) {
        if (IsOwnSwitch(*o)) {
            static_cast<TKRODevice&>(*o).SyncAlarmMask();
        }
    }
    Unlock();
}

// Takes identifiers separated by commas: "5, 12,x" gives 5 and 12, and the part that is no number
// is dropped. Only devices directly in these groups are refreshed, not those in groups further
// down.
void TDeviceList::RefreshAlarmMasksOf(const QString& GroupIDs) {
    QList<int> groups;
    for (const QString& part : GroupIDs.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = part.trimmed().toInt(&ok);
        if (ok) {
            groups << id;
        }
    }
    for (const auto& o : Lock()) {
        if (IsOwnSwitch(*o) && groups.contains(o->GetParentID())) {
            static_cast<TKRODevice&>(*o).SyncAlarmMask();
        }
    }
    Unlock();
}

// Copies whole records straight into the slots that the devices' FState pointers refer to, so
// nothing has to be done per device. Records are matched by position, and slots beyond the data
// keep their old content.
int TDeviceList::SetStateBlock(std::span<const std::uint8_t> Data) {
    std::lock_guard guard(FListLock);
    // Bounded on both sides: data for two and a half records copies two, and data for more records
    // than there are slots fills just the slots.
    const std::size_t records = std::min(Data.size() / kDeviceStateSize, FStateBlock.size());
    std::memcpy(FStateBlock.data(), Data.data(), records * kDeviceStateSize);
    return static_cast<int>(records);
}

// ---- Terminal and ping

TLaunchCommand TDeviceList::TerminalCommand() {
    TLaunchCommand cmd;
    TAppOptions* options = AppOptions();
    if (options == nullptr) {
        cmd.Error = QStringLiteral("No console options");
        return cmd;
    }
    TIniFile& ini = options->IniFile();
    const QString terminal = ini.ReadString(kTelnet, QStringLiteral("Terminal"), kDefaultTerminal);
    QString appName = ini.ReadString(kTelnet, QStringLiteral("AppName"), QString());
    // The standard terminal is used when the other program is switched off, named DEFAULT or not
    // named. The choice is written back to the settings together with the default parameters,
    // replacing those stored before.
    if (ini.ReadInteger(kTelnet, QStringLiteral("OtherTelnet"), 0) == 0 ||
        appName.compare(QStringLiteral("DEFAULT"), Qt::CaseInsensitive) == 0 || appName.isEmpty()) {
        appName = terminal;
        ini.WriteString(kTelnet, QStringLiteral("AppName"), appName);
        ini.WriteString(kTelnet, QStringLiteral("Params"), kDefaultTerminalParams);
    }
    const bool plainTelnet = appName.compare(QStringLiteral("TELNET"), Qt::CaseInsensitive) == 0 ||
                             appName.compare(QStringLiteral("TELNET.EXE"), Qt::CaseInsensitive) == 0;
    const TKRODevice* device = GetSelectedDevice();
    // Without a device a terminal program can still be opened empty, but plain telnet has nothing
    // to connect to.
    if (device == nullptr) {
        if (plainTelnet) {
            cmd.Error = QStringLiteral("No device selected");
            return cmd;
        }
        cmd.Program = ResolveProgram(appName);
        if (cmd.Program.isEmpty()) {
            cmd.Error = FileNotFound(appName);
        }
        return cmd;
    }
    const QString address = device->IP();
    if (!IsSafeAddress(address)) {
        cmd.Error = QStringLiteral("Not an address: \"%1\"").arg(address);
        return cmd;
    }
    if (plainTelnet) {
        cmd.Program = ResolveProgram(terminal);
        // Telnet has no window of its own here, so the terminal is started and told to run it,
        // with port 23.
        cmd.Arguments = {QStringLiteral("-e"), QStringLiteral("telnet"), address, QStringLiteral("23")};
    } else {
        cmd.Program = ResolveProgram(appName);
        // The line is split before the address is put in, so the address always stays within one
        // argument.
        const QStringList params =
            QProcess::splitCommand(ini.ReadString(kTelnet, QStringLiteral("Params"), kDefaultTerminalParams));
        for (QString arg : params) {
            // Only an argument that equals the word exactly is changed. For a device with SSH,
            // "-telnet [HOST]" becomes "-ssh" and the address, while a longer argument that merely
            // contains telnet stays as it is.
            if (device->SupportsSSH()) {
                if (arg == QStringLiteral("-telnet")) {
                    arg = QStringLiteral("-ssh");
                } else if (arg == QStringLiteral("telnet")) {
                    arg = QStringLiteral("ssh");
                }
            }
            arg.replace(QStringLiteral("[HOST]"), address, Qt::CaseInsensitive);
            cmd.Arguments << arg;
        }
    }
    if (cmd.Program.isEmpty()) {
        cmd.Error = FileNotFound(plainTelnet ? terminal : appName);
    }
    return cmd;
}

// Always runs ping inside the configured Terminal program; the AppName and Params settings play no
// part. Unlike TerminalCommand, it can do without console options, falling back on the default
// terminal, and writes nothing back.
TLaunchCommand TDeviceList::PingCommand() const {
    TLaunchCommand cmd;
    const TKRODevice* device = GetSelectedDevice();
    if (device == nullptr) {
        cmd.Error = QStringLiteral("No device selected");
        return cmd;
    }
    if (!IsSafeAddress(device->IP())) {
        cmd.Error = QStringLiteral("Not an address: \"%1\"").arg(device->IP());
        return cmd;
    }
    const TAppOptions* options = AppOptions();
    const QString terminal = options != nullptr
                                 ? options->IniFile().ReadString(kTelnet, QStringLiteral("Terminal"), kDefaultTerminal)
                                 : kDefaultTerminal;
    cmd.Program = ResolveProgram(terminal);
    cmd.Arguments = {QStringLiteral("-e"), QStringLiteral("ping"), device->IP()};
    if (cmd.Program.isEmpty()) {
        cmd.Error = FileNotFound(terminal);
    }
    return cmd;
}

namespace {

// A command that already carries an error is not started. Every failure is logged and, if the
// caller passed a string, copied there; on success that string is left untouched.
bool Launch(const TLaunchCommand& Cmd, const TProgramStarter& Starter, const char* Where, QString* Error) {
    QString error = Cmd.Error;
    if (error.isEmpty() && !Starter(Cmd.Program, Cmd.Arguments)) {
        error = QStringLiteral("Error ! Cannot start %1").arg(Cmd.Program);
    }
    if (error.isEmpty()) {
        return true;
    }
    WriteExceptionLog(LogError, QLatin1String(Where), error);
    if (Error != nullptr) {
        *Error = error;
    }
    return false;
}

} // namespace

bool TDeviceList::OpenTerminal(QString* Error) {
    return Launch(TerminalCommand(), Starter, "TDeviceList.OpenTerminal", Error);
}

bool TDeviceList::PingSelected(QString* Error) {
    return Launch(PingCommand(), Starter, "TDeviceList.PingSelected", Error);
}

} // namespace kro::console
