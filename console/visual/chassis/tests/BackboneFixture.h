#pragma once
// A chassis view in a window that records what the view tells the main form, fed by crafted chassis blocks that
// a scripted server peer sends as reply 1139 over the console's real link; card definitions from a scratch model
// folder written by the card-definition generator.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/chassis/ALed.h"
#include "console/visual/chassis/UVF_KQ_Backbone.h"
#include "console/visual/chassis/U_CardDefinitions.h"
#include "testing/console/ConsoleLinkFixture.h"

#include "common/ChassisRecords.h"
#include "common/U_MgmtCommands.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace kro::console::backbonetest {

using namespace kro::chassis;

// A chassis block built field by field.
struct TBlock {
    TBackboneChassisBlock B{};

    static void SetSlot(TBackboneSlotValues& Slot, int Cpu1, int Cpu2, std::uint32_t Free, std::uint32_t Total,
                        std::int32_t Temp) {
        Slot.Bytes[0] = static_cast<std::uint8_t>(Cpu1);
        Slot.Bytes[1] = static_cast<std::uint8_t>(Cpu2);
        std::memcpy(Slot.Bytes + 2, &Free, 4);
        std::memcpy(Slot.Bytes + 6, &Total, 4);
        std::memcpy(Slot.Bytes + 10, &Temp, 4);
    }
    static void SetUnit(TBackboneUnitRec& Unit, int Kind, std::int32_t Online, int Working, int Power) {
        Unit.UnitKind = static_cast<std::uint8_t>(Kind);
        Unit.Value = Online;
        Unit.Working = static_cast<std::uint8_t>(Working);
        Unit.PowerOn = static_cast<std::uint8_t>(Power);
    }
    // Management units 0, 1 and fabric units 0, 1 are sections 0 to 3.
    TBlock& Section(int Index, int Kind, int Master = 0, std::int32_t Online = 1, int Working = 1, int Power = 1) {
        SetUnit(B.Units[Index].Unit, Kind, Online, Working, Power);
        B.Units[Index].Master = static_cast<std::uint8_t>(Master);
        SetSlot(B.Units[Index].Slot, 10 + Index, 20 + Index, 300, 4000, 40 + Index);
        return *this;
    }
    TBlock& Memory(int Index, std::uint32_t Free, std::uint32_t Total) {
        std::memcpy(B.Units[Index].Slot.Bytes + 2, &Free, 4);
        std::memcpy(B.Units[Index].Slot.Bytes + 6, &Total, 4);
        return *this;
    }
    // Line card of slot s (1 to 8): Links are the first port bytes.
    TBlock& Card(int Slot, int Kind, std::int32_t Online = 1, int Working = 1, std::int32_t Ports = 0,
                 std::initializer_list<int> Links = {}) {
        TBackboneCardSection& c = B.Cards[Slot - 1];
        SetUnit(c.Unit, Kind, Online, Working, 1);
        SetSlot(c.Slot, 30 + Slot, 0, 1000, 2000, 50);
        c.PortCount = Ports;
        std::memset(c.PortStates, 0, sizeof(c.PortStates));
        int i = 0;
        for (int link : Links) {
            c.PortStates[i++] = static_cast<std::uint8_t>(link);
        }
        return *this;
    }
    TBlock& Power(int Bay, int Kind, std::int32_t Online = 1, int Working = 1) {
        SetUnit(B.Powers[Bay].Unit, Kind, Online, Working, 0);
        return *this;
    }
    TBlock& Fan(std::int32_t Online, int Working, std::int32_t Count, std::uint32_t Mask) {
        SetUnit(B.Fan, 22, Online, Working, 0);
        B.FanCount = Count;
        B.FanMask = Mask;
        return *this;
    }
    QByteArray Bytes() const { return QByteArray(reinterpret_cast<const char*>(&B), sizeof(B)); }
};

// A chassis that the tests fill: two management and two fabric cards, line cards in slots 1, 2 (and 5 to 8 for
// code 134), two power supplies, three fans of which fan 1 failed.
inline TBlock FullChassis() {
    TBlock b;
    b.Section(0, 3, 1).Section(1, 3, 0).Section(2, 4).Section(3, 4);
    b.Card(1, 5, 1, 1, 48, {1, 0, 1, 3}).Card(2, 8, 1, 1, 48, {1, 1}).Card(5, 10, 1, 1, 4, {1});
    b.Power(0, 24).Power(1, 24, 1, 0);
    b.Fan(1, 1, 3, 0b101);
    return b;
}

// The window a chassis view lives in: it records the slot records the view reports.
class THost final : public QWidget, public IPortInfoHost {
public:
    THost() {
        resize(1300, 900);
        Panel = new QWidget(this);
        Panel->setGeometry(0, 0, 1300, 900);
    }
    void ShowPortInfo(const TPortInfoRecord&) override {}
    void ShowBackboneUnitInfo(const TPortInfoRecord& Record) override { Reported.push_back(Record); }
    QWidget* Panel;
    std::vector<TPortInfoRecord> Reported;
};

// The scripted server: answers 1129 with whatever Reply holds (none when empty).
class TChassisServer {
public:
    TChassisServer()
        : Peer([this](const TMgmtPacket& Request) -> test::TScriptedPeer::TAnswer {
              const std::int32_t code = Request.Code();
              if (code == cmdSessionConnect) {
                  return {test::SessionConnectReply().Bytes()};
              }
              if (code == cmdRequestBackboneData) {
                  std::lock_guard guard(FLock);
                  ++FAsked;
                  if (!FReply.isEmpty()) {
                      return {TMgmtPacket::Compressed(1139, FReply, 1)->Bytes()};
                  }
              }
              return {test::StandardReply(code).Bytes()};
          }),
          Side(Peer.Port()), Link(Side.Options(), Side.State(), &Side.Bus(), &Side.Users()) {}
    void SetReply(const QByteArray& Bytes) {
        std::lock_guard guard(FLock);
        FReply = Bytes;
    }
    int Asked() const {
        std::lock_guard guard(FLock);
        return FAsked;
    }

    test::TScriptedPeer Peer;
    test::TConsoleSide Side;
    TManageSocket Link;

private:
    mutable std::mutex FLock;
    QByteArray FReply;
    int FAsked = 0;
};

// The view of a chassis of the given model code against the scripted server, definitions in Models.
struct TWorld {
    explicit TWorld(int ModelCode, bool WriteModels = true) {
        if (WriteModels) {
            WriteCardDefinitions(Models.path(), nullptr, nullptr);
        }
        Device = std::make_unique<TKRODevice>(0, 0, 0, 1001, QStringLiteral("chassis"));
        Device->SetDeviceType(kDeviceTypeOwnSwitch);
        Device->SetModelCode(static_cast<std::uint8_t>(ModelCode));
        Device->SetIP(QStringLiteral("127.0.0.1"));
        Device->SetLinkState(kLinkStateConnected);
        Device->SetAgentState(1);
        Connected = Server.Link.Connect(true);
        Made = CreateBackboneView(&Host, Host.Panel, Device.get(), true, nullptr);
        View = static_cast<TVFM_KQBackbone*>(Made.get());
        View->Hooks.LinkUp = [] { return true; };
        View->Hooks.Closing = [] { return false; };
        View->Hooks.MainPageKind = [] { return 1; };
        View->Hooks.RequestPortData = [](const TKRODevice*, std::function<void(std::int32_t)>) {};
        View->Hooks.ShowErrorText = [this](const QString& Text) { Boxes << Text; };
        View->BackboneHooks.ModelFolders = QStringList{Models.path()};
        View->BackboneHooks.LogAssertion = [this](const QString& Text) { Logged << Text; };
        View->BackboneHooks.RequestBackboneData = [this](std::int32_t ID, std::function<void(const QByteArray&)> Done) {
            return Server.Link.BackboneDataInBackground(ID, std::move(Done));
        };
        Host.show();
    }
    // Serves Block and refreshes once, until the view has shown what came.
    void Show(const TBlock& Block) {
        Server.SetReply(Block.Bytes());
        Refresh();
    }
    // One refresh, until the view has shown the block that came or the last one.
    void Refresh() {
        QSignalSpy shown(View, &TVFM_KQBackbone::StateShown);
        View->RefreshPortState();
        QVERIFY(!shown.isEmpty() || shown.wait(10000));
    }
    // One timer message; a refresh it started is waited for.
    void Tick() {
        QSignalSpy shown(View, &TVFM_KQBackbone::StateShown);
        View->RefreshTick();
        if (View->Fetching()) {
            QVERIFY(shown.wait(10000));
        }
    }
    QTreeWidgetItem* Node(const QString& Key) const {
        for (QTreeWidgetItemIterator it(View->cxTreeList1); *it != nullptr; ++it) {
            if ((*it)->data(0, Qt::UserRole).toString() == Key) {
                return *it;
            }
        }
        return nullptr;
    }
    QString Value(const QString& Key) const {
        QTreeWidgetItem* node = Node(Key);
        return node == nullptr ? QStringLiteral("<none>") : node->text(1);
    }
    QStringList Children(const QString& Key) const {
        QStringList names;
        if (QTreeWidgetItem* node = Node(Key)) {
            for (int i = 0; i < node->childCount(); ++i) {
                names << node->child(i)->text(0);
            }
        }
        return names;
    }

    QTemporaryDir Models;
    QStringList Boxes;
    QStringList Logged;
    THost Host;
    TChassisServer Server;
    bool Connected = false;
    std::unique_ptr<TKRODevice> Device;
    std::unique_ptr<IFrontPanel> Made;
    TVFM_KQBackbone* View = nullptr;
};

} // namespace kro::console::backbonetest
