// The packet samples of a detection: where each layout's records end, how a header's count is bounded, and what
// the detail log's rows say for each signature.

#include "console/mds/U_MdsLogDecode.h"

#include "testing/WidgetTest.h"

#include <QTest>

#include <cstdint>
#include <vector>

namespace kro::console {
namespace {

using TBlob = std::vector<std::uint8_t>;

// A blob of records of Size bytes, each filled by Fill(record index, record bytes); with Header the 11-byte
// message header with HeaderCount in front.
template <typename F> TBlob MakeBlob(int Size, int Records, F Fill, bool Header = false, int HeaderCount = 0) {
    // With Header set, HeaderCount is written as given and is not tied to Records, so a case can
    // make the header claim more or fewer records than follow. The low byte goes to offset 9 and
    // the high byte to 10: 5 becomes 05 00, 0xFFFF becomes FF FF.
    TBlob blob;
    if (Header) {
        // The filler is not zero, so a decoder that took the header for record data would not meet
        // an end mark there and would return a wrong count.
        blob.assign(kMdsLogHeaderSize, 0xEE);
        blob[9] = static_cast<std::uint8_t>(HeaderCount & 0xFF);
        blob[10] = static_cast<std::uint8_t>(HeaderCount >> 8);
    }
    for (int i = 0; i < Records; ++i) {
        // Each record starts as zeros. A Fill that writes nothing therefore leaves an all-zero
        // record, which is how the cases below build end marks.
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(Size), 0);
        Fill(i, rec);
        blob.insert(blob.end(), rec.begin(), rec.end());
    }
    return blob;
}

// Layout A: MAC 1 = 00-00-00-00-00-(i+1), IP 10.0.0.(i+1), count i+2 (little-endian).
void FillA(int I, std::vector<std::uint8_t>& R) {
    // Offset 9 is the last byte of MAC 1, and I + 1 keeps it nonzero, so a filled record is not
    // taken for the end of the list. Offset 15 ends the second MAC, 16 to 19 hold the address, and
    // the count starts at 20: record 0 carries 2.
    R[9] = static_cast<std::uint8_t>(I + 1);
    R[15] = 0xAA;
    R[16] = 10;
    R[19] = static_cast<std::uint8_t>(I + 1);
    R[20] = static_cast<std::uint8_t>(I + 2);
}

// Layout D: marker 1, 192.168.0.(i+1) to 10.0.0.1, TCP, ports 1024 and 80 in network order, count 1.
void FillD(int I, std::vector<std::uint8_t>& R) {
    // A zero here would end a headerless layout D list. The addresses start at offsets 4 and 8,
    // and the protocol is at 12. The ports have the high byte first: 04 00 is 1024 and 00 50 is
    // 80. The count at 17 has its low byte first.
    R[0] = 1;
    R[4] = 192;
    R[5] = 168;
    R[7] = static_cast<std::uint8_t>(I + 1);
    R[8] = 10;
    R[11] = 1;
    R[12] = 6;
    R[13] = 0x04;
    R[14] = 0x00;
    R[15] = 0x00;
    R[16] = 0x50;
    R[17] = 1;
}

// Decodes one blob into a fresh list with a fresh counter, so numbering starts at 1 on each call.
// LogType is the signed form: a negative value would announce a header in the blob.
std::vector<TMdsLogRow> Rows(int Sig, int LogType, const TBlob& Blob, const QString& Source = QString()) {
    std::vector<TMdsLogRow> rows;
    int counter = 0;
    AppendMdsLogRows(rows, Sig, MdsLogTypeOf(LogType), Blob, counter, Source);
    return rows;
}

class U_MdsLogDecodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The signature alone does not settle the layout: 5 is A with kind 22 but B with kind 20, and
    // 8 is A with 22 but B with 24. Both values must reach the lookup.
    void LayoutBySignatureAndKind() {
        struct TCase {
            int Sig;
            int Kind;
            TMdsLogLayout Layout;
        };
        const TCase cases[] = {
            {4, 20, TMdsLogLayout::A},  {11, 20, TMdsLogLayout::A}, {5, 22, TMdsLogLayout::A},
            {8, 22, TMdsLogLayout::A},  {5, 20, TMdsLogLayout::B},  {8, 24, TMdsLogLayout::B},
            {7, 22, TMdsLogLayout::C},  {9, 20, TMdsLogLayout::C},  {13, 20, TMdsLogLayout::C},
            {23, 20, TMdsLogLayout::D}, {1, 22, TMdsLogLayout::D},
        };
        for (const TCase& c : cases) {
            QVERIFY2(MdsLogLayoutOf(c.Sig, c.Kind) == c.Layout, qPrintable(QString::number(c.Sig)));
        }
        // The sign of the stored type tells whether a header precedes the records, and the kind is
        // its magnitude.
        QCOMPARE(MdsLogTypeOf(-22).Kind, 22);
        QVERIFY(MdsLogTypeOf(-22).Header);
        QVERIFY(!MdsLogTypeOf(24).Header);
        // INT_MIN has no positive counterpart in an int, so negating it would overflow. It has to
        // come out as kind 0.
        QCOMPARE(MdsLogTypeOf(INT_MIN).Kind, 0);
    }

    // Where the records of a blob end, per layout, with and without the header.
    void RecordCounts() {
        struct TCase {
            const char* Name;
            TMdsLogLayout Layout;
            TBlob Blob;
            bool Header;
            std::size_t Count;
        };
        // Leaves the records all zero. Layout C has no end mark, so 40 such records must still
        // count as 40.
        const auto full = [](int, std::vector<std::uint8_t>&) {};
        // Each count separates two possible readings. In the first case only record 2 is zero and
        // records 3 to 39 are filled, so 2 proves that decoding stops there; skipping the gap
        // would give 39. With a header the result is the smallest of its count, the layout's
        // capacity and the whole records present: 60, 50 and 60 give 50, while 0xFFFF with two
        // records gives 2. Seven bytes cannot hold the header, so nothing is decoded.
        const TCase cases[] = {
            // Layout A without header ends at the first all-zero MAC 1.
            {"A third MAC zero", TMdsLogLayout::A,
             MakeBlob(22, 40, [](int I, auto& R) { I != 2 ? FillA(I, R) : void(); }), false, 2},
            {"A full blob", TMdsLogLayout::A, MakeBlob(22, 40, FillA), false, 40},
            // The header's count decides even when the rest is not zero.
            {"D header count 5", TMdsLogLayout::D, MakeBlob(19, 50, FillD, true, 5), true, 5},
            // A count above the layout's capacity is cut to it; one above what the blob holds to the blob.
            {"D header count above capacity", TMdsLogLayout::D, MakeBlob(19, 60, FillD, true, 60), true, 50},
            {"A header count above the blob", TMdsLogLayout::A, MakeBlob(22, 3, FillA, true, 40), true, 3},
            {"D header count 0xFFFF", TMdsLogLayout::D, MakeBlob(19, 2, FillD, true, 0xFFFF), true, 2},
            {"header cut short", TMdsLogLayout::D, TBlob(7, 0xFF), true, 0},
            // A partial last record is never read.
            {"D partial record", TMdsLogLayout::D,
             [&] {
                 // Two records are 38 bytes. Dropping one leaves 37, which holds one whole record
                 // of 19 and 18 bytes that must be ignored.
                 TBlob b = MakeBlob(19, 2, FillD);
                 b.resize(b.size() - 1);
                 return b;
             }(),
             false, 1},
            {"D marker 0 ends", TMdsLogLayout::D,
             MakeBlob(19, 50, [](int I, auto& R) { I < 4 ? FillD(I, R) : void(); }), false, 4},
            // Layout B ends at the first record whose byte 20 is 0.
            {"B byte 20 zero", TMdsLogLayout::B, MakeBlob(21, 30, [](int I, auto& R) { R[20] = I < 6 ? 3 : 0; }), false,
             6},
            // Layout C shows every record of the blob.
            {"C all records", TMdsLogLayout::C, MakeBlob(20, 40, full), false, 40},
            {"C header", TMdsLogLayout::C, MakeBlob(20, 40, full, true, 7), true, 7},
            {"empty", TMdsLogLayout::A, TBlob(), false, 0},
        };
        for (const TCase& c : cases) {
            std::size_t got = 0;
            // Calls the decoders directly, without AppendMdsLogRows, so a wrong count points at
            // the record bounds and not at the row texts.
            switch (c.Layout) {
            case TMdsLogLayout::A:
                got = DecodeMdsLogA(c.Blob, c.Header).size();
                break;
            case TMdsLogLayout::B:
                got = DecodeMdsLogB(c.Blob, c.Header).size();
                break;
            case TMdsLogLayout::C:
                got = DecodeMdsLogC(c.Blob, c.Header).size();
                break;
            case TMdsLogLayout::D:
                got = DecodeMdsLogD(c.Blob, c.Header).size();
                break;
            }
            QVERIFY2(got == c.Count, c.Name);
        }
    }

    void SignatureFourListsSourceMacsAndCounts() {
        // Only the first two of 40 records are filled; the zero MAC in the third ends the list at
        // two rows.
        const auto rows = Rows(4, 20, MakeBlob(22, 40, [](int I, auto& R) { I < 2 ? FillA(I, R) : void(); }));
        QCOMPARE(rows.size(), std::size_t(2));
        // Protocol holds the running row number for this signature, not a protocol. The count of 2
        // comes from FillA, which stores I + 2.
        QCOMPARE(rows[0].Protocol, QStringLiteral("1"));
        QCOMPARE(rows[0].SrcIP, QStringLiteral("00-00-00-00-00-01"));
        QCOMPARE(rows[0].DupCount, qint64(2));
        QVERIFY(rows[0].DestIP.isEmpty() && rows[0].SrcPort.isEmpty() && rows[0].DestPort.isEmpty());
        QCOMPARE(rows[1].Protocol, QStringLiteral("2"));
    }

    void NumberingRunsAcrossBlobs() {
        std::vector<TMdsLogRow> rows;
        int counter = 0;
        const TBlob first = MakeBlob(22, 3, FillA);
        const TBlob second = MakeBlob(22, 2, FillA);
        // The counter is passed by reference and carried from call to call, and rows are appended
        // to the same list. A restart for the second blob would give 1, 2, 3, 1, 2.
        AppendMdsLogRows(rows, 5, MdsLogTypeOf(22), first, counter, QString());
        AppendMdsLogRows(rows, 5, MdsLogTypeOf(22), second, counter, QString());
        QStringList numbers;
        for (const auto& r : rows) {
            numbers << r.Protocol;
        }
        QCOMPARE(numbers, (QStringList{"1", "2", "3", "4", "5"}));
        // Signatures 5 and 8 with the pair kind: victim MAC, spoofed address, owner MAC.
        QCOMPARE(rows[0].DestIP, QStringLiteral("10.0.0.1"));
        // The owner MAC comes from the record's second MAC, whose last byte FillA sets to AA. The
        // record's own count is 2, yet DupCount stays 0 for this signature and kind.
        QCOMPARE(rows[0].SrcPort, QStringLiteral("00-00-00-00-00-AA"));
        QCOMPARE(rows[0].DupCount, qint64(0));
    }

    void SignatureElevenShowsMacHalves() {
        const auto rows = Rows(11, 20, MakeBlob(22, 1, FillA));
        QCOMPARE(rows.size(), std::size_t(1));
        // The MAC is split into two groups of six hex digits, so the final byte 01 ends the second
        // group.
        QCOMPARE(rows[0].SrcIP, QStringLiteral("000000.000001"));
        QCOMPARE(rows[0].DestIP, QStringLiteral("10.0.0.1"));
    }

    void LayoutBRowsCarryTheSource() {
        const auto rows = Rows(5, 20,
                               MakeBlob(21, 1,
                                        [](int, auto& R) {
                                            // Addresses start at offsets 4 and 8, and the MAC ends
                                            // at 17. Byte 20 has two roles: it must be nonzero for
                                            // the record to be read at all, and its 2 appears in
                                            // the expected row.
                                            R[4] = 10;
                                            R[7] = 9;
                                            R[8] = 10;
                                            R[11] = 8;
                                            R[17] = 0x5E;
                                            R[20] = 2;
                                        }),
                               QStringLiteral("00-11-22-33-44-55"));
        QCOMPARE(rows.size(), std::size_t(1));
        // The fields are filled by position, so this initializer depends on their order in
        // TMdsLogRow. Comparing the whole row also checks the fields that must stay 0 or empty.
        const TMdsLogRow want{QStringLiteral("00-11-22-33-44-55"),
                              QStringLiteral("10.0.0.9"),
                              QStringLiteral("1"),
                              QStringLiteral("10.0.0.8"),
                              QStringLiteral("00-00-00-00-00-5E"),
                              2,
                              0,
                              QString()};
        QVERIFY(rows[0] == want);
    }

    void LayoutCNamesTheOperation() {
        const auto rows = Rows(7, 20, MakeBlob(20, 3, [](int I, auto& R) {
                                   // The low byte is stored first, so 256 lies in the record as 00
                                   // 01, which is 1 when read high byte first. Both byte orders of
                                   // 1 must therefore show as Request; 2 is the Reply.
                                   const std::uint16_t ops[] = {1, 256, 2};
                                   R[18] = static_cast<std::uint8_t>(ops[I] & 0xFF);
                                   R[19] = static_cast<std::uint8_t>(ops[I] >> 8);
                                   R[10] = 172;
                                   R[14] = 10;
                               }));
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(rows[0].SrcIP, QStringLiteral("Request"));
        QCOMPARE(rows[1].SrcIP, QStringLiteral("Request"));
        QCOMPARE(rows[2].SrcIP, QStringLiteral("Reply"));
        // In this layout the port columns carry addresses, taken from offsets 10 and 14.
        QCOMPARE(rows[2].SrcPort, QStringLiteral("172.0.0.0"));
        QCOMPARE(rows[2].DestPort, QStringLiteral("10.0.0.0"));
        QCOMPARE(rows[2].Protocol, QStringLiteral("3"));
    }

    void LayoutDPortsAndCounts() {
        TBlob blob = MakeBlob(19, 2, FillD);
        // Offset 36 is byte 17 of the second record, so the first keeps FillD's count of 1.
        blob[19 + 17] = 7; // the second record's count
        const auto rows = Rows(1, 20, blob);
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows[0].SrcIP, QStringLiteral("192.168.0.1"));
        QCOMPARE(rows[0].DestIP, QStringLiteral("10.0.0.1"));
        QCOMPARE(rows[0].IP, qint64(0x0A000001));
        QCOMPARE(rows[0].Protocol, QStringLiteral("TCP"));
        // Reading the port bytes in the wrong order would give 4 here and 20480 for the
        // destination port.
        QCOMPARE(rows[0].SrcPort, QStringLiteral("1024"));
        QCOMPARE(rows[0].DestPort, QStringLiteral("80"));
        // A count of 1 is reported as 0, while larger counts such as the 7 below pass through
        // unchanged.
        QCOMPARE(rows[0].DupCount, qint64(0)); // a count of 1
        QCOMPARE(rows[1].DupCount, qint64(7));
    }

    void OpcodeTextsOfTheCountColumn() {
        QCOMPARE(MdsLogCountText(kMdsLogKindOpcodes, 1), QStringLiteral("request"));
        QCOMPARE(MdsLogCountText(kMdsLogKindOpcodes, 2), QStringLiteral("reply"));
        QCOMPARE(MdsLogCountText(kMdsLogKindOpcodes, 3), QStringLiteral("ip"));
        // A code without a name falls back to its number. Under another kind the same value is a
        // plain count, so 2 reads "reply" above but "2" for kind 20.
        QCOMPARE(MdsLogCountText(kMdsLogKindOpcodes, 4), QStringLiteral("4"));
        QCOMPARE(MdsLogCountText(20, 2), QStringLiteral("2"));
    }
};

KRO_WIDGET_TEST(U_MdsLogDecodeTest)

} // namespace
} // namespace kro::console

#include "U_MdsLogDecode_test.moc"
