/*
 * Writes rules to one switch by SNMP and works out which index the switch gave them. An apply
 * checks readiness, picks a send mode from the firmware version, then walks the index list, sends
 * the set, pauses and walks again; the single new entry is the rule's index and goes to an event.
 * Removal needs just one set with the group's comment. A recursive work lock spans the whole
 * sequence, because the steps call one another and each takes it again. The device pointer may be
 * used only under that lock and after a null check, since detaching clears it.
 */
#include "server/U_MDSRuleSetter.h"

#include "server/U_SpoolCommon.h"

#include "common/SNMPManager.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROVersion.h"
#include "common/U_SNMPv3.h"

#include <QSet>

#include <exception>
#include <thread>

namespace kro {

namespace {

QString ScalarOid(int Item) {
    // Item 10 gives "1.3.6.1.4.1.59046.1.3.3.16.10.0"; the closing 0 is the instance of a scalar
    // object.
    return QStringLiteral("%1.%2.0").arg(QLatin1String(TMDSRuleSetter::kRuleBase)).arg(Item);
}

// MAC, or MAC "/" mask when masks are sent and the rule has one.
QString MacText(const QString& Mac, const QString& Mask, bool WithMask) {
    const QString mac = Mac.left(TPermitRuleRec::kMacChars);
    if (!WithMask || Mask.isEmpty()) {
        return mac;
    }
    // Address and mask are cut separately, so the text has at most 17 + 1 + 17 = 35 characters.
    return mac + QLatin1Char('/') + Mask.left(TPermitRuleRec::kMacChars);
}

// Runs a walk with its own time-out and gives the agent back its request time-out afterwards.
bool WalkColumn(TSimpleSNMPAgent& Agent, const QString& Oid, int TimeoutSec) {
    const int saved = Agent.Timeout();
    try {
        const bool ok = Agent.Walk(Oid, 0, TimeoutSec, false);
        Agent.SetTimeout(saved);
        return ok;
    } catch (...) {
        Agent.SetTimeout(saved);
        throw;
    }
}

} // namespace

QString TPermitRuleRec::PortText(int Port) {
    return Port == -1 ? QStringLiteral("any") : QString::number(Port);
}

// The identifier is copied here so that logs, events and group lookups can still use it after
// Detach, without the lock or the device.
TMDSRuleSetter::TMDSRuleSetter(TMDSRuleDevice& Device) : FDeviceID(Device.DeviceID()), FDevice(&Device) {}

void TMDSRuleSetter::Detach() {
    std::lock_guard lock(FWorkLock);
    FDevice = nullptr;
}

void TMDSRuleSetter::SetEvents(TMDSRuleEvents Events) {
    std::lock_guard lock(FEventLock);
    FEvents = std::move(Events);
}

TMDSRuleEvents TMDSRuleSetter::Events() const {
    std::lock_guard lock(FEventLock);
    // Returns a copy, so handlers are called without FEventLock and SetEvents may replace the set
    // while one runs.
    return FEvents;
}

void TMDSRuleSetter::SetSettleTime(std::chrono::milliseconds Value) {
    FSettleMs.store(Value.count());
}

// Part by part, as the console's device picker decides: a weighted sum would let 0.13 with a build above 999 pass.
TMDSRuleSetter::TSendMode TMDSRuleSetter::SendModeOf(const TVersionRec& Version) {
    // 1.6.8 tries masks first, 1.6.7 goes without them, 0.14.0 goes without them, and 0.13.999
    // takes no rules. A major version of 3 or more also falls through to the lower test and goes
    // without masks.
    if (Version.Major == 1 || Version.Major == 2) {
        return VersionAtLeast(Version, 1, 6, 8) ? TSendMode::MaskThenWithout : TSendMode::WithoutMask;
    }
    return VersionAtLeast(Version, 0, 14, 0) ? TSendMode::WithoutMask : TSendMode::None;
}

QString TMDSRuleSetter::RuleComment(const QString& GroupName) {
    QString name = GroupName;
    // Installing and clearing must both use this text, or the switch would not match the rules:
    // "Lab East" becomes "Lab_East" in either case.
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return name.left(TPermitRuleRec::kCommentChars);
}

void TMDSRuleSetter::RuleSettingLog(std::int32_t Tag, std::int32_t GroupID, std::int32_t RuleID,
                                    const QString& Text) const {
    const TMDSRuleEvents events = Events();
    if (events.OnSaveRuleSettingLog) {
        events.OnSaveRuleSettingLog(Tag, GroupID, FDeviceID, RuleID, Text);
    }
}

bool TMDSRuleSetter::CheckDeviceReady() {
    return NotReadyReason().isEmpty();
}

QString TMDSRuleSetter::NotReadyReason() {
    std::lock_guard lock(FWorkLock);
    try {
        if (FDevice == nullptr) {
            return QStringLiteral("the device's observer has stopped");
        }
        // The ping comes before the SNMP read, so a device that is off the network is reported as
        // such and not as an SNMP problem.
        if (!FDevice->PingReady()) {
            return QStringLiteral("the device does not answer ping");
        }
        if (FDevice->ReadSysUpTime() <= 0) {
            return QStringLiteral("the device gives no sysUpTime (no SNMP answer with its address, port and "
                                  "communities)");
        }
        return QString();
    } catch (...) {
        const QString message = SpoolFailureText(std::current_exception());
        WriteExceptionLog(LogError, QStringLiteral("MDSRuleSetter.CheckDeviceReady"), message);
        // An exception becomes a reason like the others, so callers need to test only for an empty
        // text.
        return QStringLiteral("its readiness check failed: ") + message;
    }
}

void TMDSRuleSetter::LogNotApplied(const TPermitRuleRec& Rec, const QString& Why) const {
    WriteExceptionLog(LogLog, QStringLiteral("MDSRuleSetter.ApplyRule"),
                      QStringLiteral("[%1] rule %2 of group %3 not applied: %4")
                          .arg(FDeviceID)
                          .arg(Rec.RuleID)
                          .arg(Rec.GroupID)
                          .arg(Why));
}

bool TMDSRuleSetter::ReadRuleIndexList(QStringList& List) {
    std::lock_guard lock(FWorkLock);
    try {
        if (FDevice == nullptr) {
            return false;
        }
        bool ok = false;
        // Collected apart from List, which the caller gets changed only after a complete walk.
        QStringList values;
        const bool ran = FDevice->WithAgent([&](TSimpleSNMPAgent& Agent) {
            ok = WalkColumn(Agent, QLatin1String(kRuleIndexColumn), kWalkTimeoutSeconds);
            if (ok) {
                const TSNMP_Info& result = Agent.ResultInfo();
                // Bounded by both counts, so a value is read only where the result also has an OID
                // for it.
                for (int i = 0; i < result.OidCount() && i < result.GetCount(); ++i) {
                    values << result.GetValue(i);
                }
            }
        });
        // ran is false when there was no agent to lend, ok when the walk itself failed.
        if (!ran || !ok) {
            return false;
        }
        List = values;
        return true;
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("MDSRuleSetter.ReadRuleIndexList"),
                          SpoolFailureText(std::current_exception()));
        return false;
    }
}

bool TMDSRuleSetter::SendRule(const TPermitRuleRec& Rec, bool WithMask) {
    std::lock_guard lock(FWorkLock);
    try {
        QString why;
        return SendRuleLocked(Rec, WithMask, why);
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("MDSRuleSetter.SendRule"),
                          SpoolFailureText(std::current_exception()));
        return false;
    }
}

// The caller must hold FWorkLock. The agent, by contrast, is borrowed anew for each walk and for
// the set, so the observer can use it in between.
bool TMDSRuleSetter::SendRuleLocked(const TPermitRuleRec& Rec, bool WithMask, QString& Why) {
    if (FDevice == nullptr) {
        Why = QStringLiteral("the device's observer has stopped");
        return false;
    }
    QStringList before;
    // A failed first walk does not stop the set. The list then counts as empty, and the index is
    // found only if the switch lists exactly one entry afterwards.
    if (!ReadRuleIndexList(before)) {
        before.clear();
    }

    bool sent = false;
    QStringList failure;
    const bool ran = FDevice->WithAgent([&](TSimpleSNMPAgent& Agent) {
        TSNMP_Info& request = Agent.RequestInfo();
        // The request object belongs to the agent and may still hold the items of earlier work.
        request.Clear();
        request.Add(ScalarOid(1), QString::number(Rec.RuleType), SnmpInteger);
        request.Add(ScalarOid(2), QString::number(Rec.Protocol), SnmpInteger);
        request.Add(ScalarOid(3), MacText(Rec.SrcMac, Rec.SrcMacMask, WithMask), SnmpOctetString);
        request.Add(ScalarOid(4), Rec.SrcIP.left(TPermitRuleRec::kIPChars), SnmpOctetString);
        request.Add(ScalarOid(5), Rec.SrcPort.left(TPermitRuleRec::kPortChars), SnmpOctetString);
        request.Add(ScalarOid(6), MacText(Rec.DstMac, Rec.DstMacMask, WithMask), SnmpOctetString);
        request.Add(ScalarOid(7), Rec.DstIP.left(TPermitRuleRec::kIPChars), SnmpOctetString);
        request.Add(ScalarOid(8), Rec.DstPort.left(TPermitRuleRec::kPortChars), SnmpOctetString);
        request.Add(ScalarOid(9), Rec.Comment.left(TPermitRuleRec::kCommentChars), SnmpOctetString);
        // The action travels in the same request as the nine rule fields; without it the set would
        // carry values but no order to install them.
        request.Add(ScalarOid(10), QString::number(kActionInstall), SnmpInteger);
        sent = Agent.SendRequest(kSnmpActionSet);
        if (!sent) {
            // Read inside the callback, because the agent and its result are lent only for that
            // long.
            const TSNMP_Info& result = Agent.ResultInfo();
            for (int i = 0; i < result.GetCount(); ++i) {
                failure << result.GetValue(i);
            }
        }
    });
    if (!ran) {
        Why = QStringLiteral("the device has no SNMP agent");
        return false;
    }
    if (!sent) {
        const QString text = failure.join(QLatin1Char(' ')).trimmed();
        // The event is raised only when the switch gave some text; the reason in Why is set either
        // way.
        if (!text.isEmpty()) {
            RuleSettingLog(Rec.Tag, Rec.GroupID, Rec.RuleID,
                           QStringLiteral("Send_MdsRule (") + text + QLatin1Char(')'));
        }
        Why = QStringLiteral("the switch refused the set") +
              (text.isEmpty() ? QString() : QStringLiteral(" (") + text + QLatin1Char(')'));
        return false;
    }

    // Blocks the calling thread, one second by default. Rule work on this switch waits too, but
    // the agent is free meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(FSettleMs.load()));
    QStringList after;
    if (!ReadRuleIndexList(after)) {
        Why = QStringLiteral("the rule index list could not be read after the set");
        return false;
    }
    // The new rule is the entry that the switch lists now and did not before: a switch orders its list by
    // index, which need not be the order in which the rules came.
    const QSet<QString> old(before.cbegin(), before.cend());
    QStringList added;
    for (const QString& entry : after) {
        bool number = false;
        entry.toLongLong(&number);
        // Entries that are not numbers are passed over. With 1, 2, 5 before and 1, 2, 3, 5 after,
        // added holds only 3, although 3 is not last in the list.
        if (number && !old.contains(entry)) {
            added << entry;
        }
    }
    if (added.size() != 1) {
        if (added.size() > 1) {
            // Someone else installed rules meanwhile; which one is ours cannot be told.
            RuleSettingLog(Rec.Tag, Rec.GroupID, Rec.RuleID,
                           QStringLiteral("Send_MdsRule (new indexes %1)").arg(added.join(QLatin1Char(','))));
            Why = QStringLiteral("the switch lists several new indexes (%1)").arg(added.join(QLatin1Char(',')));
        } else {
            Why = QStringLiteral("the switch accepted the set but lists no new index");
        }
        return false;
    }
    const std::int64_t index = added.front().toLongLong();
    const TMDSRuleEvents events = Events();
    if (events.OnSavePermitIndex) {
        // The handler runs on this thread with FWorkLock held. When the call came from a group's
        // ApplyRules, that group's work lock is held as well, so the handler may store the index
        // but must not clear or apply the same group.
        events.OnSavePermitIndex(Rec.Tag, Rec.GroupID, FDeviceID, Rec.RuleID, index);
    }
    return true;
}

void TMDSRuleSetter::ApplyRule(TPermitRuleRec Rec) {
    // Held from the readiness check to the last walk, so Detach cannot clear FDevice in between.
    std::lock_guard lock(FWorkLock);
    try {
        Rec.DeviceID = FDeviceID;
        const QString unready = NotReadyReason();
        if (!unready.isEmpty()) {
            LogNotApplied(Rec, unready);
            return;
        }
        // FDevice needs no null check here: a detached device has already given a reason above.
        const TVersionRec version = FDevice->SWVersion();
        QString why;
        switch (SendModeOf(version)) {
        case TSendMode::MaskThenWithout:
            if (!SendRuleLocked(Rec, true, why)) {
                // Kept apart from why, so that the log can give both attempts' reasons when the
                // second fails too.
                QString plain;
                if (!SendRuleLocked(Rec, false, plain)) {
                    LogNotApplied(Rec, QStringLiteral("with masks, ") + why + QStringLiteral("; without, ") + plain);
                }
            }
            break;
        case TSendMode::WithoutMask:
            if (!SendRuleLocked(Rec, false, why)) {
                LogNotApplied(Rec, why);
            }
            break;
        case TSendMode::None:
            LogNotApplied(Rec, QStringLiteral("its firmware %1 takes no rules (0.14.0 or later does)")
                                   .arg(VersionToStr(version, QStringLiteral("%d.%d.%d"))));
            break;
        }
    } catch (...) {
        KRO_ASSERT(false, QStringLiteral("MDSRuleSetter.ApplyRule : ") + SpoolFailureText(std::current_exception()));
    }
}

bool TMDSRuleSetter::ClearRule(std::int32_t GroupID, const QString& GroupName) {
    std::lock_guard lock(FWorkLock);
    // Log texts carry the group name as given, not the form with underscores that is sent to the
    // switch.
    const QString prefix = QStringLiteral("Clear Rule") + QStringLiteral(" / ") + GroupName;
    try {
        // After Detach the result is false without a log entry.
        if (FDevice == nullptr) {
            return false;
        }
        bool sent = false;
        const bool ran = FDevice->WithAgent([&](TSimpleSNMPAgent& Agent) {
            TSNMP_Info& request = Agent.RequestInfo();
            request.Clear();
            // The comment is the only selector sent. For the group "Lab East", item 9 carries
            // "Lab_East" and item 10 the value 2; no rule indexes are needed, so rules whose index
            // was never found are covered too.
            request.Add(ScalarOid(9), RuleComment(GroupName), SnmpOctetString);
            request.Add(ScalarOid(10), QString::number(kActionClear), SnmpInteger);
            sent = Agent.SendRequest(kSnmpActionSet);
        });
        if (!ran || !sent) {
            // Tag and rule identifier are 0 because the failure concerns the whole group, not one
            // rule.
            RuleSettingLog(0, GroupID, 0, prefix + QStringLiteral("/ Error"));
            return false;
        }
        return true;
    } catch (...) {
        RuleSettingLog(0, GroupID, 0,
                       prefix + QStringLiteral(" / Error : ") + SpoolFailureText(std::current_exception()));
        return false;
    }
}

} // namespace kro
