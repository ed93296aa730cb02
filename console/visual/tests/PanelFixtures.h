#pragma once
// Test faceplates and devices for the generic front panels: faceplates place their port controls in code
// with the names, port numbers and internal numbers of the family table, and devices carry the model records
// the tests build (the shared tables do not hold the panels' flag bytes yet).

#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "console/visual/UF_VisualKQSwitch.h"
#include "console/visual/UF_VisualKQSwitchV2.h"

#include <QList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kro::console::paneltest {

using namespace kro::ports;

// One port control: name prefix and two-digit number, port number, internal number, copper or fibre.
struct TPortPlan {
    const char* Prefix;
    int NameNo;
    int PortID;
    int Internal;
    bool Fibre = false;
};

// Ports Prefix_First .. Prefix_Last numbered as named, internal number equal.
inline std::vector<TPortPlan> Row(const char* Prefix, int First, int Last, bool Fibre) {
    std::vector<TPortPlan> row;
    for (int n = First; n <= Last; ++n) {
        row.push_back({Prefix, n, n, n, Fibre});
    }
    return row;
}

template <class TBase> class TTestFace : public TBase {
public:
    TTestFace(QWidget* Parent, const std::vector<TPortPlan>& Ports, const std::vector<std::pair<int, int>>& Combos = {},
              QStringList Leds = {})
        : TBase(Parent, true, nullptr, Parent) {
        int x = 4;
        for (const TPortPlan& s : Ports) {
            TCustomPort* port = s.Fibre ? static_cast<TCustomPort*>(new TSFP_Port(this))
                                        : static_cast<TCustomPort*>(new TSwitchPort(this));
            port->setObjectName(
                QStringLiteral("%1%2").arg(QString::fromLatin1(s.Prefix)).arg(s.NameNo, 2, 10, QLatin1Char('0')));
            port->SetPortID(s.PortID);
            port->SetInternalNo(s.Internal);
            port->setGeometry(x, s.Fibre ? 44 : 8, 28, 24);
            x += 30;
            All << port;
        }
        // Combo pairs by index into Ports: the first is the primary.
        for (const auto& [a, b] : Combos) {
            All[a]->SetComboPort(All[b]);
        }
        for (const QString& name : Leds) {
            auto* led = new TSpeedLed(this);
            led->setObjectName(name);
            led->setGeometry(760, 8 + 10 * static_cast<int>(this->template findChildren<TSpeedLed*>().size()), 8, 8);
        }
        this->FindLeds();
    }
    TCustomPort* Named(const QString& Name) const { return this->FindPortByName(Name); }
    QList<TCustomPort*> All;
};

using TFace1 = TTestFace<TFM_VisualKQSwitch>;
using TFace2 = TTestFace<TFM_VisualKQSwitchV2>;

// A switch of the maker's own kind, running, agent state 1, with the record's port count.
inline std::unique_ptr<TKRODevice> MakeDevice(int ModelCode, const TConsoleModelRecord& Record, int ID = 1001) {
    auto d = std::make_unique<TKRODevice>(0, 0, 0, ID, QStringLiteral("sw%1").arg(ID));
    d->SetDeviceType(kDeviceTypeOwnSwitch);
    d->SetModelCode(static_cast<std::uint8_t>(ModelCode));
    d->SetModelRecord(Record);
    d->PortAdminStates.assign(static_cast<std::size_t>(Record.PortCount), 1);
    d->PortPoEStates.assign(static_cast<std::size_t>(Record.PortCount), 0);
    d->SetIP(QStringLiteral("127.0.0.1"));
    d->SetLinkState(kLinkStateConnected);
    d->SetAgentState(1);
    return d;
}

inline TConsoleModelRecord Record(int Ports) {
    TConsoleModelRecord rec{};
    rec.PortCount = Ports;
    return rec;
}

inline void SetRange(std::uint8_t (&Range)[2], int First, int Last) {
    Range[0] = static_cast<std::uint8_t>(First);
    Range[1] = static_cast<std::uint8_t>(Last);
}

// Port state value: link byte and speed code.
inline void SetPort(TKRODevice& D, int Port, int Link, int Speed) {
    const std::int32_t v = Link | Speed << 8 | 1 << 16;
    std::memcpy(D.PortTable.data() + (Port - 1) * 4, &v, 4);
}

inline void SetStateByte(TKRODevice& D, int Offset, std::uint8_t Value) {
    reinterpret_cast<std::uint8_t*>(&D.StateRecord())[Offset] = Value;
}

inline void SetPoE(TKRODevice& D, int Port, int Status, int Power) {
    std::uint8_t* p = D.PoETable.data() + (Port - 1) * kPoEEntrySize;
    p[3] = static_cast<std::uint8_t>(Status);
    std::memcpy(p + 5, &Power, 4);
}

// The window a panel lives in: it records what the panel shows through the port information window.
class THost final : public QWidget, public IPortInfoHost {
public:
    THost() { resize(1300, 200); }
    void ShowPortInfo(const TPortInfoRecord& Record) override { Shown << Record.Number; }
    void ShowBackboneUnitInfo(const TPortInfoRecord&) override {}
    QList<int> Shown;
};

// Hooks of a panel that runs without the console: link up, not closing, main page 1, the port tables never
// requested, error boxes recorded, picture and label files from Folder.
inline void Prepare(TFM_VisualSwitch& Panel, QStringList* Errors, const QString& Folder) {
    Panel.Hooks.LinkUp = [] { return true; };
    Panel.Hooks.Closing = [] { return false; };
    Panel.Hooks.MainPageKind = [] { return 1; };
    Panel.Hooks.RequestPortData = [](const TKRODevice*, std::function<void(std::int32_t)>) {};
    Panel.Hooks.ShowErrorText = [Errors](const QString& Text) {
        if (Errors != nullptr) {
            *Errors << Text;
        }
    };
    Panel.Hooks.MapFolders = QStringList{Folder};
}

// A panel of faceplate TFace in a host window, its files in a folder of its own.
template <class TFace> class TCase {
public:
    TCase(const std::vector<TPortPlan>& Ports, const std::vector<std::pair<int, int>>& Combos = {},
          QStringList Leds = {}) {
        Host = std::make_unique<THost>();
        Panel = new TFace(Host.get(), Ports, Combos, Leds);
        Prepare(*Panel, &Errors, Dir.path());
    }
    void Bind(TKRODevice* Device) {
        Panel->Set_Switch(Device);
        Host->show();
    }
    void Refresh() { Panel->RefreshDevice(Panel->Device()->DEVICE_ID); }
    TCustomPort* P(const QString& Name) const { return Panel->Named(Name); }
    TCustomPort* P(const char* Name) const { return Panel->Named(QString::fromLatin1(Name)); }

    QTemporaryDir Dir;
    std::unique_ptr<THost> Host;
    TFace* Panel = nullptr;
    QStringList Errors;
};
using TCase1 = TCase<TFace1>;
using TCase2 = TCase<TFace2>;

} // namespace kro::console::paneltest
