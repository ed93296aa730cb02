/*
 * Reads the configuration tree's values from a switch over SNMP. MakeReadInput copies names and
 * OIDs out of the tree, PlanSteps orders them into Get and Walk steps, and RunStep sends one step
 * without touching the tree. ApplyStep then fills the nodes, and ApplyLastSteps follows at the end
 * because it depends on values already read. A blocking pass runs all steps before applying them;
 * an asynchronous one posts a job per request and applies each answer as it returns. Both clear
 * the old values first and keep the port monitor paused meanwhile.
 */
#include "console/snmpconfig/U_ConfigRead.h"

#include "common/CU_DateUtils.h"
#include "common/SNMPManager.h"
#include "common/U_SNMPv3.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "console/services/U_ConsoleServices.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kro::console {

namespace {

// The single-OID requests of the fixed order, by ConfigName; after the first group.
struct TNamedStep {
    const char* Name;
    // Progress to report once the step is through; 0 reports nothing.
    int Progress;
    // Without the new MIB such a name is not taken here, so its OID stays in the list and goes out
    // with the remaining ones.
    bool NewMibOnly;
};
// The order here is the order of the requests. The progress figures rise from 25 to 70, between
// the 15 of the first group and the 80 after the remaining OIDs, so an inserted step has to fit in
// between. Names match in any case, so the second spelling of the NetBIOS filter only finds an
// entry that the first one left.
constexpr TNamedStep kSingleSteps[] = {
    {"Operation", 0, false},    {"Enable Port", 25, false},   {"Uplink Port", 0, false},  {"Detect Port", 0, false},
    {"Drop Port", 35, false},   {"NetBios Filter", 0, false}, {"Arp Spoofing", 0, false}, {"ArpSpoofingMode", 0, true},
    {"ArpDetectPort", 0, true}, {"ArpDropPort", 50, true},    {"DDoS", 0, false},         {"Self Loop", 60, false},
    {"Motd", 0, false},         {"Begin", 0, false},          {"Login Fail", 0, false},   {"IP", 0, false},
    {"Mode", 0, false},         {"Service Port", 0, false},   {"IPM Port", 0, false},     {"Local Dhcp", 70, false},
    {"Ports", 0, false},        {"Threshold", 0, false},      {"Web Alert", 0, false},    {"NetBIOS Filter", 0, false},
    {"DHCP Filter", 0, false},
};

// Takes the entry of Name (any case) out of W into Oids.
void Take(std::vector<std::pair<QString, QString>>& W, const QString& Name, QStringList& Oids) {
    for (auto it = W.begin(); it != W.end(); ++it) {
        if (it->first.compare(Name, Qt::CaseInsensitive) == 0) {
            Oids << it->second;
            // Erasing invalidates the iterator, so the loop must end here. One call therefore
            // takes one entry, and a second entry of the same name stays in W.
            W.erase(it);
            return;
        }
    }
}

// An object the device does not have, marked so in its answer.
bool IsMissing(const TSNMPObject& Object) {
    return Object.ValueType == SnmpNoSuchObject || Object.ValueType == SnmpNoSuchInstance ||
           Object.ValueType == SnmpEndOfMibView;
}

// Looks Raw up as a name in a comma list of name=value pairs.
std::optional<QString> Label(const QString& Discript, const QString& Raw) {
    for (const QString& pair : Discript.split(QLatin1Char(','))) {
        // Only the first "=" parts name and label, so a label may contain "=" itself, but no
        // comma.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq >= 0 && pair.left(eq) == Raw) {
            return pair.mid(eq + 1);
        }
    }
    return std::nullopt;
}

} // namespace

// Any agent state but 1 and 5 leads to an empty plan in PlanSteps, so no values are requested and
// the tree stays cleared.
bool ConfigReadable(const TKRODevice& Device) {
    return Device.AgentState() == 1 || Device.AgentState() == 5;
}

// ---- The observer's agent

void TObserverConfigAgent::PointAt(const std::optional<TObserverTarget>& Target) {
    // Must come before any request: the other methods send nothing while FPointed is false.
    // Without a target, version 2 and a timeout of 20 are set; the same timeout replaces one that
    // is zero or negative.
    FPointed = Target && FObserver.PointAt(*Target);
    FVersion = Target ? Target->Version : 2;
    FTimeout = Target && Target->Timeout > 0 ? Target->Timeout : 20;
    if (FPointed) {
        FObserver.RequestList().Clear();
    }
}

// Asks for all Oids in one request. Results may be shorter than Oids even on success, because
// missing objects are left out; ApplyStep finds them by comparing the two lists.
bool TObserverConfigAgent::Get(const QStringList& Oids, TConfigValues& Results) {
    Results.clear();
    if (!FPointed) {
        FLastError = QStringLiteral("The switch is not connected.");
        // Counts as no answer, so RunStep ends the pass at its first Get instead of failing each
        // request in turn.
        FNoAnswer = true;
        return false;
    }
    TSNMP_Info& request = FObserver.RequestList();
    request.Clear();
    for (const QString& oid : Oids) {
        request.Add(oid, QString(), SnmpInteger);
    }
    const bool ok = FObserver.Request(kObserverPduGet);
    const TNetDeviceObserver::TRows rows = FObserver.ResultRows();
    // An answer that lacks some objects is still the answer for the others: each object has its own result, and
    // a missing one is left unread.
    const bool answered = ok || std::any_of(rows.begin(), rows.end(), IsMissing);
    if (!answered) {
        NoteFailure();
        return false;
    }
    NoteSuccess();
    for (const TSNMPObject& row : rows) {
        if (!IsMissing(row)) {
            // Time ticks are flagged because ApplyValues shows them as a start time with the time
            // since, not as the raw number.
            Results.push_back({row.Oid, row.Value, row.ValueType == SnmpTimeTicks});
        }
    }
    return true;
}

void TObserverConfigAgent::NoteSuccess() {
    FLastError.clear();
    FNoAnswer = false;
}

// Sets the error text and, more importantly, FNoAnswer, which decides whether a pass goes on. A
// refusal by the switch is an answer and clears it; a timeout or another failed exchange leaves it
// set.
void TObserverConfigAgent::NoteFailure() {
    const TNetDeviceObserver::TRows rows = FObserver.ResultRows();
    FNoAnswer = true;
    FLastError = QStringLiteral("The switch gave no answer.");
    if (rows.empty()) {
        return;
    }
    // The agent leaves the cause as its last entry: an error status as (status, description), a failure of the
    // exchange as (message, code).
    const TSNMPObject& last = rows.back();
    // A numeric first field marks an error status. An entry ("5", "genErr") gives "The switch
    // refused the request: genErr." and the pass may go on with the next step.
    bool statusIsNumber = false;
    last.Oid.trimmed().toInt(&statusIsNumber);
    if (statusIsNumber) {
        FNoAnswer = false;
        FLastError = QStringLiteral("The switch refused the request: %1.").arg(last.Value.trimmed());
        return;
    }
    bool codeIsNumber = false;
    const int code = last.Value.trimmed().toInt(&codeIsNumber);
    if (codeIsNumber && code == kSnmpErrTimeout) {
        FLastError = QStringLiteral("The switch did not answer.");
    } else if (!last.Oid.trimmed().isEmpty()) {
        FLastError = last.Oid.trimmed() + QLatin1Char('.');
    }
}

// Reads everything below Oid into Results. Version 1 has its own walk, which is the only user of
// FTimeout; every other version takes the second call.
bool TObserverConfigAgent::Walk(const QString& Oid, TConfigValues& Results) {
    Results.clear();
    if (!FPointed) {
        return false;
    }
    bool ok = false;
    try {
        ok = FVersion == 1 ? FObserver.Agent().Work_v1(Oid, 0, FTimeout, true)
                           : FObserver.Agent().Work_v2(Oid, false, 0, 0, 30, true);
    } catch (const std::exception&) {
        ok = false; // the agent logged it
    }
    if (!ok) {
        NoteFailure();
        return false;
    }
    NoteSuccess();
    for (const TSNMPObject& row : FObserver.ResultRows()) {
        Results.push_back({row.Oid, row.Value, row.ValueType == SnmpTimeTicks});
    }
    return true;
}

bool TObserverConfigAgent::QueryValue(const QString& Oid, QString& Value) {
    Value.clear();
    if (!FPointed) {
        return false;
    }
    bool ok = false;
    try {
        // An exception is treated like a failed query, so callers only have to check the result.
        ok = FObserver.Agent().QueryValue(Oid, Value, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        NoteSuccess();
    } else {
        NoteFailure();
    }
    return ok;
}

// Sends all varbinds in one request, so they succeed or fail together from the caller's view.
// After a failure NoAnswer tells whether the switch refused or its state is unknown.
bool TObserverConfigAgent::Set(const std::vector<TConfigVarbind>& Varbinds) {
    if (!FPointed || Varbinds.empty()) {
        // Nothing was sent: the switch surely holds what it held.
        FLastError = QStringLiteral("The switch is not connected.");
        FNoAnswer = false;
        return false;
    }
    TSNMP_Info& request = FObserver.RequestList();
    request.Clear();
    for (const TConfigVarbind& v : Varbinds) {
        request.Add(v.Oid, v.Value, v.Type);
    }
    bool ok = false;
    try {
        ok = FObserver.Request(kObserverPduSet);
    } catch (const std::exception&) {
        ok = false; // the agent logged it
    }
    if (ok) {
        NoteSuccess();
    } else {
        NoteFailure();
    }
    return ok;
}

void TObserverConfigAgent::Wait(int Milliseconds) {
    // Blocks the calling thread for the whole time.
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

// ---- The pass

std::optional<bool> NewMibFromVersionText(const QString& Text) {
    // Expects "v." followed by exactly two numbers: "v.1.47" gives 1 and 47, thus true, and
    // "v.1.46" gives false. "v.1.47.2" has three parts and gives none, which callers take as "not
    // known" and keep their earlier setting.
    const qsizetype at = Text.indexOf(QStringLiteral("v."));
    if (at < 0) {
        return std::nullopt;
    }
    const QStringList parts = Text.mid(at + 2).split(QLatin1Char('.'));
    if (parts.size() != 2) {
        return std::nullopt;
    }
    bool majorOk = false;
    bool minorOk = false;
    const int major = parts[0].trimmed().toInt(&majorOk);
    const int minor = parts[1].trimmed().toInt(&minorOk);
    if (!majorOk || !minorOk) {
        return std::nullopt;
    }
    return major >= 1 && minor >= 47;
}

// Builds the whole request order from Input alone, without sending anything. Scalars go first: one
// group of four names, the named single steps, then whatever is left. The lists follow as walks,
// one for each list.
std::vector<TReadStep> PlanSteps(const TReadInput& Input, bool NewMib) {
    std::vector<TReadStep> steps;
    if (!Input.Readable) {
        return steps;
    }
    const auto plan = [&steps](TReadStep::TKind Kind, const QString& Name, const QStringList& Oids, int Progress) {
        // A step is kept if it has OIDs or moves the progress, so a name that the tree lacks still
        // reports its figure.
        if (!Oids.isEmpty() || Progress != 0) {
            steps.push_back({Kind, Name, Oids, false, {}, Progress});
        }
    };

    // A working copy: Take removes each planned entry, so what is left at the end is exactly what
    // no named step has asked for.
    std::vector<std::pair<QString, QString>> w = Input.Scalars;
    QStringList first;
    for (const char* name : {"Clock", "Host Name", "Protocol", "TimeZone"}) {
        Take(w, QString::fromLatin1(name), first);
    }
    plan(TReadStep::Get, QString(), first, 15);
    for (const TNamedStep& s : kSingleSteps) {
        QStringList one;
        if (!s.NewMibOnly || NewMib) {
            Take(w, QString::fromLatin1(s.Name), one);
        }
        plan(TReadStep::Get, QString(), one, s.Progress);
    }

    // The rest: one OID a request on the PX group; else five requests of n div 5 and one of what is left.
    if (Input.PXGroup) {
        for (const auto& entry : w) {
            plan(TReadStep::Get, QString(), {entry.second}, 0);
        }
    } else {
        // With 23 entries left k is 4: five requests of 4 and a last one of 3. With 3 left k is 0,
        // and all go out in that last request.
        const int k = static_cast<int>(w.size()) / 5;
        int at = 0;
        if (k > 0) {
            for (int r = 0; r < 5; ++r) {
                QStringList oids;
                for (int i = 0; i < k; ++i) {
                    oids << w[static_cast<std::size_t>(at++)].second;
                }
                plan(TReadStep::Get, QString(), oids, 0);
            }
        }
        QStringList rest;
        for (; at < static_cast<int>(w.size()); ++at) {
            rest << w[static_cast<std::size_t>(at)].second;
        }
        plan(TReadStep::Get, QString(), rest, 0);
    }
    // No OIDs, only the figure: RunStep lets such a step through and leaves Ok false, so ApplyStep
    // does nothing with it.
    plan(TReadStep::Get, QString(), {}, 80);

    for (const auto& [name, oid] : Input.Lists) {
        plan(TReadStep::Walk, name, {oid}, 0);
    }
    plan(TReadStep::Walk, QString(), {}, 90);
    return steps;
}

// Returns whether the pass may go on, not whether the step worked; that is in Step.Ok. A refused
// request gives Ok false but still returns true.
bool RunStep(IConfigAgent& Agent, TReadStep& Step) {
    if (Step.Oids.isEmpty()) {
        return true;
    }
    Step.Ok =
        Step.Kind == TReadStep::Get ? Agent.Get(Step.Oids, Step.Results) : Agent.Walk(Step.Oids.front(), Step.Results);
    // A device that gave no answer at all (silent, or the request not accepted as its user's) ends the pass: the
    // next requests would only fail the same way.
    return Step.Ok || !Agent.NoAnswer();
}

std::optional<bool> ReadNewMib(IConfigAgent& Agent) {
    QString text;
    if (!Agent.QueryValue(QString::fromLatin1(kMibVersionOid), text)) {
        return std::nullopt;
    }
    return NewMibFromVersionText(text);
}

// Works only on Input and the agent, never on the tree. Steps that were not reached, because of a
// stop or a silent device, stay in the outcome with Ok false and are passed over when it is
// applied. A stop leaves Failure empty.
TReadOutcome CollectValues(IConfigAgent& Agent, const TReadInput& Input, const std::function<bool()>& Stopping) {
    TReadOutcome outcome;
    Agent.PointAt(Input.Target);
    bool newMib = Input.NewMib;
    if (Input.ReadMibVersion) {
        outcome.NewMib = ReadNewMib(Agent);
        if (outcome.NewMib) {
            // The version just read wins over the one in Input; if it could not be read, the
            // earlier one still shapes the plan.
            newMib = *outcome.NewMib;
        }
    }
    outcome.Steps = PlanSteps(Input, newMib);
    for (TReadStep& step : outcome.Steps) {
        if (Stopping && Stopping()) {
            break;
        }
        if (!RunStep(Agent, step)) {
            outcome.Failure = Agent.LastError();
            break;
        }
    }
    return outcome;
}

// ---- The reader

TPortMonitorPause::TPortMonitorPause() : FMonitor(ConsoleServices().PortMonitor) {
    if (FMonitor) {
        FMonitor->SetTimerEnabled(false);
    }
}

// Switches the timer on regardless of other pauses. Two overlapping pauses would end with the
// first one, which is why CancelRead drops the old pause before a new pass takes its own.
TPortMonitorPause::~TPortMonitorPause() {
    if (FMonitor) {
        FMonitor->SetTimerEnabled(true);
    }
}

std::optional<TObserverTarget> TConfigReader::ApplyAgentSettings(const TKRODevice* Device, int AgentPort) const {
    if (Device == nullptr) {
        return std::nullopt;
    }
    return ApplySNMPSettings(*Device, AgentPort, AgentTimeout);
}

// Changes FNewMib only when the text could be read and understood; on any failure the earlier
// value stays.
bool TConfigReader::ReadMibVersion(IConfigAgent& Agent, const TKRODevice* Device, int AgentPort) {
    Agent.PointAt(ApplyAgentSettings(Device, AgentPort));
    QString text;
    if (!Agent.QueryValue(QString::fromLatin1(kMibVersionOid), text)) {
        return false;
    }
    const std::optional<bool> newMib = NewMibFromVersionText(text);
    if (!newMib) {
        return false;
    }
    FNewMib = *newMib;
    return true;
}

// Takes a snapshot of all that a pass needs, with names and OIDs copied as strings, so that the
// requests run without reaching into the device object or the tree. A null Device gives an input
// that is not readable.
TReadInput TConfigReader::MakeReadInput(const TKRODevice* Device, int AgentPort, bool ReadMib) const {
    TReadInput input;
    input.Target = ApplyAgentSettings(Device, AgentPort);
    input.Readable = Device != nullptr && ConfigReadable(*Device);
    input.PXGroup = Device != nullptr && Device->IsPXModel();
    input.ModelCode = Device != nullptr ? Device->ModelCode() : -1;
    input.ReadMibVersion = ReadMib;
    input.NewMib = FNewMib;
    for (const TReadEntry& e : FTree.FScalarOids()) {
        input.Scalars.emplace_back(e.Name, e.Oid);
    }
    for (const TReadEntry& e : FTree.FListOids()) {
        input.Lists.emplace_back(e.Name, e.Oid);
    }
    return input;
}

void TConfigReader::ReadAllValues(IConfigAgent& Agent, const TKRODevice* Device, int AgentPort) {
    // Lives until the function returns, so the monitor stays paused during both the requests and
    // the applying.
    TPortMonitorPause pause;
    ClearValues();
    const TReadInput input = MakeReadInput(Device, AgentPort, false);
    ApplyOutcome(CollectValues(Agent, input), input);
}

// A read pass under way: one job of the observer per request, each applied when it comes back.
struct TConfigReader::TAsyncPass {
    TNetDeviceObserver* Observer = nullptr;
    QPointer<QObject> Context;
    // Tells a context that was never given from one that has been destroyed; in both cases the
    // QPointer is null, but only the first still gets Done.
    bool WithContext = false;
    std::shared_ptr<const TReadInput> Input;
    std::vector<TReadStep> Steps;
    // Index of the step under way. It moves on when an answer is applied, so one request at most
    // is outstanding.
    std::size_t Next = 0;
    // Held until the pass ends however it ends (also when its outcome never comes back): the monitor resumes.
    std::unique_ptr<TPortMonitorPause> Pause;
    std::function<void()> Done;
    std::function<void(int)> Progress;
    // Checked by each callback before it touches the tree; set when the pass is cancelled or has
    // ended.
    bool Cancelled = false;
};

namespace {

struct TStepAnswer {
    TReadStep Step;
    bool Ended = false; // the device gave no answer: the pass ends
    QString Failure;
};

} // namespace

// Starts a pass and returns, with Done called at its end. If no request is needed, as for an
// unreadable device without ReadMib, Done runs before this function returns. A pass that is still
// running is cancelled first.
bool TConfigReader::ReadAllValuesAsync(TNetDeviceObserver& Observer, const TKRODevice* Device, int AgentPort,
                                       bool ReadMib, QObject* Context, std::function<void()> Done,
                                       std::function<void(int)> Progress) {
    // Must precede the new pause below: ending the old pass switches the monitor's timer on again.
    CancelRead();
    ClearValues();
    FReadFailure.clear();
    auto pass = std::make_shared<TAsyncPass>();
    pass->Observer = &Observer;
    pass->Context = Context;
    pass->WithContext = Context != nullptr;
    pass->Input = std::make_shared<const TReadInput>(MakeReadInput(Device, AgentPort, ReadMib));
    pass->Pause = std::make_unique<TPortMonitorPause>();
    pass->Done = std::move(Done);
    pass->Progress = std::move(Progress);
    // FPass does not keep the pass alive; the callbacks of the posted job do. Once they are gone
    // the pass is destroyed, its pause ends, and Reading() turns false.
    FPass = pass;
    if (!pass->Input->ReadMibVersion) {
        pass->Steps = PlanSteps(*pass->Input, FNewMib);
        return NextStep(pass);
    }
    std::shared_ptr<const TReadInput> input = pass->Input;
    return Observer.Post<std::optional<bool>>(
        [input](TNetDeviceObserver& O) {
            TObserverConfigAgent agent(O);
            agent.PointAt(input->Target);
            return ReadNewMib(agent);
        },
        Context,
        [this, pass](std::optional<bool> NewMib) {
            if (pass->Cancelled) {
                return;
            }
            if (NewMib) {
                FNewMib = *NewMib;
            }
            // Planned only now, because the version decides which names get a step of their own.
            pass->Steps = PlanSteps(*pass->Input, FNewMib);
            NextStep(pass);
        });
}

// Posts the next request, or ends the pass when none is left. The answer's callback calls it
// again, which is what drives the pass forward. False means that the request could not be posted;
// Done has then already been called through EndPass.
bool TConfigReader::NextStep(const std::shared_ptr<TAsyncPass>& Pass) {
    // Steps without objects only move the progress on.
    while (Pass->Next < Pass->Steps.size() && Pass->Steps[Pass->Next].Oids.isEmpty()) {
        if (const int progress = Pass->Steps[Pass->Next++].Progress; progress != 0 && Pass->Progress) {
            Pass->Progress(progress);
        }
    }
    if (Pass->Next >= Pass->Steps.size()) {
        EndPass(Pass, QString());
        return true;
    }
    std::shared_ptr<const TReadInput> input = Pass->Input;
    // The job fills its own copy and sends it back, so Steps is not touched while the request
    // runs.
    TReadStep step = Pass->Steps[Pass->Next];
    const bool posted = Pass->Observer->Post<TStepAnswer>(
        [input, step](TNetDeviceObserver& O) {
            TStepAnswer answer{step, false, QString()};
            if (O.Stopping()) {
                return answer;
            }
            TObserverConfigAgent agent(O);
            // Each job builds its agent anew and points it again, since other jobs may have used
            // the observer in between.
            agent.PointAt(input->Target);
            if (!RunStep(agent, answer.Step)) {
                answer.Ended = true;
                answer.Failure = agent.LastError();
            }
            return answer;
        },
        Pass->Context,
        [this, Pass](TStepAnswer Answer) {
            if (Pass->Cancelled) {
                return;
            }
            ++Pass->Next;
            FTree.BeginUpdate();
            // Applied before a failure is looked at; a failed step has Ok false and changes
            // nothing, and values from earlier steps stay in the tree.
            ApplyStep(Answer.Step);
            FTree.EndUpdate();
            if (Answer.Step.Progress != 0 && Pass->Progress) {
                Pass->Progress(Answer.Step.Progress);
            }
            if (Answer.Ended) {
                EndPass(Pass, Answer.Failure);
            } else {
                NextStep(Pass);
            }
        });
    if (!posted) {
        EndPass(Pass, QStringLiteral("The page is closing."));
    }
    return posted;
}

// The single way out for a pass that was not cancelled. The pause and FPass are released before
// Done is called, so Done may start a new pass at once.
void TConfigReader::EndPass(const std::shared_ptr<TAsyncPass>& Pass, const QString& Failure) {
    ApplyLastSteps(*Pass->Input);
    FReadFailure = Failure;
    Pass->Pause.reset();
    Pass->Cancelled = true; // nothing more of it is applied
    // A newer pass may already be registered and must not be forgotten here.
    if (FPass.lock() == Pass) {
        FPass.reset();
    }
    if (Pass->Done && (!Pass->WithContext || Pass->Context)) {
        Pass->Done();
    }
}

void TConfigReader::CancelRead() {
    if (std::shared_ptr<TAsyncPass> pass = FPass.lock()) {
        // The request under way ends by itself; its answer is dropped.
        pass->Cancelled = true;
        // Ended by hand because the posted job still holds the pass. Left to its destructor, the
        // pause would end later and switch the monitor on in the middle of the next pass.
        pass->Pause.reset();
    }
    FPass.reset();
}

bool TConfigReader::Reading() const {
    return !FPass.expired();
}

// Puts one step's results into the tree. A step that failed or was not reached leaves its nodes
// empty as ClearValues made them, without the not-read mark.
void TConfigReader::ApplyStep(const TReadStep& Step) {
    if (Step.Ok && Step.Kind == TReadStep::Get) {
        // The objects of the answer that the switch left out are marked as not read.
        for (const QString& oid : Step.Oids) {
            // OIDs are compared as exact text, so the agent has to return them in the form in
            // which they were asked.
            const bool answered = std::any_of(Step.Results.begin(), Step.Results.end(),
                                              [&oid](const TConfigValue& V) { return V.Oid == oid; });
            if (!answered) {
                MarkNotRead(FTree.FindByReadOid(oid));
            }
        }
        ApplyValues(Step.Results);
    } else if (Step.Ok && Step.Kind == TReadStep::Walk) {
        // This list is shown as one value, not as child nodes: answers "10" and "20" become
        // "10,20" on the list's own node. An empty walk leaves it blank.
        if (Step.Name == QLatin1String("MAC Flooding")) {
            if (!Step.Results.empty()) {
                QStringList values;
                for (const TConfigValue& v : Step.Results) {
                    values << v.Value;
                }
                for (const TReadEntry& e : FTree.FListOids()) {
                    if (e.Name == Step.Name) {
                        FTree.SetValue(e.Node, values.join(QLatin1Char(',')));
                        break;
                    }
                }
            }
        } else {
            FillListEntries(Step.Name, Step.Results);
        }
    }
}

// Applies a finished blocking pass. Progress is reported for steps that failed or were not reached
// too, so it runs through to the last figure.
void TConfigReader::ApplyOutcome(const TReadOutcome& Outcome, const TReadInput& Input,
                                 const std::function<void(int)>& Progress) {
    if (Outcome.NewMib) {
        FNewMib = *Outcome.NewMib;
    }
    FReadFailure = Outcome.Failure;
    FTree.BeginUpdate();
    for (const TReadStep& step : Outcome.Steps) {
        ApplyStep(step);
        if (step.Progress != 0 && Progress) {
            Progress(step.Progress);
        }
    }
    FTree.EndUpdate();
    ApplyLastSteps(Input);
}

// Runs after the values are in, because the clock's state depends on the protocol just read. An
// unreadable device changes nothing here.
void TConfigReader::ApplyLastSteps(const TReadInput& Input) {
    if (!Input.Readable) {
        return;
    }
    FTree.BeginUpdate();
    TConfigNode* protocol = FTree.FindNode(QStringLiteral("Protocol"), col_Name);
    TConfigNode* clock = FTree.FindNode(QStringLiteral("Clock"), col_Name);
    if (protocol != nullptr && clock != nullptr) {
        // The clock can be set by hand only while no time protocol runs.
        clock->ReadOnly = protocol->Value.value_or(QString()).toUpper() != QLatin1String("NONPROTOCOL");
    }
    if (TConfigNode* information = FTree.FindNode(QStringLiteral("Information"), col_Name)) {
        // Model codes 88 to 99 lose the "System Name" row, all others the "System Description"
        // row, so one of the two remains.
        const bool nameless = Input.ModelCode >= 88 && Input.ModelCode <= 99;
        const QString remove = nameless ? QStringLiteral("System Name") : QStringLiteral("System Description");
        for (const auto& child : information->Children) {
            if (child->Name == remove) {
                FTree.DeleteNode(child.get());
                // Deleting changes the child list being walked, so the loop must stop here.
                break;
            }
        }
    }
    FTree.EndUpdate();
}

// Turns raw answers into the text shown, by the node's DataType. An OID that belongs to no node is
// passed over. The edits use it as well for what they read back after a write.
void TConfigReader::ApplyValues(const TConfigValues& Results) {
    for (const TConfigValue& result : Results) {
        TConfigNode* node = result.Oid.isEmpty() ? nullptr : FTree.FindByReadOid(result.Oid);
        if (node == nullptr) {
            continue;
        }
        const QString& raw = result.Value;
        const QString& kind = node->DataType;
        node->NotRead = false;
        if (result.Ticks) {
            // The switch's up time, as the summary shows it: when it started, and days and hours since.
            FTree.SetValue(node, TSimpleSNMPAgent::FormatSysUpTime(raw.trimmed().toLongLong(),
                                                                   ToDateValue(QDateTime::currentDateTime())));
        } else if (kind.contains(QStringLiteral("PortA")) || kind == QLatin1String("INT") ||
                   kind == QLatin1String("INT_BOOL") || kind == QLatin1String("SELECT")) {
            // With Discript "1=Enable,2=Disable" a raw "2" shows as "Disable"; a raw value without
            // a pair, such as "3", is shown as it is.
            FTree.SetValue(node, Label(node->Discript, raw).value_or(raw));
        } else if (kind == QLatin1String("STR_BOOL")) {
            FTree.SetValue(node, raw.isEmpty() ? QStringLiteral("Disable") : raw);
        } else if (raw.contains(QStringLiteral("error"))) {
            MarkNotRead(node);
        } else {
            FTree.SetValue(node, raw);
        }
    }
}

// Accepts null, so ApplyStep can pass the result of a lookup straight in. The mark lets an unread
// value be told from one that is really empty.
void TConfigReader::MarkNotRead(TConfigNode* Node) {
    if (Node != nullptr) {
        Node->NotRead = true;
        FTree.SetValue(Node, QString());
    }
}

// Adds a child for each walked row. It does not remove earlier children; ClearValues does that
// before a pass, and without it a second read would double the list.
void TConfigReader::FillListEntries(const QString& Name, const TConfigValues& Results) {
    TConfigNode* list = FTree.FindNode(Name, col_Name);
    if (list == nullptr) {
        return;
    }
    const QString configName = list->IndexName;
    const bool timeServers = configName == QLatin1String("NTP") || configName == QLatin1String("SNTP");
    FTree.BeginUpdate();
    for (std::size_t i = 0; i < Results.size(); ++i) {
        auto entry = std::make_unique<TConfigNode>();
        // The last number of the OID names the entry: a row ending in ".7" becomes "7". Time
        // server entries keep the list's own name as IndexName instead.
        const QString last = Results[i].Oid.section(QLatin1Char('.'), -1);
        entry->Name = last;
        entry->IndexName = timeServers ? configName : last;
        entry->Value = Results[i].Value;
        entry->Parent = list->Index;
        entry->Index = list->Index + static_cast<int>(i);
        entry->ReadOnly = false;
        entry->ImageIDX = kConfigImageEditable;
        // The rows carry the OIDs of the list, not their own, so reading or writing a row goes
        // through the list's objects.
        entry->OID_R = list->OID_R;
        entry->OID_W = list->OID_W;
        entry->OID_D = list->OID_D;
        entry->OID_Refresh = list->OID_Refresh;
        entry->DataType = QStringLiteral("LSTR");
        FTree.AddChild(list, std::move(entry));
    }
    FTree.EndUpdate();
}

// Text holds OIDs parted by "/". Each gets its own request, so one that fails does not keep the
// others from being applied; the result is true if at least one was answered.
bool TConfigReader::RefreshOids(IConfigAgent& Agent, const TKRODevice* Device, int AgentPort, const QString& Text) {
    if (Text.isEmpty()) {
        return false;
    }
    Agent.PointAt(ApplyAgentSettings(Device, AgentPort));
    bool any = false;
    for (const QString& oid : Text.split(QLatin1Char('/'))) {
        TConfigValues results;
        if (Agent.Get({oid}, results)) {
            any = true;
            ApplyValues(results);
        }
    }
    return any;
}

void TConfigReader::ClearValues() {
    FTree.BeginUpdate();
    // The lists are only gathered during the walk and emptied after it, since deleting children
    // would change the tree under ForEach.
    std::vector<TConfigNode*> lists;
    FTree.ForEach([&](TConfigNode& Node) {
        Node.Value = QString();
        Node.NotRead = false;
        if (Node.DataType == QLatin1String("LIST")) {
            lists.push_back(&Node);
        }
        return true;
    });
    for (TConfigNode* list : lists) {
        FTree.DeleteChildren(list);
    }
    FTree.EndUpdate();
}

} // namespace kro::console
