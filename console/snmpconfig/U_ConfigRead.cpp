#include "console/snmpconfig/U_ConfigRead.h"

#include "common/SNMPManager.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "console/services/U_ConsoleServices.h"

#include <chrono>
#include <thread>

namespace kro::console {

namespace {

// Device states whose values can be read: Normal and Recover.
bool ReadableState(const TKRODevice& Device) {
    return Device.AgentState() == 1 || Device.AgentState() == 5;
}

// The single-OID requests of the fixed order, by ConfigName; after the first group.
struct TNamedStep {
    const char* Name;
    int Progress;
    bool NewMibOnly;
};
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
            W.erase(it);
            return;
        }
    }
}

// Looks Raw up as a name in a comma list of name=value pairs.
std::optional<QString> Label(const QString& Discript, const QString& Raw) {
    for (const QString& pair : Discript.split(QLatin1Char(','))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq >= 0 && pair.left(eq) == Raw) {
            return pair.mid(eq + 1);
        }
    }
    return std::nullopt;
}

} // namespace

// ---- The observer's agent

void TObserverConfigAgent::PointAt(const std::optional<TObserverTarget>& Target) {
    FPointed = Target && FObserver.PointAt(*Target);
    FVersion = Target ? Target->Version : 2;
    FTimeout = Target && Target->Timeout > 0 ? Target->Timeout : 20;
    if (FPointed) {
        FObserver.RequestList().Clear();
    }
}

bool TObserverConfigAgent::Get(const QStringList& Oids, TConfigValues& Results) {
    Results.clear();
    if (!FPointed) {
        return false;
    }
    TSNMP_Info& request = FObserver.RequestList();
    request.Clear();
    for (const QString& oid : Oids) {
        request.Add(oid, QString(), SnmpInteger);
    }
    if (!FObserver.Request(kObserverPduGet)) {
        return false;
    }
    for (const TSNMPObject& row : FObserver.ResultRows()) {
        Results.push_back({row.Oid, row.Value});
    }
    return true;
}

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
        return false;
    }
    for (const TSNMPObject& row : FObserver.ResultRows()) {
        Results.push_back({row.Oid, row.Value});
    }
    return true;
}

bool TObserverConfigAgent::QueryValue(const QString& Oid, QString& Value) {
    Value.clear();
    if (!FPointed) {
        return false;
    }
    try {
        return FObserver.Agent().QueryValue(Oid, Value, true);
    } catch (const std::exception&) {
        return false;
    }
}

bool TObserverConfigAgent::Set(const std::vector<TConfigVarbind>& Varbinds) {
    if (!FPointed || Varbinds.empty()) {
        return false;
    }
    TSNMP_Info& request = FObserver.RequestList();
    request.Clear();
    for (const TConfigVarbind& v : Varbinds) {
        request.Add(v.Oid, v.Value, v.Type);
    }
    try {
        return FObserver.Request(kObserverPduSet);
    } catch (const std::exception&) {
        return false; // the agent logged it
    }
}

void TObserverConfigAgent::Wait(int Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

// ---- The pass

std::optional<bool> NewMibFromVersionText(const QString& Text) {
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

TReadOutcome CollectValues(IConfigAgent& Agent, const TReadInput& Input, const std::function<bool()>& Stopping) {
    TReadOutcome outcome;
    Agent.PointAt(Input.Target);
    bool newMib = Input.NewMib;
    if (Input.ReadMibVersion) {
        QString text;
        if (Agent.QueryValue(QString::fromLatin1(kMibVersionOid), text)) {
            outcome.NewMib = NewMibFromVersionText(text);
            if (outcome.NewMib) {
                newMib = *outcome.NewMib;
            }
        }
    }
    if (!Input.Readable) {
        return outcome;
    }
    const auto stop = [&] { return Stopping && Stopping(); };
    const auto send = [&](TReadStep::TKind Kind, const QString& Name, const QStringList& Oids, int Progress) {
        if (Oids.isEmpty()) {
            if (Progress != 0) {
                outcome.Steps.push_back({Kind, Name, {}, false, {}, Progress});
            }
            return;
        }
        TReadStep step{Kind, Name, Oids, false, {}, Progress};
        if (!stop()) {
            step.Ok = Kind == TReadStep::Get ? Agent.Get(Oids, step.Results) : Agent.Walk(Oids.front(), step.Results);
        }
        outcome.Steps.push_back(std::move(step));
    };

    std::vector<std::pair<QString, QString>> w = Input.Scalars;
    QStringList first;
    for (const char* name : {"Clock", "Host Name", "Protocol", "TimeZone"}) {
        Take(w, QString::fromLatin1(name), first);
    }
    send(TReadStep::Get, QString(), first, 15);
    for (const TNamedStep& s : kSingleSteps) {
        if (s.NewMibOnly && !newMib) {
            if (s.Progress != 0) {
                send(TReadStep::Get, QString(), {}, s.Progress);
            }
            continue;
        }
        QStringList one;
        Take(w, QString::fromLatin1(s.Name), one);
        send(TReadStep::Get, QString(), one, s.Progress);
    }

    // The rest: one OID a request on the PX group; else five requests of n div 5 and one of what is left.
    if (Input.PXGroup) {
        for (const auto& entry : w) {
            send(TReadStep::Get, QString(), {entry.second}, 0);
        }
    } else {
        const int k = static_cast<int>(w.size()) / 5;
        int at = 0;
        if (k > 0) {
            for (int r = 0; r < 5; ++r) {
                QStringList oids;
                for (int i = 0; i < k; ++i) {
                    oids << w[static_cast<std::size_t>(at++)].second;
                }
                send(TReadStep::Get, QString(), oids, 0);
            }
        }
        QStringList rest;
        for (; at < static_cast<int>(w.size()); ++at) {
            rest << w[static_cast<std::size_t>(at)].second;
        }
        send(TReadStep::Get, QString(), rest, 0);
    }
    send(TReadStep::Get, QString(), {}, 80);

    for (const auto& [name, oid] : Input.Lists) {
        send(TReadStep::Walk, name, {oid}, 0);
    }
    send(TReadStep::Walk, QString(), {}, 90);
    return outcome;
}

// ---- The reader

TPortMonitorPause::TPortMonitorPause() : FMonitor(ConsoleServices().PortMonitor) {
    if (FMonitor) {
        FMonitor->SetTimerEnabled(false);
    }
}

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

TReadInput TConfigReader::MakeReadInput(const TKRODevice* Device, int AgentPort, bool ReadMib) const {
    TReadInput input;
    input.Target = ApplyAgentSettings(Device, AgentPort);
    input.Readable = Device != nullptr && ReadableState(*Device);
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
    TPortMonitorPause pause;
    ClearValues();
    const TReadInput input = MakeReadInput(Device, AgentPort, false);
    ApplyOutcome(CollectValues(Agent, input), input);
}

bool TConfigReader::ReadAllValuesAsync(TNetDeviceObserver& Observer, const TKRODevice* Device, int AgentPort,
                                       bool ReadMib, QObject* Context, std::function<void()> Done,
                                       std::function<void(int)> Progress) {
    // Held by the job until its outcome is applied or dropped: the monitor resumes either way.
    auto pause = std::make_shared<TPortMonitorPause>();
    ClearValues();
    auto input = std::make_shared<const TReadInput>(MakeReadInput(Device, AgentPort, ReadMib));
    return Observer.Post<TReadOutcome>(
        [input](TNetDeviceObserver& O) {
            TObserverConfigAgent agent(O);
            return CollectValues(agent, *input, [&O] { return O.Stopping(); });
        },
        Context,
        [this, input, pause, done = std::move(Done), progress = std::move(Progress)](TReadOutcome Outcome) mutable {
            ApplyOutcome(Outcome, *input, progress);
            pause.reset();
            if (done) {
                done();
            }
        });
}

void TConfigReader::ApplyOutcome(const TReadOutcome& Outcome, const TReadInput& Input,
                                 const std::function<void(int)>& Progress) {
    if (Outcome.NewMib) {
        FNewMib = *Outcome.NewMib;
    }
    FTree.BeginUpdate();
    for (const TReadStep& step : Outcome.Steps) {
        if (step.Ok && step.Kind == TReadStep::Get) {
            ApplyValues(step.Results);
        } else if (step.Ok && step.Kind == TReadStep::Walk) {
            if (step.Name == QLatin1String("MAC Flooding")) {
                if (!step.Results.empty()) {
                    QStringList values;
                    for (const TConfigValue& v : step.Results) {
                        values << v.Value;
                    }
                    for (const TReadEntry& e : FTree.FListOids()) {
                        if (e.Name == step.Name) {
                            FTree.SetValue(e.Node, values.join(QLatin1Char(',')));
                            break;
                        }
                    }
                }
            } else {
                FillListEntries(step.Name, step.Results);
            }
        }
        if (step.Progress != 0 && Progress) {
            Progress(step.Progress);
        }
    }
    if (!Input.Readable) {
        FTree.EndUpdate();
        return;
    }
    TConfigNode* protocol = FTree.FindNode(QStringLiteral("Protocol"), col_Name);
    TConfigNode* clock = FTree.FindNode(QStringLiteral("Clock"), col_Name);
    if (protocol != nullptr && clock != nullptr) {
        // The clock can be set by hand only while no time protocol runs.
        clock->ReadOnly = protocol->Value.value_or(QString()).toUpper() != QLatin1String("NONPROTOCOL");
    }
    if (TConfigNode* information = FTree.FindNode(QStringLiteral("Information"), col_Name)) {
        const bool nameless = Input.ModelCode >= 88 && Input.ModelCode <= 99;
        const QString remove = nameless ? QStringLiteral("System Name") : QStringLiteral("System Description");
        for (const auto& child : information->Children) {
            if (child->Name == remove) {
                FTree.DeleteNode(child.get());
                break;
            }
        }
    }
    FTree.EndUpdate();
}

void TConfigReader::ApplyValues(const TConfigValues& Results) {
    for (const TConfigValue& result : Results) {
        TConfigNode* node = result.Oid.isEmpty() ? nullptr : FTree.FindByReadOid(result.Oid);
        if (node == nullptr) {
            continue;
        }
        const QString& raw = result.Value;
        const QString& kind = node->DataType;
        if (kind.contains(QStringLiteral("PortA")) || kind == QLatin1String("INT") ||
            kind == QLatin1String("INT_BOOL") || kind == QLatin1String("SELECT")) {
            FTree.SetValue(node, Label(node->Discript, raw).value_or(raw));
        } else if (kind == QLatin1String("STR_BOOL")) {
            FTree.SetValue(node, raw.isEmpty() ? QStringLiteral("Disable") : raw);
        } else {
            FTree.SetValue(node, raw.contains(QStringLiteral("error")) ? QString() : raw);
        }
    }
}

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
        const QString last = Results[i].Oid.section(QLatin1Char('.'), -1);
        entry->Name = last;
        entry->IndexName = timeServers ? configName : last;
        entry->Value = Results[i].Value;
        entry->Parent = list->Index;
        entry->Index = list->Index + static_cast<int>(i);
        entry->ReadOnly = false;
        entry->ImageIDX = kConfigImageEditable;
        entry->OID_R = list->OID_R;
        entry->OID_W = list->OID_W;
        entry->OID_D = list->OID_D;
        entry->OID_Refresh = list->OID_Refresh;
        entry->DataType = QStringLiteral("LSTR");
        FTree.AddChild(list, std::move(entry));
    }
    FTree.EndUpdate();
}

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
    std::vector<TConfigNode*> lists;
    FTree.ForEach([&](TConfigNode& Node) {
        Node.Value = QString();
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
