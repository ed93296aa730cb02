#pragma once
// Reading a switch's configuration values into the configuration tree: the read pass in its fixed order and
// grouping, the walks that rebuild list items, the mapping of raw values to labels and the small refreshes
// after an edit.
//
// The requests go through IConfigAgent, so that a recording fake can stand in for the device. On the page the
// agent is the one of the page's own observer: each request of the pass is a job on the observer's worker and its
// answer is applied to the tree on the GUI thread as it comes (ReadAllValuesAsync); CollectValues makes the whole
// pass in place for an agent of the caller's thread.

#include "console/data/U_NetDeviceObserver.h"
#include "console/snmpconfig/U_ConfigTree.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kro::console {

class TKRODevice;
class IPortAdminStateMonitor;

// One object of an answer: its OID and value text.
struct TConfigValue {
    QString Oid;
    QString Value;
    bool Ticks = false; // a TimeTicks value: hundredths of a second, shown as a time span
};
using TConfigValues = std::vector<TConfigValue>;

// One object of a set request: its OID, SNMP value type (2 integer, 4 octet string) and value text.
struct TConfigVarbind {
    QString Oid;
    int Type = 4;
    QString Value;
};

// The requests a read pass makes of a device.
class IConfigAgent {
public:
    virtual ~IConfigAgent() = default;
    // Points the agent at a device, or at none: every request then fails.
    virtual void PointAt(const std::optional<TObserverTarget>& Target) = 0;
    // One get of Oids; false when the request failed.
    virtual bool Get(const QStringList& Oids, TConfigValues& Results) = 0;
    // A walk of the subtree under Oid: get-bulk (non-repeaters 0, max-repetitions 30), get-next for SNMPv1.
    virtual bool Walk(const QString& Oid, TConfigValues& Results) = 0;
    // The direct query of one value.
    virtual bool QueryValue(const QString& Oid, QString& Value) = 0;
    // One set request carrying Varbinds in order; false when it failed.
    virtual bool Set(const std::vector<TConfigVarbind>& Varbinds) = 0;
    // The pause a device needs between a set and the next request.
    virtual void Wait(int Milliseconds) = 0;
    // Why the last request failed, as the operator is told (empty: it did not, or no cause is known).
    virtual QString LastError() const { return {}; }
    // The last request failed without an answer of the device: it was silent, or it took the request for no
    // user of its own (a wrong SNMPv3 password). A device that answers with an error status did answer.
    virtual bool NoAnswer() const { return false; }
};

// IConfigAgent over the agent of an observer; for use inside a job on the observer's worker.
class TObserverConfigAgent final : public IConfigAgent {
public:
    explicit TObserverConfigAgent(TNetDeviceObserver& Observer) : FObserver(Observer) {}
    void PointAt(const std::optional<TObserverTarget>& Target) override;
    bool Get(const QStringList& Oids, TConfigValues& Results) override;
    bool Walk(const QString& Oid, TConfigValues& Results) override;
    bool QueryValue(const QString& Oid, QString& Value) override;
    bool Set(const std::vector<TConfigVarbind>& Varbinds) override;
    void Wait(int Milliseconds) override;
    QString LastError() const override { return FLastError; }
    bool NoAnswer() const override { return FNoAnswer; }

private:
    // Takes the cause of a failed request from the agent's result list.
    void NoteFailure();
    void NoteSuccess();

    TNetDeviceObserver& FObserver;
    QString FLastError;
    bool FNoAnswer = false;
    bool FPointed = false;
    int FVersion = 2;
    int FTimeout = 20; // seconds of a get-next walk
};

// The MIB version object of the maker's switches.
inline constexpr const char* kMibVersionOid = "1.3.6.1.4.1.59046.1.1.16.1.0";
// A device whose configuration can be read: its SNMP state is Normal or Recover.
bool ConfigReadable(const TKRODevice& Device);
// The newer private MIB from a version text ("... v.1.47"): none when the text holds no "v." followed by exactly
// two numbers.
std::optional<bool> NewMibFromVersionText(const QString& Text);

// What a read pass needs of the page, copied so that the pass can run away from the GUI thread.
struct TReadInput {
    std::optional<TObserverTarget> Target; // none: the device is not connected
    bool Readable = false;                 // a device is shown and its state is Normal or Recover
    bool PXGroup = false;
    int ModelCode = -1;          // of the shown device; -1 none
    bool ReadMibVersion = false; // read the MIB version before the values
    bool NewMib = false;         // the page's value, used when the version is not read or cannot be
    std::vector<std::pair<QString, QString>> Scalars; // FScalarOids: name, OID
    std::vector<std::pair<QString, QString>> Lists;   // FListOids
};

// One request of the pass and its answer.
struct TReadStep {
    enum TKind { Get, Walk };
    TKind Kind = Get;
    QString Name; // the list's name for a walk
    QStringList Oids;
    bool Ok = false;
    TConfigValues Results;
    int Progress = 0; // the progress reached once this step is done (0: unchanged)
};

struct TReadOutcome {
    std::optional<bool> NewMib; // read this pass
    std::vector<TReadStep> Steps;
    QString Failure; // why the pass ended before its last request; empty when it did not
};

// The requests of a pass, in the pass's order and grouping, not yet made; NewMib adds the newer MIB's items.
std::vector<TReadStep> PlanSteps(const TReadInput& Input, bool NewMib);
// Makes Step's request through Agent; false when the device gave no answer, so that the pass ends.
bool RunStep(IConfigAgent& Agent, TReadStep& Step);
// The newer private MIB as the device's version object tells it; none when it cannot be read.
std::optional<bool> ReadNewMib(IConfigAgent& Agent);
// The requests of a pass, in the pass's order and grouping, each made through Agent. Stopping, when given, is
// asked between requests: a pass that must end leaves the rest unread; so does a device that gives no answer.
TReadOutcome CollectValues(IConfigAgent& Agent, const TReadInput& Input, const std::function<bool()>& Stopping = {});

// Pauses the device views' port admin-state monitor while it lives, so that the monitor's polls do not meet a
// read pass at the device; it resumes the monitor however the pass ends.
class TPortMonitorPause {
public:
    TPortMonitorPause();
    ~TPortMonitorPause();
    TPortMonitorPause(const TPortMonitorPause&) = delete;
    TPortMonitorPause& operator=(const TPortMonitorPause&) = delete;

private:
    std::shared_ptr<IPortAdminStateMonitor> FMonitor;
};

// The reading side of the configuration page over its tree.
class TConfigReader {
public:
    explicit TConfigReader(TConfigTree& Tree) : FTree(Tree) {}

    bool FNewMib = false;
    // Seconds the page's agent waits for an answer.
    int AgentTimeout = 20;

    // The target of the shown device (none unless connected) with the agent port and the agent's time-out.
    std::optional<TObserverTarget> ApplyAgentSettings(const TKRODevice* Device, int AgentPort) const;
    // Points Agent at Device and reads the MIB version; true when it could be read.
    bool ReadMibVersion(IConfigAgent& Agent, const TKRODevice* Device, int AgentPort);
    // The input of a read pass for Device (none shown: null).
    TReadInput MakeReadInput(const TKRODevice* Device, int AgentPort, bool ReadMib) const;
    // The read pass done in place (tests, or an agent of this thread): clears, collects and applies.
    void ReadAllValues(IConfigAgent& Agent, const TKRODevice* Device, int AgentPort);
    // The read pass on Observer with the monitor paused: the values are cleared now, each request runs as a job
    // on the observer's worker and its answer is applied on this thread as it comes, with the pass's progress;
    // Done runs at the end (ReadFailure tells why it ended early). Nothing is applied once Context is gone or the
    // pass is cancelled. A device that gives no answer ends the pass. False when the observer takes no more jobs.
    bool ReadAllValuesAsync(TNetDeviceObserver& Observer, const TKRODevice* Device, int AgentPort, bool ReadMib,
                            QObject* Context, std::function<void()> Done, std::function<void(int)> Progress = {});
    // Ends the pass under way at once: the monitor resumes, nothing more is applied and its Done does not run.
    void CancelRead();
    bool Reading() const;
    // Why the last pass ended before its last request (the device's silence, a refused SNMPv3 user); empty when
    // it did not.
    const QString& ReadFailure() const { return FReadFailure; }
    // Shows an outcome of CollectValues for Input in the tree, with the last steps of the pass (the clock's lock
    // and the "Information" child of the model). Progress, when given, gets the progress values.
    void ApplyOutcome(const TReadOutcome& Outcome, const TReadInput& Input,
                      const std::function<void(int)>& Progress = {});
    void ApplyValues(const TConfigValues& Results);
    void FillListEntries(const QString& Name, const TConfigValues& Results);
    // Reads each OID of a "/"-separated text; true when at least one request succeeded.
    bool RefreshOids(IConfigAgent& Agent, const TKRODevice* Device, int AgentPort, const QString& Text);
    void ClearValues();

private:
    struct TAsyncPass;
    bool NextStep(const std::shared_ptr<TAsyncPass>& Pass);
    void EndPass(const std::shared_ptr<TAsyncPass>& Pass, const QString& Failure);
    void ApplyStep(const TReadStep& Step);
    // Node's value column says that the switch did not return its object.
    void MarkNotRead(TConfigNode* Node);
    // The steps after the requests: the clock's lock and the "Information" child of the model.
    void ApplyLastSteps(const TReadInput& Input);

    TConfigTree& FTree;
    std::weak_ptr<TAsyncPass> FPass;
    QString FReadFailure;
};

} // namespace kro::console
