// The stored map's format: a document goes through the writer and the reader unchanged, compressed or not; every
// kind of foreign or damaged blob is refused with a reason and no map.

#include "console/map/U_MapDocument.h"

#include "common/CU_Zlib.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console::map {
namespace {

// Checks the stored form of a map by sending documents and hand-written JSON through the writer
// and the reader, then comparing whole documents or a piece of the error text. SampleDocument
// fills in many fields; the round trip compares it with what comes back, and the refusal test cuts
// its written form short or puts it behind another header. Header makes the bytes in front of the
// body, so that plain JSON can reach ReadMapDocument with a chosen version and flags. The tests
// share no state and can run in any order, since each builds its own documents.
TMapDocument SampleDocument() {
    TMapDocument d;
    d.Color = 0xFF102030;
    d.SelectedColor = 0xFF405060;
    d.SelectedTextColor = 0xFF708090;
    d.ShowGrid = true;
    // These bytes start with the PNG signature but go on as plain text. The document carries a
    // picture as raw bytes, so the reader must return them unchanged and must not refuse them for
    // failing to be a picture.
    d.BackImagePng = QByteArray("\x89PNG\r\n\x1a\n not really a picture", 28);
    d.BackImageMode = TMapBackImageMode::Tile;
    d.BackImageX = -12;
    d.BackImageY = 34;
    d.Bevel = TMapBevel::Raised;
    d.Border = true;
    d.Gradient = {true, 0xFF112233, 0xFFAABBCC, TMapGradientDirection::RightLeft};
    d.HotTrack = true;
    d.ShowHints = true;
    d.GridStep = 25;
    d.GridColor = 0xFF00A000;
    d.GridStyle = 1;
    d.GridSnap = true;
    TMapShapeRecord group;
    group.Kind = QStringLiteral("TManagementGroup");
    group.DeviceID = 5;
    group.DeviceName = QStringLiteral("Floor 1");
    group.DeviceType = 3;
    group.X = 50;
    // The half makes the round trip fail if a coordinate is ever stored or read as a whole number.
    group.Y = 60.5;
    group.Width = 48;
    group.Height = 40;
    group.Text = QStringLiteral("Floor \u4e00 / \"quoted\"");
    group.FontFamily = QStringLiteral("Tahoma");
    group.FontSize = 11;
    group.FontBold = true;
    group.FontUnderline = true;
    group.FontStrike = true;
    // Spacing may be negative, which draws the characters closer together; a reader that took only
    // positive values would fail here.
    group.FontSpacing = -3;
    group.FontGradient = {true, 0xFFFF0000, 0xFF0000FF, TMapGradientDirection::LeftRight};
    TMapShapeRecord lamp;
    lamp.Kind = QStringLiteral("TStateLamp");
    // Parent is an index into the document's list of shapes, here 0 for the group. An owner must
    // stand before the lamp it owns, and the refusal test holds the reader to that.
    lamp.Parent = 0;
    lamp.DeviceType = 14;
    lamp.HAlign = TMapHAlign::Left;
    lamp.VAlign = TMapVAlign::Top;
    lamp.TextOffsetV = -21;
    TMapShapeRecord plain;
    plain.Kind = QStringLiteral("TTreeNodeShape");
    plain.Style = 2;
    plain.Transparent = false;
    // The alpha is 0x80, not 0xFF, so a reader or writer that dropped the alpha or forced it to
    // opaque would not give back an equal document.
    plain.Color = 0x80FF0000;
    plain.IP = QStringLiteral("10.0.0.9");
    plain.Mac = QStringLiteral("00:1A:00:00:00:01");
    plain.Gradient = {true, 0xFF00FF00, 0xFF000080, TMapGradientDirection::BottomTop};
    plain.Pattern = TMapPattern::DiagCross;
    plain.Shadow = {true, 0xFF101010, -3, 5};
    plain.ClipText = true;
    plain.ImagePng = QByteArray("\x89PNG\r\n\x1a\n a picture of its own", 28);
    plain.BackColor = 0xFF00FFFF;
    // The order is part of the data: the lamp's Parent and the From and To of both connections are
    // positions in this list. Putting a shape in front of the group would shift every one of them.
    d.Shapes = {group, lamp, plain};
    TMapConnectionRecord curve;
    curve.From = 0;
    curve.To = 2;
    curve.Color = 0xFF00FF00;
    curve.Width = 2;
    curve.Style = 3;
    curve.LineStyle = TMapLineStyle::Curve;
    curve.ArrowTo = true;
    curve.Text = QStringLiteral("uplink 10G");
    curve.Font = {QStringLiteral("DejaVu Serif"), 14, true, true, true, true, 0xFFC00000};
    // Each of the four points has a different mode, and the coordinates include a fraction,
    // negative values and zeros, so a mode mixed up with another or a lost sign shows as an
    // unequal document.
    curve.Points = {{120.5, 40, TMapPointMode::Fixed},
                    {-15, 22, TMapPointMode::FromStart},
                    {0, 0, TMapPointMode::Automatic},
                    {8, -30, TMapPointMode::FromEnd}};
    // Only the ends and one arrow are set. The text, font and points keep their defaults, so
    // whatever the writer leaves out for this line has to come back from the reader as that same
    // default.
    TMapConnectionRecord plainLine;
    plainLine.From = 1;
    plainLine.To = 2;
    plainLine.ArrowFrom = true;
    d.Connections = {curve, plainLine};
    return d;
}

// The layout is the magic, one byte of version and one byte of flags, with the body directly
// after. Flags of 0 mean that the body is plain JSON; kMapFlagZlib marks a compressed one. Nothing
// is checked here, so a test can ask for versions and flags that the reader must refuse.
QByteArray Header(std::uint8_t Version, std::uint8_t Flags) {
    QByteArray h(kMapMagic, kMapMagicSize);
    h.append(static_cast<char>(Version));
    h.append(static_cast<char>(Flags));
    return h;
}

// QTest runs the private slots as test functions, which is why the helpers are lambdas inside the
// tests or free functions above. Q_OBJECT in a source file also needs the .moc include at the end,
// without which the class does not link.
class U_MapDocumentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void RoundTrip() {
        const TMapDocument d = SampleDocument();
        // Both forms must give the same document, as the reader learns from the blob alone whether
        // the body is compressed; ReadMapDocument is not told.
        for (bool compress : {true, false}) {
            const QByteArray blob = WriteMapDocument(d, compress);
            QVERIFY(blob.startsWith(QByteArray(kMapMagic)));
            const TMapReadResult read = ReadMapDocument(blob);
            // A failed QVERIFY2 returns from the test, so the dereference on the next line is
            // reached only when there is a document.
            QVERIFY2(read.Document.has_value(), qPrintable(read.Error));
            QVERIFY(*read.Document == d);
        }
        // The JSON layer is also checked by itself, without header or compression. If this passes
        // while the loop above fails, the fault lies in the wrapping and not in the fields.
        const TMapReadResult json = ReadMapJson(WriteMapJson(d));
        QVERIFY(json.Document && *json.Document == d);
        // No blob at all is an empty map with the default colours.
        const TMapReadResult empty = ReadMapDocument(QByteArray());
        QVERIFY(empty.Document && empty.Error.isEmpty());
        QVERIFY(*empty.Document == TMapDocument{});
        // The comparison above uses the structure's own defaults and would still pass if one of
        // them changed. The literal pins this colour, so a changed default cannot slip through
        // unnoticed.
        QCOMPARE(empty.Document->SelectedColor, 0xFFB3D9FFu);
    }

    // A map stored before the panel's bevel, border, gradient, hot-tracking and hints were kept reads with none of
    // them, as it showed then; each setting read alone comes back as stored.
    void MapsWithoutPanelSettingsReadAsBefore() {
        // The older map carries the current version number: the later settings were added as
        // optional fields without raising it. A new field therefore needs a default that shows
        // such a map as before, and must not be required by the reader.
        const QByteArray older = Header(kMapVersion, 0) +
                                 QByteArray("{\"color\":4294111986,\"showGrid\":true,\"backImageMode\":1,"
                                            "\"shapes\":[{\"kind\":\"THub\",\"x\":40,\"y\":50},{\"kind\":\"TRouter\"}],"
                                            "\"connections\":[{\"from\":0,\"to\":1,\"lineStyle\":2}]}");
        const TMapReadResult read = ReadMapDocument(older);
        QVERIFY2(read.Document, qPrintable(read.Error));
        const TMapDocument& d = *read.Document;
        QCOMPARE(d.Bevel, TMapBevel::None);
        QVERIFY(!d.Border);
        QVERIFY(d.Gradient == TMapGradient{});
        // Equality with a default gradient says nothing about what that default is, so its being
        // hidden is checked separately.
        QVERIFY(!d.Gradient.Visible);
        QVERIFY(!d.HotTrack);
        QVERIFY(!d.ShowHints);
        // Nor a grid of its own: the dotted grey one of 10 pixels, without snapping.
        QCOMPARE(d.GridStep, 10);
        // Grid values are compared with literals and not with a fresh document, so changing a
        // default in the structure fails here instead of altering how older maps look.
        QCOMPARE(d.GridColor, 0xFF808080u);
        QCOMPARE(d.GridStyle, 3);
        QVERIFY(!d.GridSnap);
        // 4294111986 is 0xFFF2F2F2, an opaque light grey. It is above the largest signed 32-bit
        // number, 2147483647, so the reader must take colours as unsigned.
        QCOMPARE(d.Color, 4294111986u);
        QCOMPARE(d.Shapes.size(), std::size_t{2});
        QCOMPARE(d.Connections.at(0).LineStyle, TMapLineStyle::Sides);
        // Nor had its shapes a gradient, a pattern, a shadow, a text gradient, spacing, clipping, a picture of
        // their own or a back colour, nor its lines a font: they show as they did.
        for (const TMapShapeRecord& s : d.Shapes) {
            QVERIFY(s.Gradient == TMapGradient{});
            QCOMPARE(s.Pattern, TMapPattern::Solid);
            QVERIFY(s.Shadow == TMapShadow{});
            QVERIFY(!s.FontUnderline && !s.FontStrike);
            QCOMPARE(s.FontSpacing, 0);
            QVERIFY(s.FontGradient == TMapGradient{});
            QVERIFY(!s.ClipText);
            QVERIFY(s.ImagePng.isEmpty());
            QCOMPARE(s.BackColor, 0u);
        }
        QVERIFY(d.Connections.at(0).Font == TMapFont{});
        // A shape or a line that has none of them stores none of them.
        const QByteArray plainJson = WriteMapJson(d);
        // The quotes in the patterns matter. A bare font would also match longer keys such as
        // fontSize, so that key is searched for with both quotes; the opening quote before image
        // keeps the search to keys that begin with it.
        for (const char* field : {"fontUnderline", "fontStrike", "fontSpacing", "fontGradient", "clipText", "\"image",
                                  "backColor", "\"font\""}) {
            QVERIFY2(!plainJson.contains(field), field);
        }

        struct TCase {
            const char* Json;
            // The whole document is compared, so a case also fails when reading one setting
            // disturbs another.
            TMapDocument Expected;
        };
        // Starts from a default document and applies Change to it, so each expected value names
        // only what differs from the defaults. The inner d is a separate document from the one
        // read above.
        auto with = [](auto Change) {
            TMapDocument d;
            Change(d);
            return d;
        };
        const std::vector<TCase> cases = {
            {"{\"bevel\":1}", with([](TMapDocument& D) { D.Bevel = TMapBevel::Lowered; })},
            {"{\"bevel\":2,\"border\":true}", with([](TMapDocument& D) {
                 D.Bevel = TMapBevel::Raised;
                 D.Border = true;
             })},
            {"{\"gradient\":{\"visible\":true}}", with([](TMapDocument& D) { D.Gradient.Visible = true; })},
            {"{\"gradient\":{\"direction\":4,\"endColor\":4278190335}}", with([](TMapDocument& D) {
                 // 4278190335 is 0xFF0000FF, and 4 is FromCenter. The stored gradient gives
                 // neither visible nor a start colour, so both must stay at their defaults: an
                 // object may be given in part.
                 D.Gradient.Direction = TMapGradientDirection::FromCenter;
                 D.Gradient.EndColor = 0xFF0000FF;
             })},
            {"{\"hotTrack\":true,\"showHints\":true}", with([](TMapDocument& D) {
                 D.HotTrack = true;
                 D.ShowHints = true;
             })},
            {"{\"shapes\":[{\"kind\":\"TTreeNodeShape\",\"clipText\":true,\"fontSpacing\":100}]}",
             with([](TMapDocument& D) {
                 TMapShapeRecord s;
                 s.Kind = QStringLiteral("TTreeNodeShape");
                 s.ClipText = true;
                 // 100 is the widest spacing that is accepted; the refusal test below has 101
                 // turned down.
                 s.FontSpacing = 100;
                 D.Shapes = {s};
             })},
            {"{\"shapes\":[{\"kind\":\"THub\",\"image\":\"QUJD\",\"backColor\":16711680}]}", with([](TMapDocument& D) {
                 TMapShapeRecord s;
                 s.Kind = QStringLiteral("THub");
                 // The stored text is base64 for the three bytes ABC. They are no picture either,
                 // and the reader still accepts them, as it checks the encoding and not the image.
                 s.ImagePng = QByteArray("ABC");
                 // 16711680 is 0x00FF0000: red with alpha 0. The value has to come back exactly as
                 // stored, without an alpha being filled in.
                 s.BackColor = 0x00FF0000;
                 D.Shapes = {s};
             })},
            {"{\"shapes\":[{\"kind\":\"THub\"},{\"kind\":\"THub\"}],"
             "\"connections\":[{\"from\":0,\"to\":1,\"font\":{\"size\":12}}]}",
             with([](TMapDocument& D) {
                 TMapShapeRecord s;
                 s.Kind = QStringLiteral("THub");
                 D.Shapes = {s, s};
                 TMapConnectionRecord c;
                 // Only To is set, so this case also relies on From being 0 by default, which
                 // matches the stored value.
                 c.To = 1;
                 c.Font.Size = 12;
                 D.Connections = {c};
             })},
        };
        for (const TCase& c : cases) {
            const TMapReadResult one = ReadMapJson(QByteArray(c.Json));
            QVERIFY2(one.Document, qPrintable(one.Error));
            QVERIFY2(*one.Document == c.Expected, c.Json);
        }
    }

    // Each blob is refused: no document, a reason.
    void ForeignAndDamagedBlobs() {
        const QByteArray good = WriteMapDocument(SampleDocument(), true);
        // The uncompressed body, to be put behind headers of the test's choosing. As the body
        // itself is good, a refusal has to come from the header or from the cut made in it.
        const QByteArray json = WriteMapJson(SampleDocument());
        // Takes the inside of the list, one or more objects separated by commas. The text goes in
        // with a single arg call, which does not scan what it has inserted, so percent signs in a
        // case reach the reader as they are.
        auto withShapes = [](const QString& Shapes) {
            return Header(kMapVersion, 0) + QStringLiteral("{\"shapes\":[%1]}").arg(Shapes).toUtf8();
        };
        // One connection between two hubs with the given fields.
        auto withConnection = [](const QString& Fields) {
            // Both ends are valid, which leaves the given fields as the only reason for a refusal.
            // Fields must not be empty: the comma before it would be left hanging and the JSON
            // itself would be invalid.
            return Header(kMapVersion, 0) + QStringLiteral("{\"shapes\":[{\"kind\":\"THub\"},{\"kind\":\"THub\"}],"
                                                           "\"connections\":[{\"from\":0,\"to\":1,%1}]}")
                                                .arg(Fields)
                                                .toUtf8();
        };
        QString manyPoints;
        // Counting up to and including the limit gives one point more than is allowed.
        for (int i = 0; i <= kMaxMapConnectionPoints; ++i) {
            manyPoints += QStringLiteral("%1{\"x\":%2,\"y\":0}").arg(i == 0 ? "" : ",").arg(i);
        }
        QString many;
        // Again one more than the limit. The kind is the same throughout and the expected reason
        // speaks of the number, so the count must be what is refused.
        for (int i = 0; i <= kMaxMapShapes; ++i) {
            many += QStringLiteral("%1{\"kind\":\"TInternet\"}").arg(i == 0 ? "" : ",");
        }
        QByteArray oversized = Header(kMapVersion, 0);
        // The body alone is as long as the limit, so with the header in front the blob exceeds it.
        // Spaces are no JSON document, yet the expected reason is the size: it has to be checked
        // before the body is parsed.
        oversized.append(QByteArray(kMaxMapBlob, ' '));
        // A run of equal bytes compresses to a small fraction of its length, so a short blob
        // unfolds to one byte more than kMaxMapJson. The limit must therefore hold for the
        // inflated text and not only for the stored blob.
        const QByteArray bomb = *ZlibCompress(QByteArray(kMaxMapJson + 1, ' '));
        struct TCase {
            const char* Name;
            QByteArray Blob;
            // A fragment that the error must contain. Many cases expect a field's name in its
            // quotes, so rewording a message is harmless as long as it still names the field that
            // way.
            const char* Says;
        };
        // Where a range is tested, the value often lies just past its end: spacing 101, bevel 3,
        // or colour 4294967296, which is 2 to the power of 32 and one more than 32 bits hold.
        // Flags must be true or false, so 1, 0, null and text are refused and not converted. A new
        // field with a limit or a fixed set of values belongs here with a case of its own.
        const std::vector<TCase> cases = {
            {"garbage", QByteArray("\x01\x02garbage\xff", 11), "not a map of this console"},
            {"the older binary stream format", QByteArray("TPF0\x0cTTreeNodeShape\x00", 20), "Place All"},
            {"the older text stream format", QByteArray("object Tree1: TTree\r\n end"), "Place All"},
            {"header only", Header(kMapVersion, 0).left(7), "not a map of this console"},
            {"truncated stream", good.left(good.size() / 2), "damaged"},
            {"truncated document", Header(kMapVersion, 0) + json.left(json.size() - 5), "damaged"},
            {"a newer format", Header(2, 0) + json, "newer"},
            {"unknown flags", Header(kMapVersion, 0x82) + json, "damaged"},
            {"oversized", oversized, "too large"},
            {"inflates too far", Header(kMapVersion, kMapFlagZlib) + bomb, "too large"},
            {"unknown kind", withShapes("{\"kind\":\"TShellExecute\"}"), "does not know"},
            {"too many shapes", withShapes(many), "more than"},
            {"coordinate out of bounds", withShapes("{\"kind\":\"TRouter\",\"x\":1e12}"), "\"x\""},
            {"size not a number", withShapes("{\"kind\":\"TRouter\",\"width\":\"wide\"}"), "\"width\""},
            {"fractional font size", withShapes("{\"kind\":\"TRouter\",\"fontSize\":9.5}"), "\"fontSize\""},
            {"long text",
             withShapes(QStringLiteral("{\"kind\":\"TRouter\",\"text\":\"%1\"}").arg(QString(kMaxMapText + 1, 'x'))),
             "\"text\""},
            {"lamp owned by a later shape", withShapes("{\"kind\":\"TStateLamp\",\"parent\":1},{\"kind\":\"TKQ106\"}"),
             "\"parent\""},
            {"lamp owned by a lamp",
             withShapes(
                 "{\"kind\":\"TKQ106\"},{\"kind\":\"TStateLamp\",\"parent\":0},{\"kind\":\"TStateLamp\",\"parent\":1}"),
             "cannot own"},
            {"router owned by a group",
             withShapes("{\"kind\":\"TManagementGroup\"},{\"kind\":\"TRouter\",\"parent\":0}"), "cannot own"},
            {"connection to nowhere",
             Header(kMapVersion, 0) +
                 QByteArray("{\"shapes\":[{\"kind\":\"THub\"}],\"connections\":[{\"from\":0,\"to\":7}]}"),
             "\"to\""},
            {"connection in a map without shapes",
             Header(kMapVersion, 0) + QByteArray("{\"color\":42949,\"connections\":[{}]}"), "\"from\""},
            {"unknown line style", withConnection("\"lineStyle\":5"), "\"lineStyle\""},
            {"arrow not a flag", withConnection("\"arrowTo\":1"), "\"arrowTo\""},
            {"connection text too long",
             withConnection(QStringLiteral("\"text\":\"%1\"").arg(QString(kMaxMapText + 1, 'x'))), "\"text\""},
            {"points not a list", withConnection("\"points\":{}"), "\"points\""},
            {"too many points", withConnection(QStringLiteral("\"points\":[%1]").arg(manyPoints)), "\"points\""},
            {"point not an object", withConnection("\"points\":[7]"), "\"points\""},
            {"unknown point mode", withConnection("\"points\":[{\"x\":1,\"y\":2,\"mode\":4}]"), "\"mode\""},
            {"point out of bounds", withConnection("\"points\":[{\"x\":-1e9,\"y\":2}]"), "point 1"},
            {"unknown bevel", Header(kMapVersion, 0) + QByteArray("{\"bevel\":3}"), "\"bevel\""},
            {"border not a flag", Header(kMapVersion, 0) + QByteArray("{\"border\":\"yes\"}"), "\"border\""},
            {"gradient not an object", Header(kMapVersion, 0) + QByteArray("{\"gradient\":[1]}"), "\"gradient\""},
            {"unknown gradient direction", Header(kMapVersion, 0) + QByteArray("{\"gradient\":{\"direction\":5}}"),
             "\"direction\""},
            {"gradient colour out of range", Header(kMapVersion, 0) + QByteArray("{\"gradient\":{\"startColor\":-1}}"),
             "\"startColor\""},
            {"gradient shown not a flag", Header(kMapVersion, 0) + QByteArray("{\"gradient\":{\"visible\":1}}"),
             "\"visible\""},
            {"hot-tracking not a flag", Header(kMapVersion, 0) + QByteArray("{\"hotTrack\":0}"), "\"hotTrack\""},
            {"hints not a flag", Header(kMapVersion, 0) + QByteArray("{\"showHints\":null}"), "\"showHints\""},
            {"shadow not an object", withShapes("{\"kind\":\"TTreeNodeShape\",\"shadow\":3}"), "\"shadow\""},
            {"shadow too far", withShapes("{\"kind\":\"TTreeNodeShape\",\"shadow\":{\"x\":21}}"), "\"x\""},
            {"shadow colour not a number", withShapes("{\"kind\":\"TTreeNodeShape\",\"shadow\":{\"color\":\"grey\"}}"),
             "\"color\""},
            {"unknown pattern", withShapes("{\"kind\":\"TTreeNodeShape\",\"pattern\":7}"), "\"pattern\""},
            {"shape gradient direction", withShapes("{\"kind\":\"TTreeNodeShape\",\"gradient\":{\"direction\":-1}}"),
             "\"direction\""},
            {"grid step too fine", Header(kMapVersion, 0) + QByteArray("{\"gridStep\":1}"), "\"gridStep\""},
            {"grid step too coarse", Header(kMapVersion, 0) + QByteArray("{\"gridStep\":201}"), "\"gridStep\""},
            {"grid pen clear", Header(kMapVersion, 0) + QByteArray("{\"gridStyle\":0}"), "\"gridStyle\""},
            {"grid pen unknown", Header(kMapVersion, 0) + QByteArray("{\"gridStyle\":6}"), "\"gridStyle\""},
            {"grid colour not a number", Header(kMapVersion, 0) + QByteArray("{\"gridColor\":\"grey\"}"),
             "\"gridColor\""},
            {"grid snap not a flag", Header(kMapVersion, 0) + QByteArray("{\"gridSnap\":1}"), "\"gridSnap\""},
            {"spacing too wide", withShapes("{\"kind\":\"TTreeNodeShape\",\"fontSpacing\":101}"), "\"fontSpacing\""},
            {"spacing too narrow", withShapes("{\"kind\":\"TTreeNodeShape\",\"fontSpacing\":-21}"), "\"fontSpacing\""},
            {"underline not a flag", withShapes("{\"kind\":\"THub\",\"fontUnderline\":1}"), "\"fontUnderline\""},
            {"strike-out not a flag", withShapes("{\"kind\":\"THub\",\"fontStrike\":\"on\"}"), "\"fontStrike\""},
            {"text gradient not an object", withShapes("{\"kind\":\"THub\",\"fontGradient\":true}"),
             "\"fontGradient\""},
            {"text gradient colour", withShapes("{\"kind\":\"THub\",\"fontGradient\":{\"endColor\":4294967296}}"),
             "\"endColor\""},
            {"clipping not a flag", withShapes("{\"kind\":\"TTreeNodeShape\",\"clipText\":0}"), "\"clipText\""},
            {"back colour negative", withShapes("{\"kind\":\"TTreeNodeShape\",\"backColor\":-5}"), "\"backColor\""},
            {"shape picture not base64", withShapes("{\"kind\":\"THub\",\"image\":\"%%%%\"}"), "picture of shape 1"},
            {"shape picture empty", withShapes("{\"kind\":\"THub\",\"image\":\"====\"}"), "picture of shape 1"},
            {"shape picture not text", withShapes("{\"kind\":\"THub\",\"image\":[1]}"), "\"image\""},
            {"shape picture too large",
             withShapes(QStringLiteral("{\"kind\":\"THub\",\"image\":\"%1\"}")
                            .arg(QString::fromLatin1(QByteArray(kMaxMapShapeImage + 3, 'x').toBase64()))),
             "\"image\""},
            {"line font not an object", withConnection("\"font\":\"Arial\""), "\"font\""},
            {"line font too large", withConnection("\"font\":{\"size\":201}"), "\"size\""},
            {"line font size fractional", withConnection("\"font\":{\"size\":9.5}"), "\"size\""},
            {"line font family too long",
             withConnection(QStringLiteral("\"font\":{\"family\":\"%1\"}").arg(QString(129, 'f'))), "\"family\""},
            {"line font colour", withConnection("\"font\":{\"color\":\"red\"}"), "connection 1, font"},
            {"shapes not a list", Header(kMapVersion, 0) + QByteArray("{\"shapes\":{}}"), "shapes"},
            {"not an object", Header(kMapVersion, 0) + QByteArray("[1,2,3]"), "damaged"},
            {"bad background picture", Header(kMapVersion, 0) + QByteArray("{\"backImage\":\"@@@@\"}"), "background"},
        };
        for (const TCase& c : cases) {
            const TMapReadResult read = ReadMapDocument(c.Blob);
            // A refused blob must give no document at all, not the part that was read before the
            // fault was found.
            QVERIFY2(!read.Document.has_value(), c.Name);
            // Checking the reason as well proves that the intended check refused the blob, not an
            // earlier one that happened to fail. The message puts the case's name before the
            // actual error, and as the first failure ends the test, later cases are not tried.
            QVERIFY2(read.Error.contains(QLatin1String(c.Says)),
                     qPrintable(QStringLiteral("%1: %2").arg(c.Name, read.Error)));
        }
    }
};

KRO_WIDGET_TEST(U_MapDocumentTest)

} // namespace
} // namespace kro::console::map

#include "U_MapDocument_test.moc"
