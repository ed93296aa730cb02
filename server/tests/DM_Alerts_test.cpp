/*
 * Exercises the alert store and its mail against a database and a local SMTP sink. A test builds a
 * raw status message, hands it to the store under a clock it moves by hand, then reads back the
 * CurrentAlert rows, the dated history table and the mail text waiting in the account. Reports
 * work by change: a new state is compared with the one kept on the device, so a test must leave
 * the device in a different state before it can expect an alert. Closed rows carry State 4 until
 * they are moved to history. The two fixture suites run once for each database engine, while the
 * options test needs no database.
 */
#include "server/DM_Alerts.h"

#include "server/tests/DataModuleFixture.h"
#include "testing/DetectionMessages.h"

#include "common/CU_IniFile.h"
#include "testing/SmtpSink.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

namespace kro {
namespace {

using test::DataModuleTest;
using test::SmtpSink;

class AlertStoreTest : public DataModuleTest {
protected:
    // The main hardware status: fan 1 at byte 1, the temperature at byte 9.
    static QByteArray HWStatus(std::uint8_t Fan1, std::int8_t Temperature) {
        // Bytes that are not set stay 0. The limits are not part of this message, so tests of the
        // main status set them on the device instead.
        QByteArray m(12, '\0');
        m[1] = static_cast<char>(Fan1);
        m[9] = static_cast<char>(Temperature);
        return m;
    }
    // The PoE status: fans 1..10 at bytes 1..10, temperature, low and high limit at bytes 13..15.
    static QByteArray PoEStatus(const std::vector<std::uint8_t>& Fans, std::int8_t Current, std::int8_t Low,
                                std::int8_t High) {
        QByteArray m(16, '\0');
        for (std::size_t i = 0; i < 10; ++i) {
            // Fans missing from the list get state 2, which ends the fan list for the store.
            // PoEStatus({1, 0}, ...) thus gives byte 1 = 1, byte 2 = 0 and bytes 3 to 10 = 2.
            m[static_cast<int>(i) + 1] = static_cast<char>(i < Fans.size() ? Fans[i] : 2);
        }
        m[13] = static_cast<char>(Current);
        m[14] = static_cast<char>(Low);
        m[15] = static_cast<char>(High);
        return m;
    }
    // Packs the two supply states as Save_PowerStatus reads them: supply 1 in bits 8 to 15, supply
    // 2 in bits 16 to 23. Power(2, 1) is 0x00010200.
    static std::uint32_t Power(std::uint8_t Supply1, std::uint8_t Supply2) {
        return (static_cast<std::uint32_t>(Supply1) << 8) | (static_cast<std::uint32_t>(Supply2) << 16);
    }
    // Rows are ordered by ticket number, not by time of insertion. The two orders differ once the
    // ticket counter has wrapped.
    std::vector<QVariantMap> Open() { return Rows(QStringLiteral("CurrentAlert"), QStringLiteral("TicketNo")); }
    std::vector<QVariantMap> History(const QDate& Day) { return Rows(AlertTable(Day), QStringLiteral("TicketNo")); }
    static QStringList Msgs(const std::vector<QVariantMap>& Rows) {
        QStringList texts;
        for (const QVariantMap& r : Rows) {
            texts << r.value(QStringLiteral("msg")).toString();
        }
        return texts;
    }
};

TEST_P(AlertStoreTest, HardwareAlertOpensClosesAndMovesToItsOpeningDay) {
    auto manager = Account(1);
    TKRO_Device* device = Device(kDevice, manager);
    // Taken before the clock moves. The fixture's clock starts at 10:00:00, so the advance below
    // stays within this day and ends on its last second.
    const QDate day = Clock.Now().date();
    Clock.Advance(13 * 3600 + 59 * 60 + 59); // 23:59:59
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));

    auto open = Open();
    ASSERT_EQ(open.size(), 1u);
    const QVariantMap& a = open[0];
    EXPECT_EQ(a.value("ticketno").toLongLong(), 1);
    // The date is stored as a count of days from 1899-12-30 and the time as seconds since
    // midnight: 23:59:59 is 23 * 3600 + 59 * 60 + 59 = 86399.
    EXPECT_EQ(a.value("logdate").toInt(), static_cast<int>(QDate(1899, 12, 30).daysTo(day)));
    EXPECT_EQ(a.value("logtime").toInt(), 86399);
    EXPECT_EQ(a.value("device_id").toInt(), kDevice);
    EXPECT_EQ(a.value("logtype").toInt(), 2);
    EXPECT_EQ(a.value("logcode").toInt(), 1);
    EXPECT_EQ(a.value("logcode2").toInt(), 1);
    EXPECT_EQ(a.value("logcode3").toInt(), 0);
    EXPECT_EQ(a.value("state").toInt(), 0);
    EXPECT_EQ(a.value("msg").toString(), QStringLiteral("Fan OFF(-)"));
    EXPECT_EQ(device->GetFanState(1), 0);
    EXPECT_TRUE(MailText(*manager).join('\n').contains(QStringLiteral("Fan OFF(-)")));

    // Closed the next day: it goes to the table of the day it opened.
    Clock.Advance(2);
    // It is now 00:00:01 on the next day. Fan 1 goes from 0 to 1, which closes the alert and moves
    // it in the same call, so CurrentAlert is empty straight afterwards.
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(1, 30));
    EXPECT_TRUE(Open().empty());
    const auto moved = History(day);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].value("state").toInt(), 4);
    EXPECT_EQ(moved[0].value("msg").toString(), QStringLiteral("Fan OFF(-)"));
    // The update time is the moment of closing, on the new day, although the row lies in the table
    // of the day before.
    EXPECT_EQ(moved[0].value("updatetime").toDateTime(), Clock.Now());
    EXPECT_TRUE(History(day.addDays(1)).empty());
    // Fan 1 reads as present again, so the closing mail went out too.
    EXPECT_TRUE(MailText(*manager).join('\n').contains(QStringLiteral("Fan ON")));
    // Opening and closing both count as changes, hence at least 2. The lower bound leaves room for
    // other events that raise the same counter.
    const std::int32_t changes = FSysBlocks->ServerStateSnapshot()->AlertEventCount;
    EXPECT_GE(changes, 2);
}

TEST_P(AlertStoreTest, ClosingOneDevicesAlertMovesEveryClosedAlert) {
    Device(kDevice);
    Device(kOtherDevice);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    Alerts->Save_HWStatus(Data(kOtherDevice), HWStatus(0, 30));
    // A row left closed (State 4) by hand: the next close of any device moves it along.
    Exec(QStringLiteral("UPDATE CurrentAlert SET State = 4 WHERE DEVICE_ID = :pID"), {{"pID", kOtherDevice}});
    // Only kDevice changes state here. The move that follows its close picks rows by State 4 and
    // not by device, so the row of kOtherDevice goes to history as well.
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(1, 30));
    EXPECT_TRUE(Open().empty());
    EXPECT_EQ(History(Clock.Now().date()).size(), 2u);
}

// One temperature report and whether it must open an alert. Poe48 selects the message type, and
// with it how a reading equal to the high limit is judged.
struct TempCase {
    const char* Name;
    bool Poe48;
    std::int8_t Current;
    bool Opens;
};

TEST_P(AlertStoreTest, TemperatureLimits) {
    // Limits 0 .. 40: the main status counts 40 as out of range, the 48-port PoE status as within.
    const TempCase cases[] = {
        {"main at low", false, 0, false},  {"main below low", false, -1, true}, {"main high - 1", false, 39, false},
        {"main at high", false, 40, true}, {"poe48 at high", true, 40, false},  {"poe48 above", true, 41, true},
        {"poe48 at low", true, 0, false},  {"poe48 below", true, -1, true},
    };
    TKRO_Device* device = Device(kDevice);
    for (const TempCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from the same limits and from status 1, in range. An earlier case may
        // have left status 0, and then an out-of-range reading would be no change.
        device->SetTempLow(0);
        device->SetTempHigh(40);
        device->SetTempStatus(1);
        if (c.Poe48) {
            // The PoE message carries its own limits, 0 and 40 here, equal to those set on the
            // device, so both branches test the same range.
            Alerts->Save_HWStatusPoE_48(Data(kDevice), PoEStatus({1}, c.Current, 0, 40));
        } else {
            Alerts->Save_HWStatus(Data(kDevice), HWStatus(1, c.Current));
        }
        const auto open = Open();
        ASSERT_EQ(open.size(), c.Opens ? 1u : 0u);
        if (c.Opens) {
            EXPECT_EQ(open[0].value("logcode2").toInt(), 2);
            EXPECT_EQ(open[0].value("msg").toString(),
                      QStringLiteral("Temperature RangeOver(Range : 0C ~ 40 C / Current : %1 C)").arg(c.Current));
            // Opening the alert also stores status 0 on the device. Status 0 means out of range.
            EXPECT_EQ(device->GetTempStatus(), 0);
            // Leaves the table empty for the next case, which counts all open rows.
            Exec(QStringLiteral("DELETE FROM CurrentAlert"));
        }
    }
}

TEST_P(AlertStoreTest, PoEFans) {
    auto manager = Account(1);
    TKRO_Device* device = Device(kDevice, manager);
    EXPECT_EQ(device->GetFanState(2), 2);
    // Fan 2 from its first-report state 2 to 1: nothing to close, no mail.
    Alerts->Save_HWStatusPoE(Data(kDevice), PoEStatus({1, 1}, 20, 0, 40));
    EXPECT_TRUE(Open().empty());
    EXPECT_TRUE(MailText(*manager).isEmpty());
    EXPECT_EQ(device->GetFanState(2), 1);

    // Fan 2 goes from 1 to 0, a real change, so this report opens an alert. The fan number appears
    // in the text and in logcode3.
    Alerts->Save_HWStatusPoE(Data(kDevice), PoEStatus({1, 0}, 20, 0, 40));
    auto open = Open();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value("msg").toString(), QStringLiteral("Fan OFF(2)"));
    EXPECT_EQ(open[0].value("logcode3").toInt(), 2);
    Alerts->Save_HWStatusPoE(Data(kDevice), PoEStatus({1, 1}, 20, 0, 40));
    EXPECT_TRUE(Open().empty());
    EXPECT_TRUE(MailText(*manager).join('\n').contains(QStringLiteral("Fan ON(2)")));

    // A state 2 ends the list: fans behind it are not looked at.
    Alerts->Save_HWStatusPoE(Data(kDevice), PoEStatus({1, 2, 0}, 20, 0, 40));
    EXPECT_TRUE(Open().empty());
    // Fan 3 was sent as 0 but stands behind fan 2 with state 2, so its stored state keeps the
    // initial 2 and no alert opens.
    EXPECT_EQ(device->GetFanState(3), 2);

    // The extended fans 11..20.
    QByteArray ex(11, '\x02');
    // Byte 1 of the extended message is fan 11, so byte n stands for fan 10 + n. The remaining
    // bytes are 2, and only fan 11 is reported off.
    ex[1] = 0;
    Alerts->Save_FAN_StatusEX(Data(kDevice), ex);
    open = Open();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value("msg").toString(), QStringLiteral("Fan OFF(11)"));
    EXPECT_EQ(open[0].value("logcode3").toInt(), 11);
}

TEST_P(AlertStoreTest, PowerSupplies) {
    TKRO_Device* device = Device(kDevice);
    // Both supplies start at 1, the working state, so that the first report changes supply 1
    // alone.
    device->SetPower1State(1);
    device->SetPower2State(1);
    Alerts->Save_PowerStatus(Data(kDevice), Power(2, 1));
    EXPECT_EQ(Msgs(Open()), QStringList{QStringLiteral("Power Fail (1)")});
    device->SetPower1State(2); // the caller stores the state afterwards

    // 2 to 0: the fail alert is closed and moved, the remove alert opens.
    Alerts->Save_PowerStatus(Data(kDevice), Power(0, 1));
    const auto open = Open();
    EXPECT_EQ(Msgs(open), QStringList{QStringLiteral("Power Remove(1)")});
    // Removal of supply 1 has logcode2 3 and removal of supply 2 has 4, while logcode3 holds the
    // supply number.
    EXPECT_EQ(open[0].value("logcode2").toInt(), 3);
    EXPECT_EQ(open[0].value("logcode3").toInt(), 1);
    EXPECT_EQ(Msgs(History(Clock.Now().date())), QStringList{QStringLiteral("Power Fail (1)")});
    // Save_PowerStatus compares with the stored state but does not update it. Without this line
    // the next report would again look like a change of supply 1 from 2 to 0.
    device->SetPower1State(0);

    // Supply 2 has its own codes.
    Alerts->Save_PowerStatus(Data(kDevice), Power(0, 0));
    // The alert for supply 1 stays open because its state did not change. The new one has the
    // higher ticket and therefore comes second.
    const auto both = Open();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].value("msg").toString(), QStringLiteral("Power Remove(2)"));
    EXPECT_EQ(both[1].value("logcode2").toInt(), 4);
    EXPECT_EQ(both[1].value("logcode3").toInt(), 2);
}

TEST_P(AlertStoreTest, TicketsWrapAfterTheLargestNumber) {
    Device(kDevice);
    // One below the largest signed 32-bit number. The next ticket is 2147483647, and the one after
    // it starts again at 1.
    FOptions->SetNextIDCounter(2147483646);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    // Fan 1 is still 0, so this report adds no second fan alert. Only the temperature opens one,
    // and it gets ticket 1.
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 60)); // temperature out of range too
    const auto open = Open();
    ASSERT_EQ(open.size(), 2u);
    // Sorted by ticket, the later temperature alert comes first and the older fan alert last.
    EXPECT_EQ(open[0].value("ticketno").toLongLong(), 1);
    EXPECT_EQ(open[1].value("ticketno").toLongLong(), 2147483647);
}

TEST_P(AlertStoreTest, DisconnectClosesOpenAlertsIntoHistoryAndEndsDetections) {
    TKRO_Device* device = Device(kDevice);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    const auto now = static_cast<std::int32_t>(Clock.Now().toSecsSinceEpoch());
    // The device needs a running detection, both in the filter list and as a row in MDS_Tmp, so
    // that the disconnect has something to end.
    ASSERT_TRUE(Filters->AddDetection(kDevice, test::Message(17, test::Detection(77, now), {})) != nullptr);
    Detections->SaveFilterDetecting(Data(kDevice), *Filters->Item(0));
    ASSERT_EQ(Count(QStringLiteral("MDS_Tmp")), 1);

    Clock.Advance(60);
    // The arguments are the old state and then the new one. Going to asDisconnect closes the
    // device's open alerts and ends its detections before the disconnect alert is left as the only
    // open row.
    Alerts->Save_DeviceState(Data(kDevice), asRunning, asDisconnect);
    auto open = Open();
    ASSERT_EQ(open.size(), 1u);
    // For a device state alert, logcode holds the new state itself and logcode2 is -1.
    EXPECT_EQ(open[0].value("logcode").toInt(), asDisconnect);
    EXPECT_EQ(open[0].value("logcode2").toInt(), -1);
    EXPECT_EQ(open[0].value("msg").toString(), QStringLiteral("Disconnect"));
    // The fan alert was closed, not deleted.
    const auto moved = History(Clock.Now().date());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].value("msg").toString(), QStringLiteral("Fan OFF(-)"));
    EXPECT_EQ(moved[0].value("updatetime").toDateTime(), Clock.Now());
    // The device's detection is stored as ended and off the list.
    EXPECT_EQ(Filters->Count(), 0);
    EXPECT_EQ(Count(QStringLiteral("MDS_Tmp")), 0);
    EXPECT_EQ(Count(TableNames::Dated(QStringLiteral("MDS_"), Clock.Now().date())), 1);
    EXPECT_EQ(device->GetDetectTotal(), 0);

    // Coming back closes the disconnect alert, which joins the fan alert in the history: two rows
    // for the day.
    Alerts->Save_DeviceState(Data(kDevice), asDisconnect, asRunning);
    EXPECT_TRUE(Open().empty());
    EXPECT_EQ(History(Clock.Now().date()).size(), 2u);

    // A deleted device records nothing.
    device->SetDeleted(true);
    // The same change of state opened an alert above, so the deleted mark alone makes the
    // difference.
    Alerts->Save_DeviceState(Data(kDevice), asRunning, asDisconnect);
    EXPECT_TRUE(Open().empty());
}

TEST_P(AlertStoreTest, DeleteDeviceAlertsRemovesOnlyThatDevice) {
    Device(kDevice);
    Device(kOtherDevice);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    Alerts->Save_HWStatus(Data(kOtherDevice), HWStatus(0, 30));
    Alerts->DeleteDeviceAlerts(kDevice);
    const auto open = Open();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value("device_id").toInt(), kOtherDevice);
}

TEST_P(AlertStoreTest, TwoThreadsClosingAtOnceMoveEachAlertOnce) {
    constexpr int kRounds = 4;
    constexpr int kAlerts = 30;
    Device(kDevice);
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kAlerts; ++i) {
            // Each alert gets its own number and text, so one round leaves 30 separate open rows.
            Alerts->LogSave_HWAlert(Data(kDevice), 1, QStringLiteral("Fan OFF(%1)").arg(i), i, 1, 1);
        }
        // Closes the rows directly in the table, without the store, so that none is moved before
        // the two threads start.
        Exec(QStringLiteral("UPDATE CurrentAlert SET State = 4"));
        std::atomic<int> moved{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                // Both threads wait here until the flag is set. Otherwise the first could finish
                // its move before the second had been created, and the two would not meet.
                while (!go.load()) {
                    std::this_thread::yield();
                }
                moved += Alerts->MoveClosedAlerts();
                // A database connection belongs to the thread that opened it, so each thread
                // closes its own before it ends.
                Db().CloseConnection();
            });
        }
        go.store(true);
        for (auto& t : threads) {
            t.join();
        }
        // The sum of both results shows that no alert was counted twice or missed: the split may
        // be 30 and 0 or 12 and 18, but the total must be 30.
        EXPECT_EQ(moved.load(), kAlerts);
        EXPECT_TRUE(Open().empty());
        // The history is not emptied between rounds, so it grows to 30, 60, 90 and 120 rows.
        EXPECT_EQ(History(Clock.Now().date()).size(), static_cast<std::size_t>(kAlerts * (round + 1)));
    }
}

TEST_P(AlertStoreTest, AlertsOfAnEarlierRunAreClosedIntoHistoryAtStart) {
    Device(kDevice);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    Alerts->SaveSystemAlert(6);
    ASSERT_EQ(Open().size(), 2u);
    // The detection store's start routine closes both tables' left-overs.
    Clock.Advance(3600);
    // The alert store is passed in because this routine also closes the open alerts, those of
    // devices as well as those of the server.
    Detections->EmptyTempData(*Alerts);
    EXPECT_TRUE(Open().empty());
    const auto moved = History(Clock.Now().date());
    ASSERT_EQ(moved.size(), 2u);
    for (const QVariantMap& r : moved) {
        EXPECT_EQ(r.value("state").toInt(), 4);
        // The rows opened an hour earlier, so this tells the closing time from the opening time.
        EXPECT_EQ(r.value("updatetime").toDateTime(), Clock.Now());
    }
}

TEST_P(AlertStoreTest, ServerAlertsOpenAndCloseByType) {
    auto manager = Account(1);
    FSysBlocks->UpdateServerState([](TKROServerState& s) {
        // 5 GiB free of 100 GiB gives the 5% expected in the management text below.
        s.DiskFree = 5LL * 1024 * 1024 * 1024;
        s.DiskTotal = 100LL * 1024 * 1024 * 1024;
    });
    EXPECT_TRUE(Alerts->SaveSystemAlert(3));
    auto open = Open();
    ASSERT_EQ(open.size(), 1u);
    // Server alerts belong to no device and use device number 0. Their logtype is 100 plus the
    // alert type: 103 for type 3, 106 for type 6.
    EXPECT_EQ(open[0].value("device_id").toInt(), 0);
    EXPECT_EQ(open[0].value("logtype").toInt(), 103);
    EXPECT_EQ(open[0].value("logcode").toInt(), 100);
    EXPECT_EQ(open[0].value("logcode2").toInt(), 5);
    EXPECT_EQ(open[0].value("msg").toString(), QStringLiteral("Low disk space notification"));
    EXPECT_TRUE(open[0].value("management").toString().startsWith(QStringLiteral("Free Space : ")));
    EXPECT_TRUE(open[0].value("management").toString().endsWith(QStringLiteral(" ( 5% )")));
    const QString text = MailText(*manager).join('\n');
    EXPECT_TRUE(text.contains(QStringLiteral("KRO Server."))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Low disk space notification."))) << qPrintable(text);

    EXPECT_TRUE(Alerts->SaveSystemAlert(6));
    EXPECT_EQ(Open().size(), 2u);
    // Type 17 opens no row of its own. It closes the disk space alert that type 3 opened and
    // leaves the one of type 6 alone.
    EXPECT_TRUE(Alerts->SaveSystemAlert(17));
    open = Open();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value("logtype").toInt(), 106);
    EXPECT_EQ(Msgs(History(Clock.Now().date())), QStringList{QStringLiteral("Low disk space notification")});
}

// ---- Mail ----

class AlertMailTest : public AlertStoreTest {
protected:
    // Alert mail through Sink: Authentication 0 plain, 2 with TLS (upgraded on the sink's port when StartTls).
    std::shared_ptr<TUserAccount> MailAccount(std::uint32_t Key, const SmtpSink& Sink, int Authentication,
                                              bool StartTls, bool AttackAlarm = false) {
        // Tests that change MailOptions, such as MaxAttempts, do so before calling this, because
        // the stores are made here. Devices are added afterwards with the account it returns.
        TAccountSettings s;
        s.AttackAlarm = AttackAlarm;
        s.MailFrom = QStringLiteral("kro@server.example");
        s.MailTo = QStringLiteral("ops@site.example");
        s.SMTPServer = Sink.Host();
        s.SMTPPort = Sink.Port();
        s.Authentication = Authentication;
        s.MailAccount = QString::fromLatin1(SmtpSink::User);
        s.MailPassword = QString::fromLatin1(SmtpSink::Password);
        // The sink's own certificate serves as the CA, so a TLS connection can be verified without
        // the system's certificates.
        MailOptions.CAFile = Sink.CertFile();
        // With Authentication 2, a port in this list starts in plain text and is upgraded, while
        // any other port uses TLS from the first byte.
        MailOptions.StartTlsPorts = StartTls ? QList<int>{Sink.Port()} : QList<int>{};
        MakeStores();
        return Account(Key, s);
    }
};

// One way of connecting: the sink's mode together with the account settings that must match it.
struct MailModeCase {
    const char* Name;
    SmtpSink::Mode Mode;
    int Authentication;
    bool StartTls;
};

TEST_P(AlertMailTest, EachModeDeliversTheCollectedText) {
    const MailModeCase cases[] = {
        {"plain", SmtpSink::Mode::Plain, 0, false},
        {"starttls", SmtpSink::Mode::StartTls, 2, true},
        {"implicit tls", SmtpSink::Mode::Tls, 2, false},
    };
    for (const MailModeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SmtpSink sink(c.Mode);
        ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
        // The account key is the index in the table plus 1, so 1, 2 and 3. The loop variable must
        // stay a reference, because the pointer difference needs the element itself and not a
        // copy.
        auto manager = MailAccount(static_cast<std::uint32_t>(&c - cases) + 1, sink, c.Authentication, c.StartTls);
        Device(kDevice, manager);
        Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
        Alerts->SendAlertMail(3955000000);
        ASSERT_EQ(sink.Mails().size(), 1);
        const test::SinkMail m = sink.Mails().at(0);
        EXPECT_EQ(m.Tls, c.Authentication == 2);
        EXPECT_EQ(m.AuthUser, c.Authentication == 2 ? QString::fromLatin1(SmtpSink::User) : QString());
        EXPECT_EQ(m.MailFrom, QStringLiteral("kro@server.example"));
        EXPECT_EQ(m.Recipients, QStringList{QStringLiteral("ops@site.example")});
        EXPECT_EQ(m.Header("subject"), QStringLiteral("KRO Alert Message : 2025.03.14"));
        EXPECT_EQ(m.Header("reply-to"), QStringLiteral("ops@site.example"));
        EXPECT_TRUE(m.Body.startsWith(QStringLiteral("KRO Alarm Service (Server IP : 10.0.0.1)\n")))
            << qPrintable(m.Body);
        EXPECT_TRUE(m.Body.contains(QStringLiteral("H/W Alarm"))) << qPrintable(m.Body);
        EXPECT_TRUE(m.Body.contains(QStringLiteral("Fan OFF(-)"))) << qPrintable(m.Body);
        // After a delivery the account's text is empty, so the next pass does not send it again.
        EXPECT_TRUE(MailText(*manager).isEmpty());
        EXPECT_EQ(manager->MailFailureCount(), 0u);
        Users->Clear();
        Exec(QStringLiteral("DELETE FROM CurrentAlert"));
        // Puts fan 1 back to 1. The next round reports 0 again, and without this it would be no
        // change: no alert and no mail.
        Server->ID_Of(kDevice)->SetFanState(1, 1);
    }
}

TEST_P(AlertMailTest, AFailedPassIsDeliveredByALaterOne) {
    SmtpSink sink(SmtpSink::Mode::Plain);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    auto manager = MailAccount(1, sink, 0, false);
    Device(kDevice, manager);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));

    // Refused: the text waits for the next pass.
    sink.SetRefusing(true);
    Alerts->SendAlertMail(3955000000);
    EXPECT_TRUE(sink.Mails().isEmpty());
    EXPECT_EQ(Alerts->PendingMailCount(), 1);
    EXPECT_EQ(manager->MailFailureCount(), 1u);

    // Down: still waiting.
    const int port = sink.Port();
    sink.Stop();
    Alerts->SendAlertMail(3955000001);
    EXPECT_EQ(Alerts->PendingMailCount(), 1);
    EXPECT_EQ(manager->MailFailureCount(), 2u);

    sink.SetRefusing(false);
    ASSERT_TRUE(sink.Start(port)) << qPrintable(sink.Error());
    Alerts->SendAlertMail(3955000002);
    ASSERT_EQ(sink.Mails().size(), 1);
    EXPECT_TRUE(sink.Mails().at(0).Body.contains(QStringLiteral("Fan OFF(-)")));
    EXPECT_EQ(Alerts->PendingMailCount(), 0);
    // A delivery sets the failure count back from 2 to 0.
    EXPECT_EQ(manager->MailFailureCount(), 0u);
    const std::int64_t stamp = FSysBlocks->WatchDog()->Entries[wdSMTPSender].Time;
    // The watchdog entry holds the time given to the latest pass, not the clock of the fixture.
    EXPECT_EQ(stamp, 3955000002);
}

TEST_P(AlertMailTest, RetriesAreBoundedThenTheMailIsLoggedAsLost) {
    SmtpSink sink(SmtpSink::Mode::Plain);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    // Must be set before MailAccount makes the stores. The first refused pass keeps the mail, and
    // the second reaches the limit and drops it.
    MailOptions.MaxAttempts = 2;
    auto manager = MailAccount(1, sink, 0, false);
    Device(kDevice, manager);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    sink.SetRefusing(true);
    Alerts->SendAlertMail(3955000000);
    EXPECT_EQ(Alerts->PendingMailCount(), 1);
    Alerts->SendAlertMail(3955000001);
    EXPECT_EQ(Alerts->PendingMailCount(), 0);
    sink.SetRefusing(false);
    Alerts->SendAlertMail(3955000002);
    // The sink accepts mail again, yet nothing arrives: a dropped mail is not taken up by a later
    // pass.
    EXPECT_TRUE(sink.Mails().isEmpty());
    // The log is flushed before its file is read, since the entry may not have been written yet.
    FlushExceptionLog();
    EXPECT_TRUE(test::DailyLogText().contains("Mail lost"));
}

// A detection's mail names its signature as the switch sent it, in UTF-8 or in code page 949, at its start and at
// its end.
TEST_P(AlertMailTest, DetectionMailShowsTheSignatureAsSent) {
    SmtpSink sink(SmtpSink::Mode::Plain);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    // The last argument turns on AttackAlarm, which the other mail tests leave off, so that
    // detections add to this account's text.
    auto manager = MailAccount(1, sink, 0, false, true);
    Device(kDevice, manager);
    struct Case {
        const char* Name;
        QByteArray Sent;
        QString Shown;
    };
    // The last case pads the 9 bytes of the name with 20 letters A to 29, then adds the first byte
    // of a two-byte character. The mail must show the name and the 20 letters and drop the lone
    // byte.
    const Case cases[] = {
        {"utf-8", QStringLiteral("포트 스캔 탐지").toUtf8(), QStringLiteral("포트 스캔 탐지")},
        {"cp949", QByteArray::fromHex("c6f7c6ae20bdbac4b5"), QStringLiteral("포트 스캔")},
        {"cp949 cut in a character", QByteArray::fromHex("c6f7c6ae20bdbac4b5").leftJustified(29, 'A') + "\xc6",
         QStringLiteral("포트 스캔") + QString(20, u'A')},
    };
    std::int32_t seq = 300;
    const auto now = static_cast<std::int32_t>(Clock.Now().toSecsSinceEpoch());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMDSDetectionRec r = test::Detection(++seq, now);
        // Clears the whole field first, because memcpy adds no terminator and a shorter name would
        // be followed by old bytes.
        std::memset(r.SigName, 0, sizeof(r.SigName));
        std::memcpy(r.SigName, c.Sent.constData(),
                    std::min(sizeof(r.SigName), static_cast<std::size_t>(c.Sent.size())));
        TMDS_Filter* f = Filters->AddDetection(kDevice, test::Message(11, r, {}));
        ASSERT_NE(f, nullptr);
        Detections->SaveFilterDetecting(Data(kDevice), *f);
        // The detection is marked as reported before its end is saved. That second save adds the
        // closing text to the mail.
        f->SetState(fsReported);
        Detections->SaveFilterLeaveData(Data(kDevice), *f);
        // The sink keeps the mails of earlier cases, so the new one is checked against the count
        // before the pass.
        const qsizetype before = sink.Mails().size();
        Alerts->SendAlertMail(3955000000 + seq);
        ASSERT_EQ(sink.Mails().size(), before + 1);
        const QString body = sink.Mails().back().Body;
        // Two matches: one from the text at the start of the detection and one from the text at
        // its end. The line break after the name proves that nothing trails it.
        EXPECT_EQ(body.count(QStringLiteral("    - Type : ") + c.Shown + u'\n'), 2) << qPrintable(body);
        EXPECT_FALSE(body.contains(QChar::ReplacementCharacter)) << qPrintable(body);
        Filters->ClearList();
    }
}

TEST_P(AlertMailTest, CertificateForAnotherHostIsRefused) {
    // The certificate names a host other than the one the account connects to. It is still the CA
    // in the options, so the name is the only thing that fails.
    SmtpSink sink(SmtpSink::Mode::Tls, QStringLiteral("mail.invalid"));
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    auto manager = MailAccount(1, sink, 2, false);
    Device(kDevice, manager);
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    Alerts->SendAlertMail(3955000000);
    EXPECT_TRUE(sink.Mails().isEmpty());
    // A refused certificate counts like any other failed delivery: the mail stays pending for a
    // later pass.
    EXPECT_EQ(Alerts->PendingMailCount(), 1);
    EXPECT_EQ(manager->MailFailureCount(), 1u);
}

TEST_P(AlertMailTest, InvalidSettingsAndHeaderOnlyTextsSendNothing) {
    SmtpSink sink(SmtpSink::Mode::Plain);
    ASSERT_TRUE(sink.Start()) << qPrintable(sink.Error());
    auto valid = MailAccount(1, sink, 0, false);
    TAccountSettings bad = valid->Settings();
    // Authentication 1 without a password makes the account not ready for mail, even though its
    // server and addresses are filled in.
    bad.Authentication = 1;
    bad.MailPassword.clear();
    auto invalid = Account(2, bad);
    ASSERT_FALSE(invalid->MailReady());
    Device(kDevice, invalid);

    // The invalid account's text is logged and cleared at each pass.
    Alerts->Save_HWStatus(Data(kDevice), HWStatus(0, 30));
    EXPECT_FALSE(MailText(*invalid).isEmpty());
    // The valid one holds only the two header lines and one more: nothing goes out, the text stays.
    valid->LockMailText() << QStringLiteral("header") << QStringLiteral("----") << QStringLiteral("x");
    valid->UnlockMailText();
    Alerts->SendAlertMail(3955000000);
    EXPECT_TRUE(sink.Mails().isEmpty());
    EXPECT_TRUE(MailText(*invalid).isEmpty());
    EXPECT_EQ(MailText(*valid).size(), 3);
    // Neither account leaves a pending mail: one text was dropped, and the other was too short to
    // become a mail.
    EXPECT_EQ(Alerts->PendingMailCount(), 0);
}

TEST_P(AlertMailTest, ServerAlertMailsAfterLeavingTheEventLock) {
    SmtpSink stall(SmtpSink::Mode::Stall);
    ASSERT_TRUE(stall.Start()) << qPrintable(stall.Error());
    MailAccount(1, stall, 0, false);
    std::atomic<bool> done{false};
    // OnSystemAlert saves the alert and then runs the mail pass on its own thread, which hangs on
    // the silent server while this thread looks at the locks.
    std::thread alert([&] {
        Alerts->OnSystemAlert(6);
        Db().CloseConnection();
        done.store(true);
    });
    // While the pass waits for the silent server, the event lock and the account list are free.
    bool lockFree = false;
    QElapsedTimer t;
    t.start();
    // Ends when the pass ends or after 60 seconds, so a lock that is never released fails the test
    // instead of blocking it here.
    while (!done.load() && t.elapsed() < 60000) {
        if (Open().size() == 1 && EventLock.try_lock()) {
            // Read while the lock is held. A free lock proves something only if the pass is still
            // running, since after its end the lock would be free anyway.
            const bool running = !done.load();
            EventLock.unlock();
            if (running && Users->Count() == 1) {
                lockFree = true;
                break;
            }
        }
        QThread::msleep(5);
    }
    alert.join();
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(Alerts->PendingMailCount(), 1);
}

TEST_P(AlertMailTest, FirstPassSetsTheInterval) {
    FBlock.AlertMailInterval = 240;
    // Stays 0 if the pass does not call back.
    int interval = 0;
    Alerts->FirstAlertMailPass(3955000000, [&](int Seconds) { interval = Seconds; });
    EXPECT_EQ(interval, FOptions->GetAlertMailInterval());
}

TEST(AlertMailOptionsTest, ReadFromTheMailSection) {
    test::TempHome home;
    home.WriteFile(QStringLiteral("KRO_SVC.INI"),
                   "[Mail]\nCAFile=Data/ca.pem\nAllowPlainLogin=1\nStartTlsPorts=587, 2587,x,70000\nMaxAttempts=3\n");
    // A relative CAFile is taken from the home directory. The port list allows spaces and drops
    // entries that are no port: x is not a number and 70000 is above 65535.
    const TAlertMailOptions o =
        TAlertMailOptions::FromIni(TIniFile(home.FilePath(QStringLiteral("KRO_SVC.INI"))), home.Path());
    EXPECT_EQ(o.CAFile, home.FilePath(QStringLiteral("Data/ca.pem")));
    EXPECT_TRUE(o.AllowPlainLogin);
    EXPECT_EQ(o.StartTlsPorts, (QList<int>{587, 2587}));
    EXPECT_EQ(o.MaxAttempts, 3);

    home.WriteFile(QStringLiteral("empty.ini"), "");
    const TAlertMailOptions d =
        TAlertMailOptions::FromIni(TIniFile(home.FilePath(QStringLiteral("empty.ini"))), home.Path());
    EXPECT_TRUE(d.CAFile.isEmpty());
    EXPECT_FALSE(d.AllowPlainLogin);
    // Without a setting, the ports upgraded by STARTTLS are 25 and 587, and a mail gets 5
    // attempts.
    EXPECT_EQ(d.StartTlsPorts, (QList<int>{25, 587}));
    EXPECT_EQ(d.MaxAttempts, 5);
}

INSTANTIATE_TEST_SUITE_P(Engines, AlertStoreTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);
// Tests written for the base fixture are not inherited, so each suite needs its own line here.
// Without it the mail tests would not run on any engine.
INSTANTIATE_TEST_SUITE_P(Engines, AlertMailTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
