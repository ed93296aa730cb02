/*
 * Lets the user change a switch's settings from a configuration tree and keeps the tree in step
 * with what was written. EditItem checks that an edit is possible, Dispatch picks the editor, the
 * editor asks through a hook, and Run passes a job to the runner and handles its end. Jobs work on
 * copied values and a shared result; the tree and the reader are touched in the follow-up.
 * FGeneration ties a follow-up to the device it was started for, and once SetDevice has been
 * called only the outcome of a write is still reported. FConfigChanged records that something
 * written is not yet saved.
 */
#include "console/snmpconfig/U_ConfigEdit.h"

#include "common/ui/CU_MsgDlg.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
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

// The first two are the ASN.1 tag numbers of INTEGER and OCTET STRING. kNoType marks a type that
// is not known; passed to AddListEntry or RemoveItemValue it makes them look the type up in the
// node.
constexpr int kInteger = 2;
constexpr int kOctets = 4;
constexpr int kNoType = 5;

// These text sets need static storage: TellAway keeps a reference to them in a callback that runs
// long after its caller has returned.
constexpr TWriteTexts kChangeTexts{"The change was written", "The change was not written",
                                   "Whether the change was written is not known"};
constexpr TWriteTexts kAddTexts{"The entry was added", "The entry was not added",
                                "Whether the entry was added is not known"};
constexpr TWriteTexts kRemoveTexts{"The value was removed", "The value was not removed",
                                   "Whether the value was removed is not known"};
constexpr TWriteTexts kSaveTexts{"The configuration was saved on the switch", "Write Config failed",
                                 "Whether the configuration was saved is not known"};

bool PXGroup(const TKRODevice* Device) {
    return Device != nullptr && Device->IsPXModel();
}

// The labels of a choice list "1=10M,2=100M": each choice without its value and "=".
QStringList ChoiceLabels(const QString& Discript) {
    QStringList labels;
    for (const QString& choice : Discript.split(QLatin1Char(','))) {
        // Cutting two characters relies on values of one character: "2=100M" gives "100M". The
        // position in the list, not the value cut off, is what EditPortSpeed and EditMode later
        // turn into the number they send.
        labels << choice.mid(2);
    }
    return labels;
}

} // namespace

// Fills only the hooks that are still empty, so hooks set beforehand stay and a second call
// changes nothing. The dialogs keep Owner as a plain pointer, which must therefore outlive the
// hooks.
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
            // The options are looked up at each call, so a title changed later is picked up;
            // without options the title is "MDS".
            const TAppOptions* options = AppOptions();
            return options != nullptr ? options->GetMDSTitle() : QStringLiteral("MDS");
        };
    }
}

TConfigEditor::TConfigEditor(TConfigTree& Tree, TConfigReader& Reader, TConfigEditHooks Hooks, TConfigJobRunner Runner)
    : FTree(Tree), FReader(Reader), FHooks(std::move(Hooks)), FRunner(std::move(Runner)) {
    // A null owner gives the default dialogs no parent. A caller that wants one has to complete
    // the hooks itself before passing them in.
    FHooks.CompleteDefaults(nullptr);
}

// Call it directly on the result of Set, before any other request, because the error text and the
// no-answer state are read from the agent and belong to its latest request.
bool TConfigEditor::TSetReadBack::Took(const IConfigAgent& Agent, bool Ok) {
    Set = Ok;
    if (!Ok) {
        Failure = Agent.LastError();
        NoAnswer = Agent.NoAnswer();
    }
    return Ok;
}

// Writes, waits, reads ReadOid back and hands both results to Then. Then also runs after a failed
// write, so it has to check Set before it uses Values, and Read before it relies on them.
void TConfigEditor::SetThenRead(const TConfigNode* Node, const std::vector<TConfigVarbind>& Varbinds,
                                const QString& ReadOid, std::function<void(const TSetReadBack&)> Then) {
    // The job fills this object and the follow-up reads it; shared ownership keeps it alive
    // whichever of the callbacks is dropped first.
    auto back = std::make_shared<TSetReadBack>();
    Run(
        [back, Varbinds, ReadOid](IConfigAgent& Agent) {
            // After a failed write nothing is read, so Read keeps its initial state and Values
            // stays empty.
            if (!back->Took(Agent, Agent.Set(Varbinds))) {
                return;
            }
            // The agent takes a moment before it answers with the new value.
            Agent.Wait(10);
            back->Read = Agent.Get({ReadOid}, back->Values);
        },
        [this, Node, back, then = std::move(Then)] {
            // The outcome is reported before Then, which may go on to start another job through
            // the caller's Done.
            Tell(*back, kChangeTexts, Node);
            then(*back);
        },
        TellAway(back, kChangeTexts, Node));
}

// Reports for the device still shown. A null Node means there is no object to read again, and the
// text then promises no second reading.
void TConfigEditor::Tell(const TSetReadBack& Back, const TWriteTexts& Texts, const TConfigNode* Node) {
    Report(Back, Texts, Node != nullptr ? Node->OID_R : QString(), nullptr);
}

// Turns a result into one of three outcomes: written, unknown when the switch gave no answer, and
// refused when it answered with an error. Away is null while the edited device is still shown;
// otherwise the report carries that device's name and id.
void TConfigEditor::Report(const TSetReadBack& Back, const TWriteTexts& Texts, const QString& ReadOid,
                           const TEditedDevice* Away) {
    if (!OnOutcome) {
        return;
    }
    TWriteReport report;
    if (Away != nullptr) {
        report.Device = Away->Name;
        report.DeviceId = Away->Id;
    }
    if (Back.Set) {
        report.Text = QStringLiteral(" %1.").arg(QLatin1String(Texts.Done));
    } else if (Back.NoAnswer) {
        // A set that got no answer may have reached the switch all the same, whatever the server knows of its
        // link: only reading it shows what it holds.
        report.Outcome = TWriteReport::Unknown;
        report.RecheckOid = ReadOid;
        report.Text = QStringLiteral(" %1: %2").arg(QLatin1String(Texts.Unknown), Back.Failure);
        // For a device no longer shown the text points to its next showing; the Refresh hint would
        // concern the wrong device.
        if (Away != nullptr) {
            report.Text += QStringLiteral(" Its values are read when it is shown again.");
        } else if (!report.RecheckOid.isEmpty()) {
            report.Text += QStringLiteral(" It is read again once the switch answers, or on Refresh.");
        }
    } else {
        report.Outcome = TWriteReport::Refused;
        // With a cause the text reads " Write Config failed: cause", without one " Write Config
        // failed.".
        report.Text = QLatin1Char(' ') + QLatin1String(Texts.NotDone) +
                      (Back.Failure.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + Back.Failure);
    }
    if (Away != nullptr) {
        // The text built so far begins with a space, so only the colon is added: " Name: The
        // change was written."
        report.Text = QLatin1Char(' ') + Away->Name + QLatin1Char(':') + report.Text;
    }
    OnOutcome(report);
}

std::function<void(const TConfigEditor::TEditedDevice&)>
TConfigEditor::TellAway(std::shared_ptr<const TSetReadBack> Back, const TWriteTexts& Texts, const TConfigNode* Node) {
    // The object identifier is copied now because the node may be gone when the callback runs.
    // Texts is held by reference and must be one of the constants above.
    return [this, back = std::move(Back), &Texts, oid = Node != nullptr ? Node->OID_R : QString()](
               const TEditedDevice& Device) { Report(*back, Texts, oid, &Device); };
}

// Reports a failure found before any job was started, so no object is named for reading again.
void TConfigEditor::Failed(const QString& What, const QString& Cause) {
    if (OnOutcome) {
        OnOutcome({TWriteReport::Refused,
                   QLatin1Char(' ') + What + (Cause.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + Cause),
                   QString(), QString(), 0});
    }
}

// Every job of this editor goes through here. Work gets the agent; Then runs only if SetDevice was
// not called in the meantime; Away runs instead if it was. A caller that gives no Away is dropped
// silently in that case, and with it any Done that its Then would have called.
void TConfigEditor::Run(TConfigJob Work, std::function<void()> Then, std::function<void(const TEditedDevice&)> Away) {
    // Passing Away is what marks a job as a write. The plain reads of ReadAll and of the refresh
    // in Dispatch leave it out and do not announce one.
    if (Away && OnWriteBegins) {
        OnWriteBegins();
    }
    // A device shown meanwhile has a tree of its own: nothing of the old edit reaches it but its outcome.
    const int generation = FGeneration;
    // Name and id are copied because FDevice may point to another device, or to none, when the job
    // ends.
    const TEditedDevice device =
        FDevice != nullptr
            ? TEditedDevice{QStringLiteral("%1 (%2)").arg(FDevice->Manage_Name, FDevice->IP()), FDevice->DEVICE_ID}
            : TEditedDevice{};
    FRunner(FReader.ApplyAgentSettings(FDevice, AgentPort), std::move(Work),
            [this, generation, device, then = std::move(Then), away = std::move(Away)] {
                // This test must come before Then, whose captured node pointers belong to the tree
                // of the device the job was started for.
                if (generation == FGeneration) {
                    if (then) {
                        then();
                    }
                } else if (away && !device.Name.isEmpty()) {
                    away(device);
                }
            });
}

// The count goes up even when the same device is set again, so follow-ups still under way are cut
// off then too.
void TConfigEditor::SetDevice(TKRODevice* Device) {
    FDevice = Device;
    ++FGeneration;
}

// Done may be empty; ending an edit through here spares each editor the check.
void TConfigEditor::Finish(const TEditDone& Done, bool Written) {
    if (Done) {
        Done(Written);
    }
}

// Reads the objects of a list separated by "/", one request each, so that a failing one does not
// cost the others: with "A/B/C" and B failing, the values of A and C come back and Any is true. An
// empty text sends nothing and leaves Any false.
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

// A null node and a node without a value both give an empty text, so a caller that must tell them
// apart has to look at Value itself.
QString TConfigEditor::ValueOf(const TConfigNode* Node) const {
    return Node != nullptr ? Node->Value.value_or(QString()) : QString();
}

QString TConfigEditor::ItemValue(const QString& Name) const {
    return ValueOf(FTree.FindNode(Name, col_Name));
}

// Gives the first child of the same parent with that exact name, which can be Node itself; a node
// without a parent has no siblings here.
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

// Walks the parent's children and remembers the one before, so the first child gives null, as does
// a node without a parent.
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
    // The walk stops at the node that has no parent, whose name is left out: C below B below the
    // top node A gives "B / C".
    for (const TConfigNode* n = Node; n != nullptr && n->Up != nullptr; n = n->Up) {
        names.prepend(n->Name);
    }
    return names.join(QStringLiteral(" / "));
}

// Raises the flag for unsaved changes. A failed edit returns early and does not clear it, since
// earlier changes may still be waiting for Write Config.
void TConfigEditor::MarkChanged(bool Ok) {
    if (!Ok) {
        return;
    }
    FConfigChanged = true;
    if (OnChanged) {
        OnChanged();
    }
}

void TConfigEditor::ReadAll(bool ReadMib, std::function<void()> Then) {
    // The follow-up holds this object, so it lasts from before the reading until the values are
    // applied.
    auto pause = std::make_shared<TPortMonitorPause>();
    FReader.ClearValues();
    // The input is put together here, before the job starts, so that the job needs only the agent
    // and this object and not the reader.
    auto input = std::make_shared<const TReadInput>(FReader.MakeReadInput(FDevice, AgentPort, ReadMib));
    auto outcome = std::make_shared<TReadOutcome>();
    Run([input, outcome](IConfigAgent& Agent) { *outcome = CollectValues(Agent, *input); },
        [this, input, outcome, pause, then = std::move(Then)]() mutable {
            FReader.ApplyOutcome(*outcome, *input);
            // Released before Then, so that whatever Then starts no longer runs under this
            // reading's pause.
            pause.reset();
            if (then) {
                then();
            }
        });
}

// ---- Dispatch

void TConfigEditor::EditItem(TConfigNode* Node, TEditDone Done) {
    if (Node == nullptr) {
        return Finish(Done, false);
    }
    // Entries below the backup node are only viewed. This comes before the device check, so they
    // open without a device or a ready agent too.
    if (FTree.FBackupNode() != nullptr && Node->Up == FTree.FBackupNode()) {
        if (ViewBackup) {
            ViewBackup(Node);
        }
        return Finish(Done, false);
    }
    // The editors behind Dispatch use FDevice without a check of their own, EditPortSpeed and
    // EditMaxMac for example, so this test has to stay ahead of them.
    if (FDevice == nullptr || FDevice->AgentState() != 1) {
        return Finish(Done, false);
    }
    if (!Node->Value) {
        // Only list entries are made anew by a pass, and they are never without a value.
        ReadAll(false, [this, Node, done = std::move(Done)]() mutable { Dispatch(Node, std::move(done)); });
        return;
    }
    Dispatch(Node, std::move(Done));
}

void TConfigEditor::Dispatch(TConfigNode* Node, TEditDone Done) {
    // Names are compared in lower case and without line breaks; the port list, toggle and banner
    // branches below rely on this form.
    QString name = Node->IndexName.toLower();
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    const QString& display = Node->Name;
    const QString parentDisplay = Node->Up != nullptr ? Node->Up->Name : QString();

    // A written value enables Write Config and reads the item's refresh objects.
    TEditDone finish = [this, Node, done = std::move(Done)](bool Written) {
        // The write has already happened, so the change is marked at once and does not wait for
        // the refresh, whose follow-up is dropped if the device changes.
        MarkChanged(Written);
        if (!Written || Node->OID_Refresh.isEmpty()) {
            return Finish(done, Written);
        }
        auto values = std::make_shared<TConfigValues>();
        const QString refresh = Node->OID_Refresh;
        Run([values, refresh](IConfigAgent& Agent) { *values = Collect(Agent, refresh); },
            [this, values, done] {
                FReader.ApplyValues(*values);
                Finish(done, true);
            });
    };
    // A case that starts an editor returns and hands finish over, and that editor then has to end
    // it. A case left by break was cancelled or has nothing to edit, and the call after the switch
    // ends it as not written.
    switch (ConfigEditOf(*Node)) {
    case TConfigEdit::None:
        break;
    case TConfigEdit::SystemDescription:
        if (const auto text = FHooks.StrNode(QStringLiteral("Change System Description"), ValueOf(Node),
                                             QStringLiteral("System Description"))) {
            return SetItemValue(Node, *text, QStringLiteral("Do you want to System Description change ?"),
                                std::move(finish));
        }
        break;
    case TConfigEdit::NameText:
        if (auto text = FHooks.StrNode(QStringLiteral("Change ") + display, ValueOf(Node), display)) {
            // Blanks are taken out before the question is asked: "Core 1" is written as "Core1".
            text->remove(QLatin1Char(' '));
            return SetItemValue(Node, *text, QStringLiteral("Do you want to ") + display + QStringLiteral(" change ?"),
                                std::move(finish));
        }
        break;
    case TConfigEdit::Clock:
        if (const auto text = FHooks.TimeSync()) {
            return SetTextAndRead(Node, *text, std::move(finish));
        }
        break;
    case TConfigEdit::TimeZone:
        if (const auto text = FHooks.TimeZone(QStringLiteral("Set Time Zone."), QStringLiteral("Time Zone"),
                                              Node->Discript, ValueOf(Node))) {
            return SetItemValue(Node, *text, QStringLiteral("Do you want to change the time zone?"), std::move(finish));
        }
        break;
    case TConfigEdit::IpmServer:
        if (const auto text =
                FHooks.StrNode(QStringLiteral("Change IPM Server IP"), ValueOf(Node), QStringLiteral("IP Address"))) {
            return SetItemValue(Node, *text, QStringLiteral("Do you want to ipm Server ip change?"), std::move(finish));
        }
        break;
    case TConfigEdit::Banner: {
        static const QStringList banners{QStringLiteral("motd"), QStringLiteral("begin"), QStringLiteral("login fail")};
        // The position in the list gives the number sent when a banner is removed: "motd" is 1,
        // "begin" 2 and "login fail" 3.
        const qsizetype n = banners.indexOf(name);
        if (const auto text = FHooks.MemoNode(QStringLiteral("Input ") + parentDisplay, ValueOf(Node), display)) {
            const QString what = parentDisplay + QLatin1Char('(') + display + QLatin1Char(')');
            // An emptied text means removal, which goes through another object and another
            // question than a change.
            if (!text->isEmpty()) {
                return SetItemValue(Node, *text, QStringLiteral("Do you want to ") + what + QStringLiteral(" change ?"),
                                    std::move(finish));
            }
            // A removed banner is no change to save: the edit itself writes nothing.
            return RemoveItemValue(Node, QString::number(n + 1), false, kNoType,
                                   QStringLiteral("Do you want to remove the ") + what + QLatin1Char('?'),
                                   [finish](bool) { finish(false); });
        }
        break;
    }
    case TConfigEdit::PortSpeed:
        return EditPortSpeed(Node, std::move(finish));
    case TConfigEdit::MaxMac:
        return EditMaxMac(Node, std::move(finish));
    case TConfigEdit::ServicePort:
        // The numbers are passed as maximum, minimum and default, in that order: 0 to 65535 with
        // 8085 as the default.
        return EditIntSetting(Node, QStringLiteral("Service Port"), 65535, 0, 8085, std::move(finish));
    case TConfigEdit::Threshold:
        return EditIntSetting(Node, QStringLiteral("Threshold"), 1000, 1, 1, std::move(finish));
    case TConfigEdit::Mode:
        return EditMode(Node, std::move(finish));
    case TConfigEdit::PortList:
        return EditPortListItem(Node, name, std::move(finish));
    case TConfigEdit::Toggle:
        return SetToggle(Node, name, std::move(finish));
    case TConfigEdit::Text:
        return EditText(Node, std::move(finish));
    case TConfigEdit::Number:
        return EditNumber(Node, std::move(finish));
    case TConfigEdit::Switch:
        return EditSwitch(Node, std::move(finish));
    case TConfigEdit::Choice:
        return EditChoice(Node, std::move(finish));
    }
    finish(false);
}

// Name must be the lower-case form made by Dispatch; the node's own IndexName may not match. A
// name that fits no branch ends the edit unwritten.
void TConfigEditor::EditPortListItem(TConfigNode* Node, const QString& Name, TEditDone Done) {
    if (Name == QLatin1String("uplink port")) {
        return EditUplinkPorts(Node, std::move(Done));
    }
    if (Name == QLatin1String("enable port")) {
        return EditEnablePorts(Node, std::move(Done));
    }
    if (Name == QLatin1String("detect port") || Name == QLatin1String("drop port") ||
        Name == QLatin1String("arpdetectport") || Name == QLatin1String("arpdropport")) {
        return EditDetectDropPorts(Node, std::move(Done));
    }
    if (Name == QLatin1String("arp spoofing") || Name == QLatin1String("arpport")) {
        // The same item has two editors, chosen by the reader's FNewMib and not by the node.
        return FReader.FNewMib ? EditArpPorts(Node, std::move(Done)) : EditPortList(Node, std::move(Done));
    }
    static const QStringList lists{QStringLiteral("ports"), QStringLiteral("self loop"),
                                   QStringLiteral("netbios filter"), QStringLiteral("dhcp filter"),
                                   QStringLiteral("ipm port")};
    if (lists.contains(Name)) {
        return EditPortList(Node, std::move(Done));
    }
    Finish(Done, false);
}

// ---- The generic sets

void TConfigEditor::SetItemValue(TConfigNode* Node, QString Value, const QString& Question, TEditDone Done) {
    // The type is checked before the question, so the user is not asked to confirm a write that
    // cannot be sent.
    int type = DataTypeToValueType(Node->DataType);
    if (type == kNoType) {
        FHooks.Beep();
        return Finish(Done, false);
    }
    if (!FHooks.AskYesNo(QStringLiteral("Confirmation"), Question)) {
        return Finish(Done, false);
    }
    QString oid = Node->OID_W;
    // This test uses the node's IndexName as it stands, with "IP" in capitals, not the lower-case
    // name of Dispatch.
    if (Value.isEmpty() && Node->IndexName == QLatin1String("IP")) {
        // An emptied server address removes the server.
        oid = Node->OID_D;
        Value = QStringLiteral("1");
        type = kInteger;
    }
    SetThenRead(Node, {{oid, type, Value}}, Node->OID_R,
                [this, Node, done = std::move(Done)](const TSetReadBack& Back) {
                    // The tree shows what the switch answered, not what was typed. If only the
                    // reading fails, the old value stays in the tree but the edit still counts as
                    // written.
                    if (Back.Set && Back.Read && !Back.Values.empty()) {
                        FTree.SetValue(Node, Back.Values.front().Value);
                    }
                    Finish(done, Back.Set);
                });
}

// Writes a text without asking for confirmation and reads OID_Refresh instead of OID_R. Unlike the
// other editors here it reports success only when the reading worked as well.
void TConfigEditor::SetTextAndRead(TConfigNode* Node, const QString& Text, TEditDone Done) {
    const QString refresh = Node->OID_Refresh;
    SetThenRead(Node, {{Node->OID_W, kOctets, Text}}, refresh,
                [this, Node, refresh, done = std::move(Done)](const TSetReadBack& Back) {
                    if (Back.Set && Back.Read) {
                        for (const TConfigValue& v : Back.Values) {
                            // Only a value whose identifier equals the one asked for is shown; an
                            // answer for another object leaves the node as it was.
                            if (v.Oid == refresh) {
                                FTree.SetValue(Node, v.Value);
                                break;
                            }
                        }
                    }
                    Finish(done, Back.Set && Back.Read);
                });
}

void TConfigEditor::SetAndShowNumber(TConfigNode* Node, const std::vector<TConfigVarbind>& Varbinds, int Number,
                                     TEditDone Done) {
    SetThenRead(Node, Varbinds, Node->OID_W, [this, Node, Number, done = std::move(Done)](const TSetReadBack& Back) {
        // The reading only has to bring a value; the tree then gets the number entered, with -1
        // shown as "unlimited". EditMaxMac turns that word back into -1 on the next edit.
        if (Back.Set && Back.Read && !Back.Values.empty()) {
            FTree.SetValue(Node, Number == -1 ? QStringLiteral("unlimited") : QString::number(Number));
        }
        Finish(done, Back.Set);
    });
}

// Maximum comes before Minimum in the parameters. A shown value that is no number starts the
// dialog at 0, because toInt gives 0 for it.
void TConfigEditor::EditIntSetting(TConfigNode* Node, const QString& Label, int Maximum, int Minimum, int Default,
                                   TEditDone Done) {
    const int current = ValueOf(Node).toInt();
    const std::optional<int> n = FHooks.IntNode(QStringLiteral("  Set ") + Label, Label, QStringLiteral("Default"),
                                                Default, Minimum, Maximum, current, true);
    // No result, -2 and anything below Minimum end the edit without a write. For Threshold, with a
    // minimum of 1, a returned 0 is not sent.
    if (!n || *n == -2 || *n < Minimum) {
        return Finish(Done, false);
    }
    SetAndShowNumber(Node, {{Node->OID_W, kInteger, QString::number(*n)}}, *n, std::move(Done));
}

// The limit is set on a node whose parent names it, so the captions and the choice of maximum use
// the parent's IndexName.
void TConfigEditor::EditMaxMac(TConfigNode* Node, TEditDone Done) {
    const QString name = Node->Up != nullptr ? Node->Up->IndexName : QString();
    const bool px = PXGroup(FDevice);
    // The maximum is 8192 unless the parent is "MAX MAC" on a device with GeXe ports; there it is
    // 255 for a PX model and 32768 for others.
    int maximum = 8192;
    if (name.toUpper() == QLatin1String("MAX MAC") && FDevice->HasGeXePorts()) {
        maximum = px ? 255 : 32768;
    }
    const QString shown = ValueOf(Node);
    const int current = shown == QLatin1String("unlimited") ? -1 : shown.toInt();
    // For a PX model the last argument hides the check box, so "Unlimited" is offered only on the
    // others.
    const std::optional<int> n =
        FHooks.IntNode(QStringLiteral("  Set ") + name, name, px ? QStringLiteral("255") : QStringLiteral("Unlimited"),
                       -1, -1, maximum, current, !px);
    if (!n || *n == -2) {
        return Finish(Done, false);
    }
    const QString oid = Node->OID_W;
    std::vector<TConfigVarbind> binds;
    // Outside PX the same object is bound twice in one set, -1 first and the new number after it,
    // so the order of the two matters. Changing 50 to 100 sends -1 and then 100.
    if (!px && shown != QLatin1String("-1")) {
        binds.push_back({oid, kInteger, QStringLiteral("-1")});
    }
    binds.push_back({oid, kInteger, *n == -1 ? QStringLiteral("255") : QString::number(*n)});
    SetAndShowNumber(Node, binds, *n, std::move(Done));
}

// Offers only the speeds that fit the kind of port, then sends the position of the chosen one.
void TConfigEditor::EditPortSpeed(TConfigNode* Node, TEditDone Done) {
    QStringList labels = ChoiceLabels(Node->Discript);
    const int port = Node->IndexName.toInt() - FDevice->GetIfIndexBase();
    const TConsoleModelRecord& r = FDevice->ModelRecord();
    // A range that starts at 0 is treated as absent. With FeRange 1 to 24, port 5 keeps the first
    // three labels; a port in GeRange keeps four, and a port in neither keeps the whole list.
    if (r.FeRange[0] != 0 && port >= r.FeRange[0] && port <= r.FeRange[1]) {
        labels = labels.mid(0, 3);
    } else if (r.GeRange[0] != 0 && port >= r.GeRange[0] && port <= r.GeRange[1]) {
        labels = labels.mid(0, 4);
    }
    const QString parent = Node->Up != nullptr ? Node->Up->IndexName : QString();
    const std::optional<QString> chosen =
        FHooks.TimeZone(QStringLiteral("  Set ") + parent, parent, labels.join(QLatin1Char(',')), ValueOf(Node));
    if (!chosen) {
        return Finish(Done, false);
    }
    // The number sent counts from 0, so the first label is 0. EditMode counts from 1; the two must
    // not be merged without keeping that difference.
    const qsizetype index = labels.indexOf(*chosen);
    const QString oid = Node->OID_W;
    SetThenRead(Node, {{oid, kInteger, QString::number(index)}}, oid,
                [this, Node, labels, done = std::move(Done)](const TSetReadBack& Back) {
                    if (Back.Set && Back.Read && !Back.Values.empty()) {
                        bool number = false;
                        const int got = Back.Values.front().Value.toInt(&number);
                        // The number read is checked against the list before it is used as an
                        // index. A number out of range, or one that gives the label already shown,
                        // beeps and leaves the tree alone; the edit still counts as written.
                        if (number && got >= 0 && got < labels.size() && labels[got] != ValueOf(Node)) {
                            FTree.SetValue(Node, labels[got]);
                        } else {
                            FHooks.Beep();
                        }
                    }
                    Finish(done, Back.Set);
                });
}

void TConfigEditor::EditMode(TConfigNode* Node, TEditDone Done) {
    const QStringList labels = ChoiceLabels(Node->Discript);
    const QString name = Node->IndexName;
    const std::optional<QString> chosen =
        FHooks.TimeZone(QStringLiteral("  Set ") + name, name, labels.join(QLatin1Char(',')), ValueOf(Node));
    if (!chosen) {
        return Finish(Done, false);
    }
    const qsizetype index = labels.indexOf(*chosen);
    const QString oid = Node->OID_W;
    // The first label is sent as 1, the second as 2. The reading only confirms that the object
    // answers, and the chosen label is shown.
    SetThenRead(Node, {{oid, kInteger, QString::number(index + 1)}}, oid,
                [this, Node, label = *chosen, done = std::move(Done)](const TSetReadBack& Back) {
                    if (Back.Set && Back.Read && !Back.Values.empty()) {
                        FTree.SetValue(Node, label);
                    }
                    Finish(done, Back.Set);
                });
}

void TConfigEditor::SetToggle(TConfigNode* Node, const QString& Name, TEditDone Done) {
    // Only the exact text "Enable" counts as on; any other text, an empty one included, leads to
    // the offer to enable.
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
        return Finish(Done, false);
    }
    const QString oid = Node->OID_R;
    SetThenRead(Node, {{oid, kInteger, enabled ? QStringLiteral("0") : QStringLiteral("1")}}, oid,
                [this, done = std::move(Done)](const TSetReadBack& Back) {
                    if (Back.Set && Back.Read) {
                        // The number read back goes through the reader and is not set on the node
                        // here.
                        FReader.ApplyValues(Back.Values);
                    }
                    Finish(done, Back.Set);
                });
}

// ---- Lists

QString TConfigEditor::TimeServerList(int IndexNo) {
    // Two ranges lead to each list: 11235 and 1123005 both give "NTP", 11245 and 1124005 both give
    // "SNTP". The empty result for any other number is what tells the Add and Remove buttons to do
    // nothing.
    if ((IndexNo >= 11230 && IndexNo <= 11239) || (IndexNo >= 1123000 && IndexNo <= 1123900)) {
        return QStringLiteral("NTP");
    }
    if ((IndexNo >= 11240 && IndexNo <= 11249) || (IndexNo >= 1124000 && IndexNo <= 1124900)) {
        return QStringLiteral("SNTP");
    }
    return {};
}

// Then is called whether or not an address is entered, so the caller can restore its buttons
// there. It is missed only when the device changes while the job runs.
void TConfigEditor::BTN_AddClick(TConfigNode* Focused, std::function<void()> Then) {
    const QString list = Focused != nullptr ? TimeServerList(Focused->Index) : QString();
    const std::optional<QString> address =
        list.isEmpty() ? std::nullopt
                       : FHooks.StrNode(QStringLiteral("Add ") + list + QStringLiteral(" Server "), QString(),
                                        QStringLiteral("Address"));
    if (!address) {
        if (Then) {
            Then();
        }
        return;
    }
    // The type is given, so the node's DataType is not looked up, and the empty question skips the
    // confirmation.
    AddListEntry(Focused, *address, kOctets, QString(), [this, then = std::move(Then)](bool Written) {
        MarkChanged(Written);
        if (then) {
            then();
        }
    });
}

void TConfigEditor::BTN_RemoveClick(TConfigNode* Focused, std::function<void()> Then) {
    const QString list = Focused != nullptr ? TimeServerList(Focused->Index) : QString();
    // Removal needs a list entry and a device whose agent is ready; otherwise only Then runs.
    if (list.isEmpty() || FDevice == nullptr || FDevice->AgentState() != 1) {
        if (Then) {
            Then();
        }
        return;
    }
    const QString value = ValueOf(Focused);
    // Removing a server leaves Write Config as it was.
    RemoveItemValue(Focused, value, true, kOctets,
                    QStringLiteral(" Remove ") + list + QStringLiteral(" Server ? (") + value + QLatin1Char(')'),
                    [then = std::move(Then)](bool) {
                        if (then) {
                            then();
                        }
                    });
}

// Adds Value through OID_W and then updates the tree in one of two ways: a time server list is
// read again as a whole, any other list gets one new node. An empty Question means no
// confirmation, whereas RemoveItemValue refuses to run without one.
void TConfigEditor::AddListEntry(TConfigNode* Node, const QString& Value, int ValueType, const QString& Question,
                                 TEditDone Done) {
    if (ValueType == kNoType) {
        ValueType = DataTypeToValueType(Node->DataType);
        if (ValueType == kNoType) {
            FHooks.Beep();
            return Finish(Done, false);
        }
    }
    if (!Question.isEmpty() && !FHooks.AskYesNo(QStringLiteral("Confirmation"), Question)) {
        return Finish(Done, false);
    }
    const bool timeList = Node->DataType == QLatin1String("LIST") &&
                          (Node->Name == QLatin1String("NTP") || Node->Name == QLatin1String("SNTP"));
    // Model codes 88 to 99 get a further wait of 1000 before a time server list is walked, on top
    // of the 10 that others get.
    const bool slow = FDevice != nullptr && FDevice->ModelCode() >= 88 && FDevice->ModelCode() <= 99;
    const QString writeOid = Node->OID_W;
    const QString readOid = Node->OID_R;
    const QString refresh = Node->OID_Refresh; // an entry copies its list's
    auto added = std::make_shared<TSetReadBack>();
    Run(
        [added, timeList, slow, writeOid, readOid, refresh, Value, ValueType](IConfigAgent& Agent) {
            if (!added->Took(Agent, Agent.Set({{writeOid, ValueType, Value}}))) {
                return;
            }
            Agent.Wait(10);
            if (timeList) {
                if (slow) {
                    Agent.Wait(1000);
                }
                // A time server list is walked because its entries are rebuilt from the answer;
                // the other lists read just their refresh objects.
                added->Read = Agent.Walk(readOid, added->Values);
            } else {
                Agent.Wait(200);
                added->Values = Collect(Agent, refresh);
            }
        },
        [this, Node, Value, timeList, added, done = std::move(Done)] {
            Tell(*added, kAddTexts, Node);
            if (!added->Set) {
                return Finish(done, false);
            }
            if (timeList) {
                // The old entries go first, or the fresh ones would stand beside them. When the
                // walk fails the list stays empty until the next reading, and the edit still
                // counts as written.
                FTree.DeleteChildren(Node);
                if (added->Read) {
                    FReader.FillListEntries(Node->Name, added->Values);
                }
                return Finish(done, true);
            }
            // The new node is added before the values are applied, so it is already in the tree
            // when the reader goes to work.
            AddEntryNode(Node, Value);
            FReader.ApplyValues(added->Values);
            Finish(done, true);
        },
        TellAway(added, kAddTexts, Node));
}

void TConfigEditor::AddEntryNode(TConfigNode* Node, const QString& Value) {
    // An "LSTR" node is itself an entry, so the new one is placed beside it under the same list;
    // any other node is taken as the list.
    TConfigNode* parent = Node->DataType == QLatin1String("LSTR") && Node->Up != nullptr ? Node->Up : Node;
    // The new name is the highest number in use plus one, not the count of children, so gaps cause
    // no duplicates: 1, 2 and 5 lead to 6, and an empty list starts at 1.
    int highest = 0;
    for (const auto& child : parent->Children) {
        bool number = false;
        int n = child->IndexName.toInt(&number);
        // IndexName is tried first and Name second; a child with a number in neither is passed
        // over.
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
    // The entry carries its list's identifiers, so it can later be edited, removed or used as the
    // starting point for another addition without going back to the list.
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
    // The tree takes ownership here, and child is empty afterwards.
    FTree.AddChild(parent, std::move(child));
}

// Sends Value to OID_D after confirmation. DeleteNode true is for list entries, whose node goes as
// well; with false the node stays and takes its new value from the refresh.
void TConfigEditor::RemoveItemValue(TConfigNode* Node, const QString& Value, bool DeleteNode, int ValueType,
                                    const QString& Question, TEditDone Done) {
    if (Question.isEmpty() || !FHooks.AskYesNo(QStringLiteral("Confirmation"), Question)) {
        return Finish(Done, false);
    }
    if (ValueType == kNoType) {
        // The type comes from RemoveType, not DataType, because the object that removes a value
        // may expect another type than the value itself has.
        ValueType = DataTypeToValueType(Node->RemoveType);
        if (ValueType == kNoType) {
            FHooks.Beep();
            return Finish(Done, false);
        }
    }
    const QString removeOid = Node->OID_D;
    const QString refresh = Node->OID_Refresh;
    auto back = std::make_shared<TSetReadBack>();
    Run(
        [back, removeOid, refresh, Value, ValueType, DeleteNode](IConfigAgent& Agent) {
            if (!back->Took(Agent, Agent.Set({{removeOid, ValueType, Value}}))) {
                return;
            }
            if (DeleteNode) {
                Agent.Wait(10);
            }
            Agent.Wait(200);
            back->Values = Collect(Agent, refresh);
        },
        [this, Node, DeleteNode, back, done = std::move(Done)] {
            // A removed entry is gone from the tree: what the switch holds shows in its list.
            Tell(*back, kRemoveTexts, DeleteNode ? Node->Up : Node);
            if (!back->Set) {
                return Finish(done, false);
            }
            if (DeleteNode) {
                // The focus moves to the list before the node is deleted, so the view is not left
                // on an entry that no longer exists. Node must not be used after this block.
                if (Focus && Node->Up != nullptr) {
                    Focus(Node->Up);
                }
                FTree.DeleteNode(Node);
            }
            FReader.ApplyValues(back->Values);
            Finish(done, true);
        },
        TellAway(back, kRemoveTexts, DeleteNode ? Node->Up : Node));
}

QString TConfigEditor::WriteConfigOid() const {
    // The item is looked up at each call, so the answer follows the tree as it is now; an empty
    // text means that saving is not offered.
    const TConfigNode* item = FTree.FindNode(QString::fromLatin1(kWriteConfigItem), col_IndexName);
    return item != nullptr ? item->OID_W : QString();
}

// Makes the switch save its configuration by writing 1 to the Write Config object. It asks no
// question.
void TConfigEditor::BTN_FixConfigClick(TEditDone Done) {
    const QString oid = WriteConfigOid();
    if (oid.isEmpty()) {
        Failed(QStringLiteral("Write Config is not offered"),
               QStringLiteral("the catalogue names no object that saves the switch's configuration."));
        return Finish(Done, false);
    }
    auto back = std::make_shared<TSetReadBack>();
    Run(
        [back, oid](IConfigAgent& Agent) {
            back->Took(Agent, Agent.Set({{oid, kInteger, QStringLiteral("1")}}));
        },
        [this, back, done = std::move(Done)] {
            // Saving shows in no object: nothing is read again.
            Tell(*back, kSaveTexts, nullptr);
            if (!back->Set) {
                return Finish(done, false);
            }
            // Cleared only after the switch accepted the save; after a refusal or no answer the
            // changes still count as unsaved. OnChanged comes after it so that a listener sees the
            // new state.
            FConfigChanged = false;
            if (OnChanged) {
                OnChanged();
            }
            Finish(done, true);
        },
        TellAway(back, kSaveTexts, nullptr));
}

} // namespace kro::console
