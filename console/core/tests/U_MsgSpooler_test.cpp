// The outgoing queue: bounded, logged when full, flushed in order through the link, and holding what its
// requests need (a dropped configuration item still goes out).

#include "console/core/U_MsgSpooler.h"

#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_ManageSocket.h"
#include "testing/console/ConsoleLinkFixture.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QtEndian>

#include <thread>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TScriptedPeer;

// A queue entry of Code with the fields Fill sets.
TSpoolMsg Msg(std::int32_t Code, const std::function<void(TSpoolMsg&)>& Fill = {}) {
    TSpoolMsg m;
    m.Code = Code;
    if (Fill) {
        Fill(m);
    }
    return m;
}

TEST(MsgSpoolerTest, TheRequestPastCapacityIsRefusedAndLogged) {
    kro::test::TempHome home;
    TMsgSpooler spool;
    for (int n = 1; n <= TMsgSpooler::kDefaultCapacity; ++n) {
        ASSERT_EQ(spool.Add(Msg(cmdSetSiteName, [n](TSpoolMsg& m) { m.Value8 = n; })), n);
    }
    EXPECT_EQ(spool.Add(Msg(cmdDeviceChanged)), 0);
    EXPECT_EQ(spool.Count(), TMsgSpooler::kDefaultCapacity);
    ASSERT_TRUE(FlushExceptionLog());
    QFile log(ExceptionLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("request 1010 dropped"))) << text.toStdString();

    const std::vector<TSpoolMsg> taken = spool.TakeAll();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(TMsgSpooler::kDefaultCapacity));
    EXPECT_EQ(taken.front().Value8, 1);
    EXPECT_EQ(taken.back().Value8, TMsgSpooler::kDefaultCapacity);
    EXPECT_EQ(spool.Count(), 0);
    EXPECT_EQ(spool.Add(Msg(cmdDeviceChanged)), 1);
}

// Forms and timers post from their own threads while the link takes the queue out: every entry is taken
// exactly once, each poster's entries in the order it posted them.
TEST(MsgSpoolerTest, PostsFromOtherThreadsAreTakenOnceInOrder) {
    TMsgSpooler spool;
    constexpr int kPerThread = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&spool, t] {
            for (int n = 0; n < kPerThread; ++n) {
                while (spool.Add(Msg(cmdSetSiteName, [&](TSpoolMsg& m) {
                    m.Value8 = t;
                    m.Value12 = n;
                })) == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<int> next(2, 0);
    int taken = 0;
    while (taken < 2 * kPerThread) {
        for (const TSpoolMsg& entry : spool.TakeAll()) {
            ASSERT_EQ(entry.Value12, next[static_cast<std::size_t>(entry.Value8)]++);
            ++taken;
        }
        std::this_thread::yield();
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(spool.Count(), 0);
}

TEST(MsgSpoolerTest, TextIsCutTo254Characters) {
    TMsgSpooler spool(4);
    spool.Add(Msg(cmdSetSiteName, [](TSpoolMsg& m) { m.Text = QString(300, QLatin1Char('s')); }));
    EXPECT_EQ(spool.TakeAll().front().Text.size(), TMsgSpooler::kMaxTextLength);
}

class SpoolFlushTest : public ::testing::Test {
protected:
    SpoolFlushTest()
        : Peer([](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
              if (Request.Code() == cmdSessionConnect) {
                  TMgmtPacket reply = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
                  reply.StampChecksum();
                  return {reply.Bytes()};
              }
              if (Request.Code() == cmdGetIPTListDownloadURL) {
                  TMgmtPacket reply = Request;
                  reply.SetI32(36, 2);
                  reply.SetText(QStringLiteral("http://phones\tuser\tpass"));
                  reply.StampChecksum();
                  return {reply.Bytes()};
              }
              return {};
          }),
          Side(Peer.Port()), Link(Side.Options(), Side.State(), &Side.Bus(), &Side.Users()) {
        Link.SetSpoolPace(1);
    }

    // Flushes and waits until the last entry went out; the codes the peer read after the connect.
    std::vector<std::int32_t> Flush(std::size_t Expected) {
        QSignalSpy flushed(&Link, &TManageSocket::SpoolFlushed);
        Link.FlushSpool();
        if (flushed.count() == 0) {
            EXPECT_TRUE(flushed.wait(30000));
        }
        EXPECT_TRUE(Peer.WaitForRequests(Expected + 1));
        std::vector<std::int32_t> codes;
        for (const TMgmtPacket& request : Peer.Requests()) {
            if (request.Code() != cmdSessionConnect) {
                codes.push_back(request.Code());
            }
        }
        return codes;
    }

    TScriptedPeer Peer;
    TConsoleSide Side;
    TManageSocket Link;
};

// Queued requests go out in the order they were posted, entries posted during the flush after them; the form
// that asked for the phone-list settings hears of them once they are in the options.
TEST_F(SpoolFlushTest, EntriesGoOutInOrder) {
    ASSERT_TRUE(Link.Connect(true));
    int iptDone = 0;
    Link.PostRequest(Msg(cmdSetSiteName, [](TSpoolMsg& m) { m.Text = QStringLiteral("North"); }));
    Link.PostRequest(Msg(cmdSetAlertMailInterval, [](TSpoolMsg& m) { m.Value8 = 120; }));
    Link.PostRequest(Msg(cmdGetIPTListDownloadURL, [&](TSpoolMsg& m) {
        m.Value12 = 9;
        m.Value16 = 9;
        m.Done = [&](std::int32_t) {
            ++iptDone;
            // Posted from inside the flush: sent after everything queued before it.
            Link.PostRequest(Msg(cmdSetBackupPath, [](TSpoolMsg& e) { e.Text = QStringLiteral("/backup"); }));
            Link.FlushSpool();
        };
    }));
    Link.PostRequest(Msg(cmdDeviceChanged, [](TSpoolMsg& m) {
        m.Value8 = dcChanged;
        m.Value12 = 1005;
    }));
    // A port-table request for a device the list no longer has sends nothing and tells nobody.
    int portsDone = 0;
    Link.PostRequest(Msg(1124, [&](TSpoolMsg& m) {
        m.Value12 = 1099;
        m.Done = [&](std::int32_t) { ++portsDone; };
    }));
    Link.PostRequest(Msg(cmdSetLogPath, [](TSpoolMsg& m) { m.Text = QStringLiteral("/log/"); }));

    EXPECT_EQ(Flush(6), (std::vector<std::int32_t>{cmdSetSiteName, cmdSetAlertMailInterval, cmdGetIPTListDownloadURL,
                                                   cmdDeviceChanged, cmdSetLogPath, cmdSetBackupPath}));
    EXPECT_EQ(iptDone, 1);
    EXPECT_EQ(portsDone, 0);
    EXPECT_EQ(Side.Options().IPTURL, QStringLiteral("http://phones"));
    EXPECT_EQ(Side.Options().IPTVendor, 2);
    const std::vector<TMgmtPacket> requests = Peer.Requests();
    EXPECT_EQ(requests[1].Text(), QStringLiteral("North"));
    EXPECT_EQ(requests[2].I32(32), 120);
    EXPECT_EQ(requests[4].I32(36), 1005);
    EXPECT_EQ(Link.Spool().Count(), 0);
}

// The configuration list dropped the item after its 1572 was queued: the queue's share keeps it, and the
// request still carries its record.
TEST_F(SpoolFlushTest, ConfigItemDroppedByTheListStillSends) {
    ASSERT_TRUE(Link.Connect(true));
    TConfigSpooler list;
    QByteArray record(kConfigRecordSize, '\0');
    qToLittleEndian<std::int32_t>(1004, record.data());
    const char mac[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
    std::copy_n(mac, 6, record.data() + 77);
    record[200] = 'Q';
    ASSERT_EQ(list.Update(record, 1), 1);
    Link.PostRequest(Msg(cmdSet_AutoCFG_Data, [&](TSpoolMsg& m) { m.Item = list.Item(0); }));
    ASSERT_EQ(list.Update(QByteArray(), 0), 0);
    Link.PostRequest(Msg(cmdSet_AutoCFG_Data)); // without an item nothing goes out

    EXPECT_EQ(Flush(1), (std::vector<std::int32_t>{cmdSet_AutoCFG_Data}));
    const TMgmtPacket sent = Peer.Requests().back();
    EXPECT_EQ(sent.Size(), 211);
    EXPECT_EQ(sent.I32(32), 1004);
    EXPECT_EQ(sent.Field(37, 6), QByteArray(mac, 6));
    EXPECT_EQ(sent.U8(36), 72); // the item's mark of a new entry
    EXPECT_EQ(sent.U8(36 + 200 - 76), 'Q');
}

TEST_F(SpoolFlushTest, NothingIsFlushedWhileClosing) {
    ASSERT_TRUE(Link.Connect(true));
    Link.PostRequest(Msg(cmdSetSiteName));
    Side.Options().SetClosing(true);
    Link.FlushSpool();
    EXPECT_FALSE(Link.FlushRunning());
    EXPECT_EQ(Link.Spool().Count(), 1);
    Side.Options().SetClosing(false);
}

// The server stops answering after an entry with a reply was written (a hung server): the timer that sends the
// queue returns at once with the reply outstanding, the entries behind it wait for it, and the reply time-out
// drops the link and ends the flush instead of holding the window for the whole time-out.
TEST(SpoolFlushOwedReplyTest, AnOwedReplyNeverHoldsTheTimerThatSendsIt) {
    TScriptedPeer peer([](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
        if (Request.Code() == cmdSessionConnect) {
            TMgmtPacket reply = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
            reply.StampChecksum();
            return {reply.Bytes()};
        }
        return {}; // the phone-list settings are never answered
    });
    TConsoleSide side(peer.Port());
    TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
    link.SetSpoolPace(1);
    link.SetReplyTimeout(2000);
    ASSERT_TRUE(link.Connect(true));
    int answered = 0;
    link.PostRequest(Msg(cmdGetIPTListDownloadURL, [&](TSpoolMsg& m) { m.Done = [&](std::int32_t) { ++answered; }; }));
    link.PostRequest(Msg(cmdSetSiteName, [](TSpoolMsg& m) { m.Text = QStringLiteral("North"); }));
    QSignalSpy flushed(&link, &TManageSocket::SpoolFlushed);

    link.FlushSpool();
    EXPECT_TRUE(link.Outstanding()) << "the flush waited for the reply instead of returning";
    EXPECT_TRUE(link.FlushRunning());
    ASSERT_TRUE(peer.WaitForRequests(2));
    EXPECT_EQ(flushed.count(), 0);

    ASSERT_TRUE(flushed.wait(30000));
    EXPECT_FALSE(link.GetConnected());
    EXPECT_FALSE(link.FlushRunning());
    EXPECT_EQ(answered, 0);
    std::vector<std::int32_t> codes;
    for (const TMgmtPacket& request : peer.Requests()) {
        codes.push_back(request.Code());
    }
    EXPECT_EQ(codes, (std::vector<std::int32_t>{cmdSessionConnect, cmdGetIPTListDownloadURL}))
        << "nothing is written behind a reply that is still owed";
}

// An operator's step that must reach the server first (the forced password change): the queue goes out at once,
// in order, after the reply that a timer's request still waits for, and the last entry's reply is read before
// the call returns.
TEST(SpoolFlushNowTest, TheQueueGoesOutAtOnceBehindTheDueReply) {
    TScriptedPeer peer([](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
        if (Request.Code() == cmdSessionConnect) {
            return {test::SessionConnectReply().Bytes()};
        }
        if (Request.Code() == cmdLiveSync) {
            return {test::LiveSyncReply(QByteArray(kLiveStateSize, '\0')).Bytes()};
        }
        if (Request.Code() == cmdGetIPTListDownloadURL) {
            TMgmtPacket reply = Request;
            reply.SetI32(36, 2);
            reply.SetText(QStringLiteral("http://phones\tuser\tpass"));
            reply.StampChecksum();
            return {reply.Bytes()};
        }
        return {};
    });
    TConsoleSide side(peer.Port());
    TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
    ASSERT_TRUE(link.Connect(true));
    ASSERT_TRUE(link.LiveSyncInBackground(0));
    ASSERT_TRUE(link.Outstanding());
    int answered = 0;
    link.PostRequest(Msg(cmdUpdateUserData, [](TSpoolMsg& m) {
        m.Value12 = 7;
        m.Text = QStringLiteral("n3w pa55");
    }));
    link.PostRequest(Msg(cmdGetIPTListDownloadURL, [&](TSpoolMsg& m) { m.Done = [&](std::int32_t) { ++answered; }; }));

    link.FlushSpoolNow();
    EXPECT_FALSE(link.Outstanding());
    EXPECT_FALSE(link.FlushRunning());
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(link.Spool().Count(), 0);
    ASSERT_TRUE(peer.WaitForRequests(4));
    std::vector<std::int32_t> codes;
    for (const TMgmtPacket& request : peer.Requests()) {
        codes.push_back(request.Code());
    }
    EXPECT_EQ(codes,
              (std::vector<std::int32_t>{cmdSessionConnect, cmdLiveSync, cmdUpdateUserData, cmdGetIPTListDownloadURL}));
    EXPECT_TRUE(link.GetConnected());
}

} // namespace
} // namespace kro::console
