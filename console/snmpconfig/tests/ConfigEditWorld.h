#pragma once
// A configuration tree, its reader and editor over a recording device, with scripted answers to every dialog,
// for the tests of the edits and of the page.

#include "console/core/U_KRO_OBJ.h"
#include "console/snmpconfig/U_ConfigEdit.h"
#include "console/snmpconfig/tests/RecordingConfigAgent.h"

#include <QStringList>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>

namespace kro::console {

// The end of an edit that Start begins, waited for: true when a value was written, false also when it never ended.
inline bool Written(const std::function<void(TEditDone Done)>& Start, int TimeoutMs = 60000) {
    auto result = std::make_shared<std::optional<bool>>();
    Start([result](bool Ok) { *result = Ok; });
    return QTest::qWaitFor([&] { return result->has_value(); }, TimeoutMs) && **result;
}

// An own switch on loopback, connected and normal.
inline std::unique_ptr<TKRODevice> EditedSwitch(std::uint8_t ModelCode = 30) {
    auto device = std::make_unique<TKRODevice>(0, 0, 0, 5, QStringLiteral("sw"));
    device->SetDeviceType(1);
    device->SetModelCode(ModelCode);
    device->SetIP(QStringLiteral("127.0.0.1"));
    device->SetLinkState(4);
    device->SetAgentState(1);
    return device;
}

// Sets the port groups of Device's model record.
inline void SetPortGroups(TKRODevice& Device, int FeFirst, int FeLast, int GeFirst, int GeLast, int XeFirst = 0,
                          int XeLast = 0, int Flags1 = 0, int Layout = 1) {
    TConsoleModelRecord r = Device.ModelRecord();
    r.ProfileNumber = Layout;
    r.FeRange[0] = static_cast<std::uint8_t>(FeFirst);
    r.FeRange[1] = static_cast<std::uint8_t>(FeLast);
    r.GeRange[0] = static_cast<std::uint8_t>(GeFirst);
    r.GeRange[1] = static_cast<std::uint8_t>(GeLast);
    r.XeRange[0] = static_cast<std::uint8_t>(XeFirst);
    r.XeRange[1] = static_cast<std::uint8_t>(XeLast);
    r.QeRange[0] = 0;
    r.Flags[1] = static_cast<std::uint8_t>(Flags1);
    Device.SetModelRecord(r);
}

struct TConfigEditWorld {
    TConfigTree Tree;
    TConfigReader Reader{Tree};
    TRecordingAgent Agent;
    std::unique_ptr<TKRODevice> Device = EditedSwitch();
    // What the dialogs answer, in order of asking; a dialog asked with none left answers "cancelled".
    std::deque<std::optional<QString>> Texts;
    std::deque<std::optional<int>> Numbers;
    bool Yes = true;
    QStringList Asked; // "caption|text" of every confirmation, dialog and box
    int Beeps = 0;
    int Jobs = 0;
    // What the port pickers do with their in-out texts: Current := added, Other := removed; result Selection.
    struct TPicked {
        std::optional<QString> Selection;
        QString Added;
        QString Removed;
        QString Operation;
    };
    std::deque<TPicked> Picks;
    QStringList PickerInput; // "caption|other|current" of every picker

    TConfigEditHooks Hooks() {
        TConfigEditHooks h;
        h.AskYesNo = [this](const QString& Caption, const QString& Text) {
            Asked << Caption + QLatin1Char('|') + Text;
            return Yes;
        };
        h.StopError = [this](const QString& Text) { Asked << QStringLiteral("stop|") + Text; };
        h.Beep = [this] { ++Beeps; };
        const auto text = [this](const QString& Caption, const QString&, const QString& Label) {
            Asked << QStringLiteral("dialog|") + Caption + QLatin1Char('|') + Label;
            return NextText();
        };
        h.StrNode = text;
        h.MemoNode = text;
        h.TimeSync = [this] { return NextText(); };
        h.TimeZone = [this](const QString& Caption, const QString& Label, const QString& Choices, const QString&) {
            Asked << QStringLiteral("choose|") + Caption + QLatin1Char('|') + Label + QLatin1Char('|') + Choices;
            return NextText();
        };
        h.IntNode = [this](const QString& Caption, const QString&, const QString& Check, int, int, int Maximum, int,
                           bool Shown) -> std::optional<int> {
            Asked << QStringLiteral("int|%1|%2|%3|%4").arg(Caption, Check).arg(Maximum).arg(Shown);
            if (Numbers.empty()) {
                return std::nullopt;
            }
            auto n = Numbers.front();
            Numbers.pop_front();
            return n;
        };
        h.PortRange = [this](const TKRODevice&, bool NonEmpty, QString& Other, QString& Current,
                             const QString& Caption) {
            PickerInput << QStringLiteral("%1|%2|%3|%4").arg(Caption, Other, Current).arg(NonEmpty);
            return Pick(Other, Current, nullptr);
        };
        h.MDSEnablePort = [this](const TKRODevice&, QString& Uplink, QString& Current, QString& Operation,
                                 const QString& Caption) {
            PickerInput << QStringLiteral("%1|%2|%3|%4").arg(Caption, Uplink, Current, Operation);
            return Pick(Uplink, Current, &Operation);
        };
        h.MDSTitle = [] { return QStringLiteral("MDS"); };
        return h;
    }

    // Runs each job at once on the recording device.
    TConfigJobRunner Runner() {
        return [this](const std::optional<TObserverTarget>& Target, TConfigJob Job, std::function<void()> Then) {
            ++Jobs;
            Agent.PointAt(Target);
            Job(Agent);
            if (Then) {
                Then();
            }
        };
    }

    TConfigEditor Editor{Tree, Reader, Hooks(), Runner()};

    TConfigEditWorld() { Editor.SetDevice(Device.get()); }

    // A node at the top, or below Parent, with OIDs made from Base (.1 read, .2 add, .3 remove, .4 refresh).
    TConfigNode* Add(TConfigNode* Parent, const QString& Name, const QString& ConfigName, const QString& DataType,
                     std::optional<QString> Value = QString(), const QString& Base = QString(), int Index = 0) {
        auto node = std::make_unique<TConfigNode>();
        node->Name = Name;
        node->IndexName = ConfigName;
        node->DataType = DataType;
        node->Value = std::move(Value);
        node->Index = Index;
        node->ImageIDX = -1;
        if (!Base.isEmpty()) {
            node->OID_R = Base + QStringLiteral(".1");
            node->OID_W = Base + QStringLiteral(".2");
            node->OID_D = Base + QStringLiteral(".3");
        }
        TConfigNode* added = Tree.AddChild(Parent, std::move(node));
        Tree.OidsChanged();
        return added;
    }

private:
    std::optional<QString> NextText() {
        if (Texts.empty()) {
            return std::nullopt;
        }
        auto t = Texts.front();
        Texts.pop_front();
        return t;
    }
    std::optional<QString> Pick(QString& Other, QString& Current, QString* Operation) {
        if (Picks.empty()) {
            return std::nullopt;
        }
        TPicked p = Picks.front();
        Picks.pop_front();
        if (p.Selection) {
            Current = p.Added;
            Other = p.Removed;
            if (Operation != nullptr) {
                *Operation = p.Operation;
            }
        }
        return p.Selection;
    }
};

} // namespace kro::console
