#pragma once
// Writing configuration items of the shown switch: the choice of an item's edit from its kind and name, the
// generic set with its confirmation and read-back, the integer, choice, toggle and text edits, the time-server
// lists, the port-list settings and the saving of the running configuration ("Write Config").
//
// Dialogs and confirmations run on the GUI thread through the hooks. The requests of one edit, with the pauses
// the switch needs between them, run as one job through the runner (on the page, a job of its observer while the
// page rests its controls); the tree is changed on the GUI thread once the job is back, and the edit ends in its
// completion.

#include "console/snmpconfig/U_ConfigRead.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kro::console {

class TKRODevice;

// What the edits ask of the operator. CompleteDefaults fills the empty ones with the real dialogs and boxes.
struct TConfigEditHooks {
    std::function<bool(const QString& Caption, const QString& Text)> AskYesNo;
    // A stop box with the caption " Error".
    std::function<void(const QString& Text)> StopError;
    std::function<void()> Beep;
    std::function<std::optional<QString>(const QString& Caption, const QString& Current, const QString& Label)> StrNode;
    std::function<std::optional<int>(const QString& Caption, const QString& Label, const QString& CheckCaption,
                                     int Default, int Minimum, int Maximum, int Current, bool CheckShown)>
        IntNode;
    std::function<std::optional<QString>(const QString& Caption, const QString& Current, const QString& Label)>
        MemoNode;
    std::function<std::optional<QString>()> TimeSync;
    std::function<std::optional<QString>(const QString& Caption, const QString& Label, const QString& Choices,
                                         const QString& Current)>
        TimeZone;
    std::function<std::optional<QString>(const TKRODevice& Device, bool NonEmpty, QString& Other, QString& Current,
                                         const QString& Caption)>
        PortRange;
    std::function<std::optional<QString>(const TKRODevice& Device, QString& Uplink, QString& Current,
                                         QString& Operation, const QString& Caption)>
        MDSEnablePort;
    // The feature title of the attack-detection captions.
    std::function<QString()> MDSTitle;

    void CompleteDefaults(QWidget* Owner);
};

// Runs the requests of one edit with the agent pointed at Target (none: every request fails), away from the GUI
// thread on the page, then Then on the GUI thread once they are done (never once the page is gone). Job keeps
// what it needs by value: it may outlive the call.
using TConfigJob = std::function<void(IConfigAgent& Agent)>;
using TConfigJobRunner =
    std::function<void(const std::optional<TObserverTarget>& Target, TConfigJob Job, std::function<void()> Then)>;
// The end of an edit, told on the GUI thread: true when a value was written.
using TEditDone = std::function<void(bool Written)>;

// The status texts of one kind of write: done, refused, and not known.
struct TWriteTexts {
    const char* Done;
    const char* NotDone;
    const char* Unknown;
};

// How the operator's last request to the switch ended, for the page's status line.
struct TWriteReport {
    enum TOutcome {
        Written, // the switch took it
        Refused, // the switch answered with an error, or the request could not be made
        Unknown  // the switch did not answer: it may have taken the request all the same
    };
    TOutcome Outcome = Written;
    QString Text;
    // Unknown: the object that shows what the switch holds, to be read again once it answers (empty: none).
    QString RecheckOid;
    // The switch written to when another one is shown by the time the outcome comes (empty: the shown switch),
    // named for the line and by its identifier.
    QString Device;
    int DeviceId = 0;
};

// The Write Config object of the maker's switches.
inline constexpr const char* kWriteConfigOid = "1.3.6.1.4.1.59046.1.1.13.1.0";
// The catalogue item whose Oid_Add saves the running configuration; a catalogue without it offers no Write Config.
inline constexpr const char* kWriteConfigItem = "Write Config";
// Where the ports of enable-port detection go.
inline constexpr const char* kDetectPortsOid = "1.3.6.1.4.1.59046.1.3.3.5.5.0";

class TConfigEditor {
public:
    TConfigEditor(TConfigTree& Tree, TConfigReader& Reader, TConfigEditHooks Hooks, TConfigJobRunner Runner);

    // The shown device and the agent port of its requests; the ends of edits begun for another device are dropped.
    void SetDevice(TKRODevice* Device);
    TKRODevice* Device() const { return FDevice; }
    int AgentPort = 0; // 0: the programs' default ([SNMP] AgentPort)

    // True after a change was written and not yet saved; OnChanged tells the page to enable Write Config.
    bool FConfigChanged = false;
    std::function<void()> OnChanged;
    // An entry of "Config Backup" is shown read-only by the page.
    std::function<void(TConfigNode* Node)> ViewBackup;
    // The page focuses a node (the parent of a deleted entry).
    std::function<void(TConfigNode* Node)> Focus;
    // The outcome of each request that writes to the device (or that could not be made), for the operator.
    std::function<void(const TWriteReport& Report)> OnOutcome;
    // A write's requests begin: what the line said of an earlier one no longer holds.
    std::function<void()> OnWriteBegins;

    // ---- Items
    // Each edit asks its dialogs now, makes its requests as one job and ends in Done (also when nothing is written).
    void EditItem(TConfigNode* Node, TEditDone Done = {});
    void SetItemValue(TConfigNode* Node, QString Value, const QString& Question, TEditDone Done);
    void RemoveItemValue(TConfigNode* Node, const QString& Value, bool DeleteNode, int ValueType,
                         const QString& Question, TEditDone Done);
    void AddListEntry(TConfigNode* Node, const QString& Value, int ValueType, const QString& Question, TEditDone Done);
    void MarkChanged(bool Ok);
    void SetTextAndRead(TConfigNode* Node, const QString& Text, TEditDone Done);
    void EditIntSetting(TConfigNode* Node, const QString& Label, int Maximum, int Minimum, int Default, TEditDone Done);
    void EditMaxMac(TConfigNode* Node, TEditDone Done);
    void EditPortSpeed(TConfigNode* Node, TEditDone Done);
    void EditMode(TConfigNode* Node, TEditDone Done);
    void SetToggle(TConfigNode* Node, const QString& Name, TEditDone Done);
    // Items of no known name, by kind.
    void EditText(TConfigNode* Node, TEditDone Done);
    void EditNumber(TConfigNode* Node, TEditDone Done);
    void EditSwitch(TConfigNode* Node, TEditDone Done);
    void EditChoice(TConfigNode* Node, TEditDone Done);
    // The Add and Remove buttons on a time-server list or entry; Then runs once they are done.
    void BTN_AddClick(TConfigNode* Focused, std::function<void()> Then = {});
    void BTN_RemoveClick(TConfigNode* Focused, std::function<void()> Then = {});
    // Saves the running configuration; Done tells whether the device took it.
    void BTN_FixConfigClick(TEditDone Done = {});
    // The object that saves the running configuration, as the catalogue names it; empty when it names none.
    QString WriteConfigOid() const;
    // The time-server list ("NTP", "SNTP") of an IndexNo, or empty.
    static QString TimeServerList(int IndexNo);

    // ---- Port lists
    void EditUplinkPorts(TConfigNode* Node, TEditDone Done);
    void EditDetectDropPorts(TConfigNode* Node, TEditDone Done);
    void EditEnablePorts(TConfigNode* Node, TEditDone Done);
    void EditArpPorts(TConfigNode* Node, TEditDone Done);
    void EditPortList(TConfigNode* Node, TEditDone Done);
    void SetPortLists(TConfigNode* Node, const QString& Added, const QString& Removed, TEditDone Done);

    // The read pass of every item, done as one job; Then runs once its values are shown.
    void ReadAll(bool ReadMib, std::function<void()> Then = {});

private:
    void Dispatch(TConfigNode* Node, TEditDone Done);
    void EditPortListItem(TConfigNode* Node, const QString& Name, TEditDone Done);
    // The device an edit was begun for: its name on the status line and its identifier.
    struct TEditedDevice {
        QString Name;
        int Id = 0;
    };
    // Runs Work as one job pointed at the shown device, then Then unless another device was shown meanwhile; then
    // Away instead, given the device the job was for (its tree is gone, the outcome is still told). A job with an
    // Away is a write: OnWriteBegins is told first.
    void Run(TConfigJob Work, std::function<void()> Then, std::function<void(const TEditedDevice& Device)> Away = {});
    static void Finish(const TEditDone& Done, bool Written);
    // A new entry below the list of Node (or beside the entry Node) holding Value.
    void AddEntryNode(TConfigNode* Node, const QString& Value);
    struct TSetReadBack {
        bool Set = false;  // the agent took the set
        bool Read = false; // the read-back answered
        TConfigValues Values;
        QString Failure;       // why the set failed
        bool NoAnswer = false; // the set failed without an answer of the device
        // Keeps the result of a set made through Agent; Ok is returned.
        bool Took(const IConfigAgent& Agent, bool Ok);
    };
    // Tells the operator how the write of Back ended; Node is the item that shows what the device holds.
    void Tell(const TSetReadBack& Back, const TWriteTexts& Texts, const TConfigNode* Node);
    // The same with ReadOid, the object that shows what the device holds (empty: none); Away names the switch
    // written to when it is no longer the shown one.
    void Report(const TSetReadBack& Back, const TWriteTexts& Texts, const QString& ReadOid, const TEditedDevice* Away);
    // Away of a write's Run: tells the outcome of Back for the switch that is no longer shown; Node (none: no
    // object shows it) is read again once that switch is shown.
    std::function<void(const TEditedDevice& Device)> TellAway(std::shared_ptr<const TSetReadBack> Back,
                                                              const TWriteTexts& Texts, const TConfigNode* Node);
    // Tells the operator why a request could not be made.
    void Failed(const QString& What, const QString& Cause);
    // The caption of an item of no known name: a port's item names its port.
    QString ItemCaption(const TConfigNode* Node) const;
    // Confirms a change of an item of no known name (Question, or the change question of its caption), sets
    // Value of Type and shows what the device reads back.
    void SetAndShow(TConfigNode* Node, int Type, const QString& Value, const QString& Question, TEditDone Done);
    // Sets Varbinds to Node's objects and, when the agent took them, reads ReadOid back, in one job; the outcome
    // is told.
    void SetThenRead(const TConfigNode* Node, const std::vector<TConfigVarbind>& Varbinds, const QString& ReadOid,
                     std::function<void(const TSetReadBack&)> Then);
    // Sets Varbinds and shows Number ("unlimited" for -1) once the device answers the read-back of Oid_Add.
    void SetAndShowNumber(TConfigNode* Node, const std::vector<TConfigVarbind>& Varbinds, int Number, TEditDone Done);
    // The values of each "/"-separated OID of Text, read one get each; Any tells whether a get succeeded.
    static TConfigValues Collect(IConfigAgent& Agent, const QString& Text, bool* Any = nullptr);
    QString ValueOf(const TConfigNode* Node) const;
    // The value of the item named Name (display name, first match depth first), empty when none.
    QString ItemValue(const QString& Name) const;
    TConfigNode* Sibling(const TConfigNode* Node, const QString& Name) const;
    TConfigNode* Previous(const TConfigNode* Node) const;
    QString NodePath(const TConfigNode* Node) const;

    TConfigTree& FTree;
    TConfigReader& FReader;
    TConfigEditHooks FHooks;
    TConfigJobRunner FRunner;
    TKRODevice* FDevice = nullptr;
    int FGeneration = 0;
};

} // namespace kro::console
