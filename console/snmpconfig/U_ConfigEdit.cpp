#include "console/snmpconfig/U_ConfigEdit.h"

#include "common/ui/CU_MsgDlg.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/snmpconfig/FE_IntNode.h"
#include "console/snmpconfig/FE_MemoNode.h"
#include "console/snmpconfig/FE_StrNode.h"
#include "console/snmpconfig/FM_TimeSync.h"
#include "console/snmpconfig/FM_TimeZone.h"
#include "console/snmpconfig/UF_MDSEnablePort.h"
#include "console/snmpconfig/UF_PortRange.h"
#include "console/snmpconfig/U_ConfigEditKind.h"

#include <QApplication>

#include <algorithm>

namespace kro::console {

namespace {

constexpr int kInteger = 2;
constexpr int kOctets = 4;
constexpr int kNoType = 5;

bool PXGroup(const TKRODevice* Device) {
    return Device != nullptr && Device->IsPXModel();
}

// The labels of a choice list "1=10M,2=100M": each choice without its value and "=".
QStringList ChoiceLabels(const QString& Discript) {
    QStringList labels;
    for (const QString& choice : Discript.split(QLatin1Char(','))) {
        labels << choice.mid(2);
    }
    return labels;
}

} // namespace

void TConfigEditHooks::CompleteDefaults(QWidget* Owner) {
    if (!AskYesNo) {
        AskYesNo = [](const QString& Caption, const QString& Text) { return GF_AskYesNo(Caption, Text); };
    }
    if (!StopError) {
        StopError = [](const QString& Text) { GF_ShowStop(QStringLiteral(" Error"), Text); };
    }
    if (!Beep) {
        Beep = [] { QApplication::beep(); };
    }
    if (!StrNode) {
        StrNode = [Owner](const QString& Caption, const QString& Current, const QString& Label) {
            return TFE_StrNode::Execute(Owner, Caption, Current, Label);
        };
    }
    if (!IntNode) {
        IntNode = [Owner](const QString& Caption, const QString& Label, const QString& CheckCaption, int Default,
                          int Minimum, int Maximum, int Current, bool CheckShown) {
            return TFE_IntNode::Execute(Owner, Caption, Label, CheckCaption, Default, Minimum, Maximum, Current,
                                        CheckShown);
        };
    }
    if (!MemoNode) {
        MemoNode = [Owner](const QString& Caption, const QString& Current, const QString& Label) {
            return TFE_MemoNode::Execute(Owner, Caption, Current, Label);
        };
    }
    if (!TimeSync) {
        TimeSync = [Owner] { return TFM_TimeSync::Execute(Owner); };
    }
    if (!TimeZone) {
        TimeZone = [Owner](const QString& Caption, const QString& Label, const QString& Choices,
                           const QString& Current) {
            return TFM_TimeZone::Execute(Owner, Caption, Label, Choices, Current);
        };
    }
    if (!PortRange) {
        PortRange = [Owner](const TKRODevice& Device, bool NonEmpty, QString& Other, QString& Current,
                            const QString& Caption) {
            return TFM_PortRange::Execute(Owner, Device, NonEmpty, Other, Current, Caption);
        };
    }
    if (!MDSEnablePort) {
        MDSEnablePort = [Owner](const TKRODevice& Device, QString& Uplink, QString& Current, QString& Operation,
                                const QString& Caption) {
            return TFM_MDSEnablePort::Execute(Owner, Device, Uplink, Current, Operation, Caption);
        };
    }
    if (!MDSTitle) {
        MDSTitle = [] {
            const TAppOptions* options = AppOptions();
            return options != nullptr ? options->GetMDSTitle() : QStringLiteral("MDS");
        };
    }
}

TConfigEditor::TConfigEditor(TConfigTree& Tree, TConfigReader& Reader, TConfigEditHooks Hooks, TConfigJobRunner Runner)
    : FTree(Tree), FReader(Reader), FHooks(std::move(Hooks)), FRunner(std::move(Runner)) {
    FHooks.CompleteDefaults(nullptr);
}

TConfigEditor::TSetReadBack TConfigEditor::SetThenRead(const std::vector<TConfigVarbind>& Varbinds,
                                                       const QString& ReadOid) {
    TSetReadBack back;
    Run([&](IConfigAgent& Agent) {
        back.Set = Agent.Set(Varbinds);
        if (!back.Set) {
            back.Failure = Agent.LastError();
        }
        if (back.Set) {
            // The agent takes a moment before it answers with the new value.
            Agent.Wait(10);
            back.Read = Agent.Get({ReadOid}, back.Values);
        }
    });
    if (!back.Set) {
        Failed(QStringLiteral("The change was not written"), back.Failure);
    }
    return back;
}

void TConfigEditor::Failed(const QString& What, const QString& Cause) {
    if (OnFailure) {
        OnFailure(QLatin1Char(' ') + What + (Cause.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + Cause));
    }
}

void TConfigEditor::Run(const TConfigJob& Work) {
    FRunner(FReader.ApplyAgentSettings(FDevice, AgentPort), Work);
}

TConfigValues TConfigEditor::Collect(IConfigAgent& Agent, const QString& Text, bool* Any) {
    TConfigValues all;
    bool any = false;
    if (!Text.isEmpty()) {
        for (const QString& oid : Text.split(QLatin1Char('/'))) {
            TConfigValues one;
            if (Agent.Get({oid}, one)) {
                any = true;
                all.insert(all.end(), one.begin(), one.end());
            }
        }
    }
    if (Any != nullptr) {
        *Any = any;
    }
    return all;
}

QString TConfigEditor::ValueOf(const TConfigNode* Node) const {
    return Node != nullptr ? Node->Value.value_or(QString()) : QString();
}

QString TConfigEditor::ItemValue(const QString& Name) const {
    return ValueOf(FTree.FindNode(Name, col_Name));
}

TConfigNode* TConfigEditor::Sibling(const TConfigNode* Node, const QString& Name) const {
    if (Node->Up == nullptr) {
        return nullptr;
    }
    for (const auto& child : Node->Up->Children) {
        if (child->Name == Name) {
            return child.get();
        }
    }
    return nullptr;
}

TConfigNode* TConfigEditor::Previous(const TConfigNode* Node) const {
    if (Node->Up == nullptr) {
        return nullptr;
    }
    TConfigNode* before = nullptr;
    for (const auto& child : Node->Up->Children) {
        if (child.get() == Node) {
            return before;
        }
        before = child.get();
    }
    return nullptr;
}

QString TConfigEditor::NodePath(const TConfigNode* Node) const {
    QStringList names;
    for (const TConfigNode* n = Node; n != nullptr && n->Up != nullptr; n = n->Up) {
        names.prepend(n->Name);
    }
    return names.join(QStringLiteral(" / "));
}

void TConfigEditor::MarkChanged(bool Ok) {
    if (!Ok) {
        return;
    }
    FConfigChanged = true;
    if (OnChanged) {
        OnChanged();
    }
}

void TConfigEditor::ReadAll(bool ReadMib) {
    TPortMonitorPause pause;
    FReader.ClearValues();
    const TReadInput input = FReader.MakeReadInput(FDevice, AgentPort, ReadMib);
    TReadOutcome outcome;
    FRunner(input.Target, [&](IConfigAgent& Agent) { outcome = CollectValues(Agent, input); });
    FReader.ApplyOutcome(outcome, input);
}

// ---- Dispatch

bool TConfigEditor::EditItem(TConfigNode* Node) {
    if (Node == nullptr) {
        return false;
    }
    if (FTree.FBackupNode() != nullptr && Node->Up == FTree.FBackupNode()) {
        if (ViewBackup) {
            ViewBackup(Node);
        }
        return false;
    }
    if (FDevice == nullptr || FDevice->AgentState() != 1) {
        return false;
    }
    if (!Node->Value) {
        // Only list entries are made anew by a pass, and they are never without a value.
        ReadAll(false);
    }
    QString name = Node->IndexName.toLower();
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    const QString& display = Node->Name;
    const QString parentDisplay = Node->Up != nullptr ? Node->Up->Name : QString();

    bool result = false;
    switch (ConfigEditOf(*Node)) {
    case TConfigEdit::None:
        break;
    case TConfigEdit::SystemDescription:
        if (const auto text = FHooks.StrNode(QStringLiteral("Change System Description"), ValueOf(Node),
                                             QStringLiteral("System Description"))) {
            result = SetItemValue(Node, *text, QStringLiteral("Do you want to System Description change ?"));
        }
        break;
    case TConfigEdit::NameText:
        if (auto text = FHooks.StrNode(QStringLiteral("Change ") + display, ValueOf(Node), display)) {
            text->remove(QLatin1Char(' '));
            result =
                SetItemValue(Node, *text, QStringLiteral("Do you want to ") + display + QStringLiteral(" change ?"));
        }
        break;
    case TConfigEdit::Clock:
        if (const auto text = FHooks.TimeSync()) {
            result = SetTextAndRead(Node, *text);
        }
        break;
    case TConfigEdit::TimeZone:
        if (const auto text = FHooks.TimeZone(QStringLiteral("Set Time Zone."), QStringLiteral("Time Zone"),
                                              Node->Discript, ValueOf(Node))) {
            result = SetItemValue(Node, *text, QStringLiteral("Do you want to change the time zone?"));
        }
        break;
    case TConfigEdit::IpmServer:
        if (const auto text =
                FHooks.StrNode(QStringLiteral("Change IPM Server IP"), ValueOf(Node), QStringLiteral("IP Address"))) {
            result = SetItemValue(Node, *text, QStringLiteral("Do you want to ipm Server ip change?"));
        }
        break;
    case TConfigEdit::Banner: {
        static const QStringList banners{QStringLiteral("motd"), QStringLiteral("begin"), QStringLiteral("login fail")};
        const qsizetype n = banners.indexOf(name);
        if (const auto text = FHooks.MemoNode(QStringLiteral("Input ") + parentDisplay, ValueOf(Node), display)) {
            const QString what = parentDisplay + QLatin1Char('(') + display + QLatin1Char(')');
            if (!text->isEmpty()) {
                result =
                    SetItemValue(Node, *text, QStringLiteral("Do you want to ") + what + QStringLiteral(" change ?"));
            } else {
                RemoveItemValue(Node, QString::number(n + 1), false, kNoType,
                                QStringLiteral("Do you want to remove the ") + what + QLatin1Char('?'));
            }
        }
        break;
    }
    case TConfigEdit::PortSpeed:
        result = EditPortSpeed(Node);
        break;
    case TConfigEdit::MaxMac:
        result = EditMaxMac(Node);
        break;
    case TConfigEdit::ServicePort:
        result = EditIntSetting(Node, QStringLiteral("Service Port"), 65535, 0, 8085);
        break;
    case TConfigEdit::Threshold:
        result = EditIntSetting(Node, QStringLiteral("Threshold"), 1000, 1, 1);
        break;
    case TConfigEdit::Mode:
        result = EditMode(Node);
        break;
    case TConfigEdit::PortList:
        result = EditPortListItem(Node, name);
        break;
    case TConfigEdit::Toggle:
        result = SetToggle(Node, name);
        break;
    case TConfigEdit::Text:
        result = EditText(Node);
        break;
    case TConfigEdit::Number:
        result = EditNumber(Node);
        break;
    case TConfigEdit::Switch:
        result = EditSwitch(Node);
        break;
    case TConfigEdit::Choice:
        result = EditChoice(Node);
        break;
    }
    MarkChanged(result);
    if (result && !Node->OID_Refresh.isEmpty()) {
        const QString refresh = Node->OID_Refresh;
        TConfigValues values;
        Run([&](IConfigAgent& Agent) { values = Collect(Agent, refresh); });
        FReader.ApplyValues(values);
    }
    return result;
}

bool TConfigEditor::EditPortListItem(TConfigNode* Node, const QString& Name) {
    if (Name == QLatin1String("uplink port")) {
        return EditUplinkPorts(Node);
    }
    if (Name == QLatin1String("enable port")) {
        return EditEnablePorts(Node);
    }
    if (Name == QLatin1String("detect port") || Name == QLatin1String("drop port") ||
        Name == QLatin1String("arpdetectport") || Name == QLatin1String("arpdropport")) {
        return EditDetectDropPorts(Node);
    }
    if (Name == QLatin1String("arp spoofing") || Name == QLatin1String("arpport")) {
        return FReader.FNewMib ? EditArpPorts(Node) : EditPortList(Node);
    }
    static const QStringList lists{QStringLiteral("ports"), QStringLiteral("self loop"),
                                   QStringLiteral("netbios filter"), QStringLiteral("dhcp filter"),
                                   QStringLiteral("ipm port")};
    return lists.contains(Name) ? EditPortList(Node) : false;
}

// ---- The generic sets

bool TConfigEditor::SetItemValue(TConfigNode* Node, QString Value, const QString& Question) {
    int type = DataTypeToValueType(Node->DataType);
    if (type == kNoType) {
        FHooks.Beep();
        return false;
    }
    if (!FHooks.AskYesNo(QStringLiteral("Confirmation"), Question)) {
        return false;
    }
    QString oid = Node->OID_W;
    if (Value.isEmpty() && Node->IndexName == QLatin1String("IP")) {
        // An emptied server address removes the server.
        oid = Node->OID_D;
        Value = QStringLiteral("1");
        type = kInteger;
    }
    const QString readOid = Node->OID_R;
    const TSetReadBack back = SetThenRead({{oid, type, Value}}, readOid);
    if (!back.Set) {
        return false;
    }
    if (back.Read && !back.Values.empty()) {
        FTree.SetValue(Node, back.Values.front().Value);
    }
    return true;
}

bool TConfigEditor::SetTextAndRead(TConfigNode* Node, const QString& Text) {
    const QString writeOid = Node->OID_W;
    const QString refresh = Node->OID_Refresh;
    const TSetReadBack back = SetThenRead({{writeOid, kOctets, Text}}, refresh);
    if (!back.Set) {
        return false;
    }
    if (back.Read) {
        for (const TConfigValue& v : back.Values) {
            if (v.Oid == refresh) {
                FTree.SetValue(Node, v.Value);
                break;
            }
        }
    }
    return back.Read;
}

bool TConfigEditor::EditIntSetting(TConfigNode* Node, const QString& Label, int Maximum, int Minimum, int Default) {
    const int current = ValueOf(Node).toInt();
    const std::optional<int> n = FHooks.IntNode(QStringLiteral("  Set ") + Label, Label, QStringLiteral("Default"),
                                                Default, Minimum, Maximum, current, true);
    if (!n || *n == -2 || *n < Minimum) {
        return false;
    }
    const QString oid = Node->OID_W;
    const TSetReadBack back = SetThenRead({{oid, kInteger, QString::number(*n)}}, oid);
    if (back.Set && back.Read && !back.Values.empty()) {
        FTree.SetValue(Node, *n == -1 ? QStringLiteral("unlimited") : QString::number(*n));
    }
    return back.Set;
}

bool TConfigEditor::EditMaxMac(TConfigNode* Node) {
    const QString name = Node->Up != nullptr ? Node->Up->IndexName : QString();
    const bool px = PXGroup(FDevice);
    int maximum = 8192;
    if (name.toUpper() == QLatin1String("MAX MAC") && FDevice->HasGeXePorts()) {
        maximum = px ? 255 : 32768;
    }
    const QString shown = ValueOf(Node);
    const int current = shown == QLatin1String("unlimited") ? -1 : shown.toInt();
    const std::optional<int> n =
        FHooks.IntNode(QStringLiteral("  Set ") + name, name, px ? QStringLiteral("255") : QStringLiteral("Unlimited"),
                       -1, -1, maximum, current, !px);
    if (!n || *n == -2) {
        return false;
    }
    const QString oid = Node->OID_W;
    std::vector<TConfigVarbind> binds;
    if (!px && shown != QLatin1String("-1")) {
        binds.push_back({oid, kInteger, QStringLiteral("-1")});
    }
    binds.push_back({oid, kInteger, *n == -1 ? QStringLiteral("255") : QString::number(*n)});
    const TSetReadBack back = SetThenRead(binds, oid);
    if (back.Set && back.Read && !back.Values.empty()) {
        FTree.SetValue(Node, *n == -1 ? QStringLiteral("unlimited") : QString::number(*n));
    }
    return back.Set;
}

bool TConfigEditor::EditPortSpeed(TConfigNode* Node) {
    QStringList labels = ChoiceLabels(Node->Discript);
    const int port = Node->IndexName.toInt() - FDevice->GetIfIndexBase();
    const TConsoleModelRecord& r = FDevice->ModelRecord();
    if (r.FeRange[0] != 0 && port >= r.FeRange[0] && port <= r.FeRange[1]) {
        labels = labels.mid(0, 3);
    } else if (r.GeRange[0] != 0 && port >= r.GeRange[0] && port <= r.GeRange[1]) {
        labels = labels.mid(0, 4);
    }
    const QString parent = Node->Up != nullptr ? Node->Up->IndexName : QString();
    const std::optional<QString> chosen =
        FHooks.TimeZone(QStringLiteral("  Set ") + parent, parent, labels.join(QLatin1Char(',')), ValueOf(Node));
    if (!chosen) {
        return false;
    }
    const qsizetype index = labels.indexOf(*chosen);
    const QString oid = Node->OID_W;
    const TSetReadBack back = SetThenRead({{oid, kInteger, QString::number(index)}}, oid);
    if (back.Set && back.Read && !back.Values.empty()) {
        bool number = false;
        const int got = back.Values.front().Value.toInt(&number);
        if (number && got >= 0 && got < labels.size() && labels[got] != ValueOf(Node)) {
            FTree.SetValue(Node, labels[got]);
        } else {
            FHooks.Beep();
        }
    }
    return back.Set;
}

bool TConfigEditor::EditMode(TConfigNode* Node) {
    const QStringList labels = ChoiceLabels(Node->Discript);
    const QString name = Node->IndexName;
    const std::optional<QString> chosen =
        FHooks.TimeZone(QStringLiteral("  Set ") + name, name, labels.join(QLatin1Char(',')), ValueOf(Node));
    if (!chosen) {
        return false;
    }
    const qsizetype index = labels.indexOf(*chosen);
    const QString oid = Node->OID_W;
    const TSetReadBack back = SetThenRead({{oid, kInteger, QString::number(index + 1)}}, oid);
    if (back.Set && back.Read && !back.Values.empty()) {
        FTree.SetValue(Node, *chosen);
    }
    return back.Set;
}

bool TConfigEditor::SetToggle(TConfigNode* Node, const QString& Name) {
    const bool enabled = ValueOf(Node) == QLatin1String("Enable");
    QString what;
    if (Name == QLatin1String("ddos")) {
        what = QStringLiteral("DDoS detect");
    } else if (Name == QLatin1String("icmp redirect attack")) {
        what = QStringLiteral("ICMP redirect attack detect");
    } else {
        what = QStringLiteral("Local DHCP");
    }
    const QString question = QStringLiteral("Would you like to %1 the %2?")
                                 .arg(enabled ? QStringLiteral("disable") : QStringLiteral("enable"), what);
    if (!FHooks.AskYesNo(QStringLiteral("Confirmation"), question)) {
        return false;
    }
    const QString oid = Node->OID_R;
    const TSetReadBack back = SetThenRead({{oid, kInteger, enabled ? QStringLiteral("0") : QStringLiteral("1")}}, oid);
    if (back.Set && back.Read) {
        FReader.ApplyValues(back.Values);
    }
    return back.Set;
}

// ---- Lists

QString TConfigEditor::TimeServerList(int IndexNo) {
    if ((IndexNo >= 11230 && IndexNo <= 11239) || (IndexNo >= 1123000 && IndexNo <= 1123900)) {
        return QStringLiteral("NTP");
    }
    if ((IndexNo >= 11240 && IndexNo <= 11249) || (IndexNo >= 1124000 && IndexNo <= 1124900)) {
        return QStringLiteral("SNTP");
    }
    return {};
}

void TConfigEditor::BTN_AddClick(TConfigNode* Focused) {
    if (Focused == nullptr) {
        return;
    }
    const QString list = TimeServerList(Focused->Index);
    if (list.isEmpty()) {
        return;
    }
    const std::optional<QString> address = FHooks.StrNode(QStringLiteral("Add ") + list + QStringLiteral(" Server "),
                                                          QString(), QStringLiteral("Address"));
    if (!address) {
        return;
    }
    MarkChanged(AddListEntry(Focused, *address, kOctets, QString()));
}

void TConfigEditor::BTN_RemoveClick(TConfigNode* Focused) {
    if (Focused == nullptr || FDevice == nullptr || FDevice->AgentState() != 1) {
        return;
    }
    const QString list = TimeServerList(Focused->Index);
    if (list.isEmpty()) {
        return;
    }
    const QString value = ValueOf(Focused);
    // Removing a server leaves Write Config as it was.
    RemoveItemValue(Focused, value, true, kOctets,
                    QStringLiteral(" Remove ") + list + QStringLiteral(" Server ? (") + value + QLatin1Char(')'));
}

bool TConfigEditor::AddListEntry(TConfigNode* Node, const QString& Value, int ValueType, const QString& Question) {
    if (ValueType == kNoType) {
        ValueType = DataTypeToValueType(Node->DataType);
        if (ValueType == kNoType) {
            FHooks.Beep();
            return false;
        }
    }
    if (!Question.isEmpty() && !FHooks.AskYesNo(QStringLiteral("Confirmation"), Question)) {
        return false;
    }
    const bool timeList = Node->DataType == QLatin1String("LIST") &&
                          (Node->Name == QLatin1String("NTP") || Node->Name == QLatin1String("SNTP"));
    const bool slow = FDevice != nullptr && FDevice->ModelCode() >= 88 && FDevice->ModelCode() <= 99;
    const QString writeOid = Node->OID_W;
    const QString readOid = Node->OID_R;
    const QString refresh = Node->OID_Refresh; // an entry copies its list's
    bool ok = false;
    bool walked = false;
    TConfigValues values;
    Run([&](IConfigAgent& Agent) {
        ok = Agent.Set({{writeOid, ValueType, Value}});
        if (!ok) {
            return;
        }
        Agent.Wait(10);
        if (timeList) {
            if (slow) {
                Agent.Wait(1000);
            }
            walked = Agent.Walk(readOid, values);
        } else {
            Agent.Wait(200);
            values = Collect(Agent, refresh);
        }
    });
    if (!ok) {
        return false;
    }
    if (timeList) {
        FTree.DeleteChildren(Node);
        if (walked) {
            FReader.FillListEntries(Node->Name, values);
        }
        return true;
    }
    TConfigNode* parent = Node->DataType == QLatin1String("LSTR") && Node->Up != nullptr ? Node->Up : Node;
    int highest = 0;
    for (const auto& child : parent->Children) {
        bool number = false;
        int n = child->IndexName.toInt(&number);
        if (!number) {
            n = child->Name.toInt(&number);
        }
        if (number) {
            highest = std::max(highest, n);
        }
    }
    auto child = std::make_unique<TConfigNode>();
    child->Name = QString::number(highest + 1);
    child->Parent = parent->Parent;
    child->Index = parent->Index;
    child->ImageIDX = kConfigImageEditable;
    child->ReadOnly = parent->ReadOnly;
    child->Value = Value;
    child->OID_R = parent->OID_R;
    child->OID_W = parent->OID_W;
    child->OID_D = parent->OID_D;
    child->OID_Refresh = parent->OID_Refresh;
    child->Discript = parent->Discript;
    child->DataType = QStringLiteral("LSTR");
    child->RemoveType = parent->RemoveType;
    child->OID_AddRemoveBuf = parent->OID_AddRemoveBuf;
    child->Oid_Values = parent->Oid_Values;
    child->IsNewMib = parent->IsNewMib;
    child->IndexName = child->Name;
    FTree.AddChild(parent, std::move(child));
    FReader.ApplyValues(values);
    return true;
}

bool TConfigEditor::RemoveItemValue(TConfigNode* Node, const QString& Value, bool DeleteNode, int ValueType,
                                    const QString& Question) {
    if (Question.isEmpty() || !FHooks.AskYesNo(QStringLiteral("Confirmation"), Question)) {
        return false;
    }
    if (ValueType == kNoType) {
        ValueType = DataTypeToValueType(Node->RemoveType);
        if (ValueType == kNoType) {
            FHooks.Beep();
            return false;
        }
    }
    const QString removeOid = Node->OID_D;
    const QString refresh = Node->OID_Refresh;
    bool ok = false;
    TConfigValues values;
    Run([&](IConfigAgent& Agent) {
        ok = Agent.Set({{removeOid, ValueType, Value}});
        if (!ok) {
            return;
        }
        if (DeleteNode) {
            Agent.Wait(10);
        }
        Agent.Wait(200);
        values = Collect(Agent, refresh);
    });
    if (!ok) {
        return false;
    }
    if (DeleteNode) {
        if (Focus && Node->Up != nullptr) {
            Focus(Node->Up);
        }
        FTree.DeleteNode(Node);
    }
    FReader.ApplyValues(values);
    return true;
}

QString TConfigEditor::WriteConfigOid() const {
    const TConfigNode* item = FTree.FindNode(QString::fromLatin1(kWriteConfigItem), col_IndexName);
    return item != nullptr ? item->OID_W : QString();
}

bool TConfigEditor::BTN_FixConfigClick() {
    const QString oid = WriteConfigOid();
    if (oid.isEmpty()) {
        Failed(QStringLiteral("Write Config is not offered"),
               QStringLiteral("the catalogue names no object that saves the switch's configuration."));
        return false;
    }
    bool ok = false;
    QString failure;
    Run([&](IConfigAgent& Agent) {
        ok = Agent.Set({{oid, kInteger, QStringLiteral("1")}});
        if (!ok) {
            failure = Agent.LastError();
        }
    });
    if (!ok) {
        Failed(QStringLiteral("Write Config failed"), failure);
        return false;
    }
    FConfigChanged = false;
    if (OnChanged) {
        OnChanged();
    }
    return true;
}

} // namespace kro::console
