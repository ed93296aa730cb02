#pragma once
// Pieces of the permit-rule tests: one snmpd fixture that plays the switch and its rule table, a device that
// lends the rule writer a real agent against it, and a recorder of the writer's events.

#include "server/U_MDSRuleSetter.h"

#include "common/U_SNMPv3.h"
#include "testing/SnmpdFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kro::test {

// The fixture switch, started on first use and kept for the rest of the program.
inline SnmpdFixture& RuleSwitch() {
    static SnmpdFixture snmpd;
    if (!snmpd.Running()) {
        EXPECT_TRUE(snmpd.Start()) << snmpd.Error().toStdString();
    }
    return snmpd;
}

// An empty rule table on the fixture switch (plus the given directives).
inline void ResetRuleTable(const QList<qint64>& Indexes = {}, bool RejectMask = false, const QStringList& More = {}) {
    RuleSwitch().SetValues({}, SnmpdFixture::RuleTable(Indexes, RejectMask) + More);
}

// The observer's side of the writer: a real agent against the fixture, serialised by one lock.
class FixtureRuleDevice : public TMDSRuleDevice {
public:
    explicit FixtureRuleDevice(std::int32_t ID, const QString& Version = QStringLiteral("1.6.8"), bool WithAgent = true)
        : FID(ID), FVersion(StrToVersion(Version)) {
        if (WithAgent) {
            FAgent = std::make_unique<TSimpleSNMPAgent>(QStringLiteral("127.0.0.1"), RuleSwitch().Port(), nullptr);
            FAgent->SetCommunityR(QString::fromLatin1(SnmpdFixture::ReadCommunity));
            FAgent->SetCommunityW(QString::fromLatin1(SnmpdFixture::WriteCommunity));
            FAgent->SetSNMPVersion(2);
            FAgent->SetTimeout(20);
        }
    }

    std::int32_t DeviceID() const override { return FID; }
    TVersionRec SWVersion() const override { return FVersion; }
    bool PingReady() override { return Ping; }
    std::int64_t ReadSysUpTime() override {
        if (!UpTimeFromAgent) {
            return 0;
        }
        QString value;
        std::int64_t ticks = 0;
        WithAgent([&](TSimpleSNMPAgent& Agent) {
            if (Agent.QueryValue(QStringLiteral("1.3.6.1.2.1.1.3.0"), value, false)) {
                ticks = value.toLongLong();
            }
        });
        return ticks;
    }
    bool WithAgent(const std::function<void(TSimpleSNMPAgent&)>& Work) override {
        if (!FAgent) {
            return false;
        }
        std::lock_guard lock(FAgentLock);
        Work(*FAgent);
        return true;
    }

    bool Ping = true;
    bool UpTimeFromAgent = true;

private:
    std::int32_t FID;
    TVersionRec FVersion;
    std::mutex FAgentLock;
    std::unique_ptr<TSimpleSNMPAgent> FAgent;
};

// What the writer reported.
struct RuleEventLog {
    struct Index {
        std::int32_t Tag, Group, Device, Rule;
        std::int64_t Value;
    };
    struct Text {
        std::int32_t Tag, Group, Device, Rule;
        QString Value;
    };

    TMDSRuleEvents Events() {
        TMDSRuleEvents e;
        e.OnSavePermitIndex = [this](std::int32_t T, std::int32_t G, std::int32_t D, std::int32_t R, std::int64_t I) {
            std::lock_guard lock(Lock);
            Indexes.push_back({T, G, D, R, I});
        };
        e.OnSaveRuleSettingLog = [this](std::int32_t T, std::int32_t G, std::int32_t D, std::int32_t R,
                                        const QString& X) {
            std::lock_guard lock(Lock);
            Texts.push_back({T, G, D, R, X});
        };
        return e;
    }

    std::mutex Lock;
    std::vector<Index> Indexes;
    std::vector<Text> Texts;
};

inline TPermitRuleRec SampleRule(std::int32_t Group, std::int32_t Rule, const QString& Comment = QString()) {
    TPermitRuleRec r;
    r.GroupID = Group;
    r.RuleID = Rule;
    r.Tag = 7;
    r.Comment = Comment;
    r.RuleType = 1;
    r.Protocol = 6;
    r.SrcMac = QStringLiteral("0011.2233.4455");
    r.SrcMacMask = QStringLiteral("FFFF.FF00.0000");
    r.DstMac = QStringLiteral("any");
    r.SrcIP = QStringLiteral("10.0.0.%1").arg(Rule % 250);
    r.DstIP = QStringLiteral("any");
    r.SrcPort = TPermitRuleRec::PortText(-1);
    r.DstPort = TPermitRuleRec::PortText(443);
    return r;
}

// Comments of the installed rules, in index order.
inline QStringList InstalledComments() {
    QStringList out;
    for (const auto& row : RuleSwitch().RuleRows()) {
        out << row.Fields.value(8);
    }
    return out;
}

} // namespace kro::test
