#pragma once
// What the summary tests share: devices of the kinds the summary tells apart, the summary's sources with the
// main form's notices recorded, and a values file of a switch for the snmpd fixture.

#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "console/views/UF_SNMPSummary3.h"

#include "testing/SnmpdFixture.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

namespace kro::console::test {

using kro::test::PassValue;
using kro::test::SnmpdFixture;

// An own switch (or another device) at Host with four ports, connected and with its agent normal.
inline std::unique_ptr<TKRODevice> MakeSummaryDevice(int ModelCode, bool Own = true,
                                                     const QString& Host = QStringLiteral("127.0.0.1")) {
    auto d = std::make_unique<TKRODevice>(0, 0, 0, 1003, QStringLiteral("Switch 3"));
    d->SetDeviceType(Own ? kDeviceTypeOwnSwitch : 2);
    d->SetModelCode(static_cast<std::uint8_t>(ModelCode));
    TConsoleModelRecord rec{};
    rec.PortCount = 4;
    rec.GeRange[0] = 1;
    rec.GeRange[1] = 4;
    d->SetModelRecord(rec);
    d->PortCount = 4;
    d->PortAdminStates.assign(4, 0);
    d->PortPoEStates.assign(4, 0);
    d->PortIndexNames = QStringList{"1", "2", "3", "4"};
    d->SetIP(Host);
    d->Comunity_R = QString::fromLatin1(SnmpdFixture::ReadCommunity);
    d->Comunity_W = QString::fromLatin1(SnmpdFixture::WriteCommunity);
    d->SNMPVersion = 2;
    d->SupportSNMP = true;
    d->HealthShown = true;
    d->SetActive(true);
    d->SetLinkState(kLinkStateConnected);
    d->SetAgentState(1);
    return d;
}

// A port's state value as the agents report it: the link byte, the speed code above it (3: 1G).
inline void SetOperState(TKRODevice& D, int Port, int Link, int SpeedCode = 3) {
    const std::int32_t v = Link | SpeedCode << 8;
    std::memcpy(D.PortTable.data() + (Port - 1) * 4, &v, 4);
}

// The summary's sources with what it tells the main form recorded.
struct SummaryRecorder {
    QStringList Work;     // "0"/"1" per 6030 (before/after)
    QStringList Monitor;  // "0"/"1" per monitor timer change
    QList<int> AdminRead; // 6034
    QList<QUrl> Opened;
    QStringList Messages;
    int Terminals = 0;
    bool Paused = false;
    bool Linked = true; // the server link as the strip's timer sees it
    TManageObj* Selected = nullptr;
    QString Version = QStringLiteral("1.0.0.000");
    bool IPM = false;
    QHash<int, QByteArray> RadioTexts; // request code -> the text the server gives
    std::function<void()> OnWork;      // called at each 6030 after it is recorded
    int Before() const { return static_cast<int>(Work.count(QStringLiteral("0"))); }
    int After() const { return static_cast<int>(Work.count(QStringLiteral("1"))); }

    TSummarySources Sources(int AgentPort) {
        TSummarySources s = ConsoleSummarySources();
        s.SNMPWork = [this](int, bool After) {
            Work << (After ? QStringLiteral("1") : QStringLiteral("0"));
            if (OnWork) {
                OnWork();
            }
        };
        s.Traffic.SNMPWork = {};
        s.MonitorTimer = [this](bool On) { Monitor << (On ? QStringLiteral("1") : QStringLiteral("0")); };
        s.PortAdminStatusRead = [this](int ID) { AdminRead << ID; };
        s.SelectedObject = [this] { return Selected; };
        s.Version = [this] { return Version; };
        s.IPMEnabled = [this] { return IPM; };
        s.Paused = [this] { return Paused; };
        s.Closing = [] { return false; };
        s.Connected = [this] { return Linked; };
        s.ReloadDevice = [](int) {};
        s.LoadPortDescriptions = [](TKRODevice&) {};
        s.OpenTerminal = [this] { ++Terminals; };
        s.OpenUrl = [this](const QUrl& Url) {
            Opened << Url;
            return true;
        };
        s.ShowMessage = [this](const QString& Text) { Messages << Text; };
        s.RequestRadio = [this](TKRODevice& D, int Code) {
            if (!RadioTexts.contains(Code)) {
                return -1;
            }
            (Code == 1850 ? D.RadioText1 : Code == 1851 ? D.RadioText2 : D.RadioText3) = RadioTexts.value(Code);
            return 0;
        };
        s.AgentPort = AgentPort;
        // snmpd's script answers within milliseconds alone, but a suite that loads the machine can hold it for
        // seconds; no test here waits for a time-out.
        s.Timeout = 10;
        return s;
    }
};

inline PassValue Val(const QString& Oid, const char* Type, const QString& Value) {
    return PassValue{Oid, QString::fromLatin1(Type), Value};
}

// A switch's MIB-II: system group, four interfaces (port 3 a 10 Gbit/s port behind a 32-bit ifSpeed, port 4 one
// that needs ifHighSpeed), ARP, address and route tables, and the IP, ICMP, TCP and UDP groups.
inline std::vector<PassValue> SwitchMib2() {
    std::vector<PassValue> v;
    const QString sys = QStringLiteral("1.3.6.1.2.1.1.");
    v.push_back(Val(sys + "1.0", "string", QStringLiteral("Test switch")));
    v.push_back(Val(sys + "2.0", "objectid", QStringLiteral("1.3.6.1.4.1.59046.1")));
    v.push_back(Val(sys + "3.0", "timeticks", QStringLiteral("8640000")));
    v.push_back(Val(sys + "4.0", "string", QStringLiteral("noc@example.net")));
    v.push_back(Val(sys + "5.0", "string", QStringLiteral("sw3")));
    v.push_back(Val(sys + "6.0", "string", QStringLiteral("Rack 7")));
    const QString ift = QStringLiteral("1.3.6.1.2.1.2.2.1.");
    const char* speeds[] = {"100000000", "1000000000", "1410065408", "4294967295"};
    for (int i = 1; i <= 4; ++i) {
        const QString n = QString::number(i);
        v.push_back(Val(ift + "2." + n, "string", i == 2 ? QString() : QStringLiteral("port %1").arg(i)));
        v.push_back(Val(ift + "5." + n, "gauge", QString::fromLatin1(speeds[i - 1])));
        v.push_back(Val(ift + "6." + n, "octet", QStringLiteral("00 1a 2b 3c 4d 0%1").arg(i)));
        v.push_back(Val(ift + "7." + n, "integer", i == 1 ? QStringLiteral("2") : QStringLiteral("1")));
        for (int c = 10; c <= 20; ++c) {
            v.push_back(Val(ift + QString::number(c) + "." + n, "counter", QString::number(c * 100 + i)));
        }
    }
    v.push_back(Val(QStringLiteral("1.3.6.1.2.1.31.1.1.1.15.4"), "gauge", QStringLiteral("40000")));
    // ARP: the second row has no physical address (a sparse column).
    v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.22.1.3.1.10.0.0.7"), "ipaddress", QStringLiteral("10.0.0.7")));
    v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.22.1.3.1.10.0.0.9"), "ipaddress", QStringLiteral("10.0.0.9")));
    v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.22.1.2.1.10.0.0.9"), "octet", QStringLiteral("00 1a 2b 3c 4d 5e")));
    v.push_back(
        Val(QStringLiteral("1.3.6.1.2.1.4.35.1.4.1.1.4.10.0.0.9"), "octet", QStringLiteral("00 1a 2b 3c 4d 5e")));
    v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.20.1.1.10.0.0.1"), "ipaddress", QStringLiteral("10.0.0.1")));
    v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.20.1.3.10.0.0.1"), "ipaddress", QStringLiteral("255.255.255.0")));
    for (const char* dest : {"0.0.0.0", "10.0.0.0"}) {
        const QString d = QString::fromLatin1(dest);
        v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.21.1.1.") + d, "ipaddress", d));
        v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.21.1.2.") + d, "integer", QStringLiteral("1")));
        v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.21.1.7.") + d, "ipaddress", QStringLiteral("10.0.0.254")));
        v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.21.1.11.") + d, "ipaddress",
                        d == QStringLiteral("0.0.0.0") ? d : QStringLiteral("255.0.0.0")));
    }
    for (int n : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 23}) {
        v.push_back(Val(QStringLiteral("1.3.6.1.2.1.4.%1.0").arg(n), "counter", QString::number(1000 + n)));
    }
    for (int n = 1; n <= 26; ++n) {
        v.push_back(Val(QStringLiteral("1.3.6.1.2.1.5.%1.0").arg(n), "counter", QString::number(n)));
    }
    for (int n = 5; n <= 12; ++n) {
        v.push_back(
            Val(QStringLiteral("1.3.6.1.2.1.6.%1.0").arg(n), n == 9 ? "gauge" : "counter", QString::number(600 + n)));
    }
    for (int n = 1; n <= 4; ++n) {
        v.push_back(Val(QStringLiteral("1.3.6.1.2.1.7.%1.0").arg(n), "counter", QString::number(700 + n)));
    }
    return v;
}

template <class Pred> bool WaitUntil(Pred Done, int Milliseconds = 30000) {
    QDeadlineTimer deadline(Milliseconds);
    while (!Done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

} // namespace kro::console::test
