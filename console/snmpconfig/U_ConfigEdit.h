#pragma once
// Writing configuration items of the shown switch: the choice of an item's edit from its kind and name, the
// generic set with its confirmation and read-back, the integer, choice, toggle and text edits, the time-server
// lists, the port-list settings and the saving of the running configuration ("Write Config").
//
// Dialogs and confirmations run on the GUI thread through the hooks. The requests of one edit, with the pauses
// the switch needs between them, run as one job through the runner (on the page, a job of its observer behind
// the busy cursor); the tree is changed on the GUI thread once the job is back.

#include "console/snmpconfig/U_ConfigRead.h"

#include <QString>

#include <functional>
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

// Runs the requests of one edit with the agent pointed at Target (none: every request fails) and returns once
// they are done.
using TConfigJob = std::function<void(IConfigAgent& Agent)>;
using TConfigJobRunner = std::function<void(const std::optional<TObserverTarget>& Target, const TConfigJob& Job)>;

// The Write Config object of the maker's switches.
inline constexpr const char* kWriteConfigOid = "1.3.6.1.4.1.59046.1.1.13.1.0";
// The catalogue item whose Oid_Add saves the running configuration; a catalogue without it offers no Write Config.
inline constexpr const char* kWriteConfigItem = "Write Config";
// Where the ports of enable-port detection go.
inline constexpr const char* kDetectPortsOid = "1.3.6.1.4.1.59046.1.3.3.5.5.0";

class TConfigEditor {
public:
    TConfigEditor(TConfigTree& Tree, TConfigReader& Reader, TConfigEditHooks Hooks, TConfigJobRunner Runner);

    // The shown device and the agent port of its requests.
    void SetDevice(TKRODevice* Device) { FDevice = Device; }
    TKRODevice* Device() const { return FDevice; }
    int AgentPort = 0; // 0: the programs' default ([SNMP] AgentPort)

    // True after a change was written and not yet saved; OnChanged tells the page to enable Write Config.
    bool FConfigChanged = false;
    std::function<void()> OnChanged;
    // An entry of "Config Backup" is shown read-only by the page.
    std::function<void(TConfigNode* Node)> ViewBackup;
    // The page focuses a node (the parent of a deleted entry).
    std::function<void(TConfigNode* Node)> Focus;
    // A request the device did not take, with its cause, for the operator.
    std::function<void(const QString& Text)> OnFailure;

    // ---- Items
    bool EditItem(TConfigNode* Node);
    bool SetItemValue(TConfigNode* Node, QString Value, const QString& Question);
    bool RemoveItemValue(TConfigNode* Node, const QString& Value, bool DeleteNode, int ValueType,
                         const QString& Question);
    bool AddListEntry(TConfigNode* Node, const QString& Value, int ValueType, const QString& Question);
    void MarkChanged(bool Ok);
    bool SetTextAndRead(TConfigNode* Node, const QString& Text);
    bool EditIntSetting(TConfigNode* Node, const QString& Label, int Maximum, int Minimum, int Default);
    bool EditMaxMac(TConfigNode* Node);
    bool EditPortSpeed(TConfigNode* Node);
    bool EditMode(TConfigNode* Node);
    bool SetToggle(TConfigNode* Node, const QString& Name);
    // Items of no known name, by kind.
    bool EditText(TConfigNode* Node);
    bool EditNumber(TConfigNode* Node);
    bool EditSwitch(TConfigNode* Node);
    bool EditChoice(TConfigNode* Node);
    // The Add and Remove buttons on a time-server list or entry.
    void BTN_AddClick(TConfigNode* Focused);
    void BTN_RemoveClick(TConfigNode* Focused);
    // Saves the running configuration; true when the device took it.
    bool BTN_FixConfigClick();
    // The object that saves the running configuration, as the catalogue names it; empty when it names none.
    QString WriteConfigOid() const;
    // The time-server list ("NTP", "SNTP") of an IndexNo, or empty.
    static QString TimeServerList(int IndexNo);

    // ---- Port lists
    bool EditUplinkPorts(TConfigNode* Node);
    bool EditDetectDropPorts(TConfigNode* Node);
    bool EditEnablePorts(TConfigNode* Node);
    bool EditArpPorts(TConfigNode* Node);
    bool EditPortList(TConfigNode* Node);
    bool SetPortLists(TConfigNode* Node, const QString& Added, const QString& Removed);

    // The read pass of every item, done as one job (the page's Refresh).
    void ReadAll(bool ReadMib);

private:
    bool EditPortListItem(TConfigNode* Node, const QString& Name);
    // Runs Work as one job pointed at the shown device.
    void Run(const TConfigJob& Work);
    struct TSetReadBack {
        bool Set = false;  // the agent took the set
        bool Read = false; // the read-back answered
        TConfigValues Values;
        QString Failure; // why the set failed
    };
    // Tells the operator why a request failed.
    void Failed(const QString& What, const QString& Cause);
    // The caption of an item of no known name: a port's item names its port.
    QString ItemCaption(const TConfigNode* Node) const;
    // Confirms a change of an item of no known name (Question, or the change question of its caption), sets
    // Value of Type and shows what the device reads back.
    bool SetAndShow(TConfigNode* Node, int Type, const QString& Value, const QString& Question = QString());
    // Sets Varbinds and, when the agent took them, reads ReadOid back, in one job.
    TSetReadBack SetThenRead(const std::vector<TConfigVarbind>& Varbinds, const QString& ReadOid);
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
};

} // namespace kro::console
