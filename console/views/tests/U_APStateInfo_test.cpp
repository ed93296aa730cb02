// The radio states of a wireless switch: the parse of the server's texts and the rows they give.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/views/U_APStateInfo.h"

#include "common/U_MgmtCommands.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleLinkFixture.h"

#include <QTest>

namespace kro::console {
namespace {

// Ten blocks of 1,024 bytes with Blocks at the front, each NUL-terminated.
QByteArray RadioText(const QList<QByteArray>& Blocks) {
    QByteArray text(kRadioBlockCount * kRadioBlockSize, '\0');
    for (qsizetype b = 0; b < Blocks.size(); ++b) {
        text.replace(b * kRadioBlockSize, Blocks[b].size(), Blocks[b]);
    }
    return text;
}

class RadioStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A value holding ":" keeps the whole value; two blanks break a line; blanks inside values stay; the block's
    // last line is read; the keys are the captions without blanks, lower-cased.
    void ParseKeepsColonsAndBreaksOnTwoBlanks() {
        TRadioStore store;
        ParseRadioText(RadioText({"wlan0\nESSID: \"Office\"\nAccess Point: 00:1A:2B:3C:4D:5E  Mode:Master\n"
                                  "Bit Rate: 54 Mb/s\nHW Mode(s): 802.11bgn\nHardware: Radio One",
                                  "wlan1\nChannel: 6\n"}),
                       store);
        QCOMPARE(store.size(), 2);
        const auto& w0 = store.value(QStringLiteral("wlan0"));
        QCOMPARE(w0.value(QStringLiteral("essid")), QStringLiteral("\"Office\""));
        QCOMPARE(w0.value(QStringLiteral("accesspoint")), QStringLiteral("00:1A:2B:3C:4D:5E"));
        QCOMPARE(w0.value(QStringLiteral("mode")), QStringLiteral("Master"));
        QCOMPARE(w0.value(QStringLiteral("bitrate")), QStringLiteral("54 Mb/s"));
        QCOMPARE(w0.value(QStringLiteral("hwmode(s)")), QStringLiteral("802.11bgn"));
        QCOMPARE(w0.value(QStringLiteral("hardware")), QStringLiteral("Radio One"));
        QCOMPARE(store.value(QStringLiteral("wlan1")).value(QStringLiteral("channel")), QStringLiteral("6"));
    }

    // A block without NUL is read to its 1,024 bytes; bytes beyond ten blocks are not read; a short text and an
    // empty one give what they hold.
    void BlocksAreBounded() {
        QByteArray full(kRadioBlockSize, 'x');
        const QByteArray head("wlan0\nChannel:11\nNoise:-90\n");
        full.replace(0, head.size(), head);
        QByteArray text = RadioText({});
        text.replace(0, full.size(), full);
        text.append(QByteArray("wlan9\nChannel:1\nend\n"));
        TRadioStore store;
        ParseRadioText(text, store);
        QCOMPARE(store.keys(), QStringList({"wlan0"}));
        QCOMPARE(store.value(QStringLiteral("wlan0")).value(QStringLiteral("channel")), QStringLiteral("11"));
        TRadioStore shortStore;
        ParseRadioText(QByteArray("wlan2\nSignal:-40\nend"), shortStore);
        QCOMPARE(shortStore.value(QStringLiteral("wlan2")).value(QStringLiteral("signal")), QStringLiteral("-40"));
        TRadioStore none;
        ParseRadioText(QByteArray(), none);
        QVERIFY(none.isEmpty());
    }

    // The three requests: a band whose request fails leaves its rows out; rows follow the bands' order with
    // the sixteen values.
    void RequestAndFill() {
        TKRODevice d(0, 0, 0, 1101, QStringLiteral("AP"));
        d.SetModelCode(101);
        QList<int> asked;
        TAP_StateInfo info(&d, [&](TKRODevice& D, int Code) {
            asked << Code;
            if (Code == 1851) {
                return -1;
            }
            (Code == 1850 ? D.RadioText1 : D.RadioText3) = RadioText(
                {Code == 1850 ? QByteArray("wlan0\nESSID:a\nSupports VAPs:yes\n") : QByteArray("wlan2\nChannel:36\n")});
            return 0;
        });
        info.RequestRadioStates();
        QCOMPARE(asked, QList<int>({1850, 1851, 1852}));
        const std::vector<QStringList> rows = info.FillTree();
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows[0].size(), 17);
        QCOMPARE(rows[0][0], QStringLiteral("wlan0"));
        QCOMPARE(rows[0][1], QStringLiteral("a"));
        QCOMPARE(rows[0][16], QStringLiteral("yes"));
        QCOMPARE(rows[1][0], QStringLiteral("wlan2"));
        QCOMPARE(rows[1][4], QStringLiteral("36"));
        info.Clear();
        QVERIFY(info.FillTree().empty());
    }
};

// The three texts as the server sends them (replies 1860 to 1862 of 10,280 bytes) through the console's link into
// the device, and the rows they give; the server's refusal of the 5 GHz text leaves that band out.
class RadioStateLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void TextsComeOverTheLink() {
        const QByteArray first = RadioText({"wlan0\nESSID: Office\nAccess Point: 00:1A:2B:3C:4D:5E\nChannel: 6\n",
                                            "wlan1\nESSID: Guest\nChannel: 11\n"});
        const QByteArray second = RadioText({"wlan2\nChannel: 36\nNoise: -92 dBm\n"});
        test::TScriptedPeer peer([&](const TMgmtPacket& Request) -> test::TScriptedPeer::TAnswer {
            const std::int32_t code = Request.Code();
            if (code == cmdSessionConnect) {
                return {test::SessionConnectReply().Bytes()};
            }
            if (code == 1850 || code == 1852) {
                TMgmtPacket reply = TMgmtPacket::Create(code + 10, 10280);
                reply.SetField(36, code == 1850 ? first : second);
                reply.StampChecksum();
                return {reply.Bytes()};
            }
            return {test::StandardReply(code).Bytes()}; // the server's refusal
        });
        test::TConsoleSide side(peer.Port());
        TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
        QVERIFY(link.Connect(true));
        TDeviceList list({}, 8);
        auto owned = std::make_unique<TKRODevice>(0, 0, 0, 1001, QStringLiteral("AP"));
        TKRODevice* device = owned.get();
        device->SetModelCode(101);
        QVERIFY(list.AddObject(std::move(owned)) > 0);
        link.SetDeviceHooks(LinkDeviceHooks(list));
        TAP_StateInfo info(device, [&](TKRODevice& D, int Code) { return link.RequestDeviceData(D.DEVICE_ID, Code); });
        info.RequestRadioStates();
        const std::vector<QStringList> rows = info.FillTree();
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(rows[0].mid(0, 5), QStringList({"wlan0", "Office", "00:1A:2B:3C:4D:5E", "", "6"}));
        QCOMPARE(rows[1][0], QStringLiteral("wlan1"));
        QCOMPARE(rows[2][0], QStringLiteral("wlan2"));
        QCOMPARE(rows[2][8], QStringLiteral("-92 dBm"));
        QVERIFY(info.Store(1).isEmpty());
        QCOMPARE(device->RadioText1.size(), 10240);
    }
};

KRO_WIDGET_TEST(RadioStateTest)
KRO_WIDGET_TEST(RadioStateLinkTest)

} // namespace
} // namespace kro::console

#include "U_APStateInfo_test.moc"
