/*
 * Turns a map document into a stored blob and back. Writing builds a JSON tree from the records,
 * compresses it if asked and puts the header in front; reading goes the other way, checking the
 * header, unpacking and then checking each field as it is copied into a record. One error string
 * is shared by the field readers of a read: the first reason put there stays, and the whole map is
 * then refused with it. Shapes are read before connections, because connections and owned shapes
 * refer to shapes by their position in the list. Keys, defaults and ranges must agree between the
 * two directions.
 */
#include "console/map/U_MapDocument.h"

#include "common/CU_Zlib.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <array>
#include <cmath>

namespace kro::console::map {
namespace {

// Names are compared exactly, including case. The 18 must match the number of names: with fewer,
// the remaining entries would be null pointers in the scan of IsKnownMapKind. A new kind can also
// own a state lamp unless it is added to the ownership test at the end of ReadMapJson.
constexpr std::array<const char*, 18> kKinds = {
    "TNetworkShape",    "TNetDeviceShape", "TManagementShape", "TInternet", "TStateLamp",
    "TManagementGroup", "TKQ106",          "TBW601",           "TiBW602",   "TKQBackbone169",
    "TKQBackbone170",   "TRouter",         "TSwitch",          "THub",      "TFirewall",
    "TServer",          "TOtherDevice",    "TTreeNodeShape",
};

// A message of its own, because a map in the older format is not damaged: the operator can get it
// back by drawing it again.
const QString kOldStreamError =
    QStringLiteral("The map was stored in the format of an earlier version of the console and cannot be read. "
                   "Draw it again in the map editor (\"Place All\" places every object).");

// Reads fields of one JSON object, remembering the first that is missing, of the wrong type or out of bounds.
class TFieldReader {
public:
    // The object and the error string are held by reference, so both must outlive the reader.
    // Several readers can share one error string, which is how a fault in a nested object reaches
    // the caller.
    TFieldReader(const QJsonObject& Object, QString& Error, const QString& Where)
        : FObject(Object), FError(Error), FWhere(Where) {}

    // A field left out is no error and gives Default, which is not itself compared with Min and
    // Max. A field that is present must be a finite number with Min <= value <= Max; otherwise the
    // error is noted and Default is returned, so that the caller can read on and test the error
    // once at the end.
    double Number(const char* Name, double Min, double Max, double Default) {
        const QJsonValue v = FObject.value(QLatin1String(Name));
        if (v.isUndefined()) {
            return Default;
        }
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < Min || v.toDouble() > Max) {
            Fail(Name);
            return Default;
        }
        return v.toDouble();
    }
    // JSON has one number type, so whole numbers are told apart by comparing with the floor: 3.0
    // passes as 3, while 2.5 has the floor 2 and is refused. The range check in Number comes
    // first, which keeps the cast to int within range.
    int Integer(const char* Name, int Min, int Max, int Default) {
        const double d = Number(Name, Min, Max, Default);
        if (d != std::floor(d)) {
            Fail(Name);
            return Default;
        }
        return static_cast<int>(d);
    }
    // The upper bound is 2^32 - 1, the largest value of 32 bits. The colours are stored as
    // positive numbers: 0xFFF3F3F3 stands in the JSON as 4294177779, which a signed int could not
    // hold.
    std::uint32_t Colour(const char* Name, std::uint32_t Default) {
        return static_cast<std::uint32_t>(Number(Name, 0, 4294967295.0, Default));
    }
    // A number in place of true or false is refused, not converted.
    bool Flag(const char* Name, bool Default) {
        const QJsonValue v = FObject.value(QLatin1String(Name));
        if (v.isUndefined()) {
            return Default;
        }
        if (!v.isBool()) {
            Fail(Name);
            return Default;
        }
        return v.toBool();
    }
    // The length is counted in QString's UTF-16 units, so a character outside the basic plane
    // counts as two. A text left out and an empty text give the same result.
    QString Text(const char* Name, int MaxLength = kMaxMapText) {
        const QJsonValue v = FObject.value(QLatin1String(Name));
        if (v.isUndefined()) {
            return QString();
        }
        if (!v.isString() || v.toString().size() > MaxLength) {
            Fail(Name);
            return QString();
        }
        return v.toString();
    }
    // Later failures are dropped, so the message names the first bad field in reading order. An
    // error set elsewhere, such as an unknown kind, is kept in the same way.
    void Fail(const char* Name) {
        if (FError.isEmpty()) {
            FError =
                QStringLiteral("The map is damaged: %1 has a bad value in \"%2\".").arg(FWhere, QLatin1String(Name));
        }
    }

private:
    const QJsonObject& FObject;
    QString& FError;
    QString FWhere;
};

// The points of a connection: at most kMaxMapConnectionPoints, each inside the map's coordinates (an offset
// as well as a position) with a known mode. Left out, a connection has none.
bool ReadPoints(const QJsonObject& Connection, std::vector<TMapPointRecord>& Points, const QString& Where,
                QString& Error) {
    // Returning false means that the list itself is wrong (not an array, too long, or an entry
    // that is not an object), and the caller then blames "points". Returning true with Error set
    // means that a field of one point was bad and has already been named. Error must therefore be
    // empty on entry, or the first point would be taken for the bad one.
    const QJsonValue v = Connection.value(QStringLiteral("points"));
    if (v.isUndefined()) {
        return true;
    }
    if (!v.isArray() || v.toArray().size() > kMaxMapConnectionPoints) {
        return false;
    }
    const QJsonArray list = v.toArray();
    for (int i = 0; i < list.size(); ++i) {
        if (!list.at(i).isObject()) {
            return false;
        }
        const QJsonObject o = list.at(i).toObject();
        // The place is counted from 1 for the operator: the first point of the third connection is
        // reported as "connection 3, point 1".
        TFieldReader r(o, Error, QStringLiteral("%1, point %2").arg(Where).arg(i + 1));
        TMapPointRecord p;
        p.X = r.Number("x", -kMaxMapCoordinate, kMaxMapCoordinate, 0);
        p.Y = r.Number("y", -kMaxMapCoordinate, kMaxMapCoordinate, 0);
        // The range 0 to 3 covers the enumerators of TMapPointMode exactly, so the cast gives a
        // named mode. A new mode needs a wider range here; the same holds for the other enums read
        // this way.
        p.Mode = static_cast<TMapPointMode>(r.Integer("mode", 0, 3, 1));
        if (!Error.isEmpty()) {
            return true; // the point's own reason stands
        }
        Points.push_back(p);
    }
    return true;
}

// A gradient (Name of Parent); left out, none is shown.
TMapGradient ReadGradient(const QJsonObject& Parent, const char* Name, const QString& Where, QString& Error) {
    TMapGradient g;
    const QJsonValue v = Parent.value(QLatin1String(Name));
    // After an earlier error the map is refused anyway, so the defaults are returned without
    // looking further.
    if (v.isUndefined() || !Error.isEmpty()) {
        return g;
    }
    if (!v.isObject()) {
        // Reported against the parent, since the field itself has the wrong type: "shape 4" with a
        // bad "gradient". A bad field inside a proper gradient is reported as "shape 4, gradient"
        // instead.
        TFieldReader(Parent, Error, Where).Fail(Name);
        return g;
    }
    const QJsonObject o = v.toObject();
    TFieldReader r(o, Error, QStringLiteral("%1, %2").arg(Where, QLatin1String(Name)));
    g.Visible = r.Flag("visible", false);
    // The colour in the fresh record is the default, so a gradient stored without a colour takes
    // the one declared in TMapGradient.
    g.StartColor = r.Colour("startColor", g.StartColor);
    g.EndColor = r.Colour("endColor", g.EndColor);
    g.Direction = static_cast<TMapGradientDirection>(r.Integer("direction", 0, 4, 0));
    return g;
}

// A shape's shadow; left out, none.
TMapShadow ReadShadow(const QJsonObject& Parent, const QString& Where, QString& Error) {
    TMapShadow s;
    const QJsonValue v = Parent.value(QStringLiteral("shadow"));
    if (v.isUndefined() || !Error.isEmpty()) {
        return s;
    }
    if (!v.isObject()) {
        TFieldReader(Parent, Error, Where).Fail("shadow");
        return s;
    }
    const QJsonObject o = v.toObject();
    TFieldReader r(o, Error, QStringLiteral("%1, shadow").arg(Where));
    s.Visible = r.Flag("visible", false);
    s.Color = r.Colour("color", s.Color);
    // Negative offsets are accepted, so a shadow may also fall up or to the left. Left out, each
    // offset is the 2 pixels of TMapShadow.
    s.X = r.Integer("x", -kMaxMapShadowOffset, kMaxMapShadowOffset, s.X);
    s.Y = r.Integer("y", -kMaxMapShadowOffset, kMaxMapShadowOffset, s.Y);
    return s;
}

// A picture stored as base64 text of at most MaxBytes bytes; false when the text is not that.
bool DecodePicture(const QString& Text, qsizetype MaxBytes, QByteArray& Picture) {
    // No text means no picture: this succeeds and leaves Picture as it was, which is empty in the
    // fresh records the readers pass.
    if (Text.isEmpty()) {
        return true;
    }
    // Without the abort option Qt skips characters that are not base64 and decodes the rest, so a
    // damaged text would pass as a different picture. Characters outside Latin-1 become question
    // marks in toLatin1 and stop the decoding too.
    auto decoded = QByteArray::fromBase64Encoding(Text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The exact size is checked here because the limit on the text is slightly wider: the longest
    // text allowed for 1048576 bytes can carry 1048578 when it has no padding.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > MaxBytes) {
        return false;
    }
    Picture = decoded.decoded;
    return true;
}

// The longest base64 text of a picture of MaxBytes bytes.
int Base64Length(qsizetype MaxBytes) {
    // Each started group of 3 bytes becomes 4 characters, hence the rounding up: 1048576 bytes
    // make 349526 groups and 1398104 characters. The result for the 8 MiB background picture,
    // 11184812, fits an int as well.
    return static_cast<int>((MaxBytes + 2) / 3 * 4);
}

// A connection's font; left out, the view's own.
TMapFont ReadFont(const QJsonObject& Parent, const QString& Where, QString& Error) {
    TMapFont f;
    const QJsonValue v = Parent.value(QStringLiteral("font"));
    if (v.isUndefined() || !Error.isEmpty()) {
        return f;
    }
    if (!v.isObject()) {
        TFieldReader(Parent, Error, Where).Fail("font");
        return f;
    }
    const QJsonObject o = v.toObject();
    TFieldReader r(o, Error, QStringLiteral("%1, font").arg(Where));
    f.Family = r.Text("family", 128);
    // Size 0 is valid here and means the view's own size, unlike the font size of a shape, which
    // starts at 1.
    f.Size = r.Integer("size", 0, kMaxMapFontSize, 0);
    f.Bold = r.Flag("bold", false);
    f.Italic = r.Flag("italic", false);
    f.Underline = r.Flag("underline", false);
    f.Strike = r.Flag("strike", false);
    f.Color = r.Colour("color", f.Color);
    return f;
}

// The keys are those ReadFont looks for. A key changed on one side alone raises no error: the
// reader takes the field as left out and uses its default. Colours go through double, which holds
// every 32-bit value exactly.
QJsonObject FontToJson(const TMapFont& F) {
    return QJsonObject{{QStringLiteral("family"), F.Family},
                       {QStringLiteral("size"), F.Size},
                       {QStringLiteral("bold"), F.Bold},
                       {QStringLiteral("italic"), F.Italic},
                       {QStringLiteral("underline"), F.Underline},
                       {QStringLiteral("strike"), F.Strike},
                       {QStringLiteral("color"), static_cast<double>(F.Color)}};
}

// Used for the diagram, the fill of a shape and its text; ReadGradient reads all three back.
QJsonObject GradientToJson(const TMapGradient& G) {
    return QJsonObject{{QStringLiteral("visible"), G.Visible},
                       {QStringLiteral("startColor"), static_cast<double>(G.StartColor)},
                       {QStringLiteral("endColor"), static_cast<double>(G.EndColor)},
                       {QStringLiteral("direction"), static_cast<int>(G.Direction)}};
}

// A refused read carries no document, not even the part already read, so callers test Document and
// show Error.
TMapReadResult Refuse(const QString& Error) {
    return TMapReadResult{std::nullopt, Error};
}

// The fields left out below are those that equal the default ShapeFromJson puts in their place.
// Changing a default in the reader or the record would therefore change what stored maps without
// the field look like.
QJsonObject ShapeToJson(const TMapShapeRecord& S) {
    QJsonObject o;
    o.insert(QStringLiteral("kind"), S.Kind);
    // The index is a position in the written list, so the shapes must be written in the order they
    // have in the document.
    if (S.Parent >= 0) {
        o.insert(QStringLiteral("parent"), S.Parent);
    }
    o.insert(QStringLiteral("DeviceID"), S.DeviceID);
    o.insert(QStringLiteral("DeviceName"), S.DeviceName);
    o.insert(QStringLiteral("DeviceType"), S.DeviceType);
    o.insert(QStringLiteral("IP"), S.IP);
    o.insert(QStringLiteral("Mac"), S.Mac);
    o.insert(QStringLiteral("x"), S.X);
    o.insert(QStringLiteral("y"), S.Y);
    o.insert(QStringLiteral("width"), S.Width);
    o.insert(QStringLiteral("height"), S.Height);
    o.insert(QStringLiteral("text"), S.Text);
    o.insert(QStringLiteral("fontFamily"), S.FontFamily);
    o.insert(QStringLiteral("fontSize"), S.FontSize);
    o.insert(QStringLiteral("fontBold"), S.FontBold);
    o.insert(QStringLiteral("fontItalic"), S.FontItalic);
    o.insert(QStringLiteral("fontColor"), static_cast<double>(S.FontColor));
    o.insert(QStringLiteral("color"), static_cast<double>(S.Color));
    o.insert(QStringLiteral("borderColor"), static_cast<double>(S.BorderColor));
    o.insert(QStringLiteral("borderVisible"), S.BorderVisible);
    o.insert(QStringLiteral("transparent"), S.Transparent);
    o.insert(QStringLiteral("style"), S.Style);
    o.insert(QStringLiteral("hAlign"), static_cast<int>(S.HAlign));
    o.insert(QStringLiteral("vAlign"), static_cast<int>(S.VAlign));
    o.insert(QStringLiteral("textOffsetH"), S.TextOffsetH);
    o.insert(QStringLiteral("textOffsetV"), S.TextOffsetV);
    // Only what a shape has: most shapes have none of these, and a map holds thousands of shapes.
    if (!(S.Gradient == TMapGradient{})) {
        o.insert(QStringLiteral("gradient"), GradientToJson(S.Gradient));
    }
    if (S.Pattern != TMapPattern::Solid) {
        o.insert(QStringLiteral("pattern"), static_cast<int>(S.Pattern));
    }
    if (!(S.Shadow == TMapShadow{})) {
        o.insert(QStringLiteral("shadow"), QJsonObject{{QStringLiteral("visible"), S.Shadow.Visible},
                                                       {QStringLiteral("color"), static_cast<double>(S.Shadow.Color)},
                                                       {QStringLiteral("x"), S.Shadow.X},
                                                       {QStringLiteral("y"), S.Shadow.Y}});
    }
    if (S.FontUnderline) {
        o.insert(QStringLiteral("fontUnderline"), true);
    }
    if (S.FontStrike) {
        o.insert(QStringLiteral("fontStrike"), true);
    }
    if (S.FontSpacing != 0) {
        o.insert(QStringLiteral("fontSpacing"), S.FontSpacing);
    }
    if (!(S.FontGradient == TMapGradient{})) {
        o.insert(QStringLiteral("fontGradient"), GradientToJson(S.FontGradient));
    }
    if (S.ClipText) {
        o.insert(QStringLiteral("clipText"), true);
    }
    if (!S.ImagePng.isEmpty()) {
        o.insert(QStringLiteral("image"), QString::fromLatin1(S.ImagePng.toBase64()));
    }
    if (S.BackColor != 0) {
        o.insert(QStringLiteral("backColor"), static_cast<double>(S.BackColor));
    }
    return o;
}

// Index is the shape's position in the list, counted from 0; messages count from 1. Error must be
// empty on entry, since any text in it at the end refuses the shape. Fields are read to the end
// even after a failure, and a single test then decides.
std::optional<TMapShapeRecord> ShapeFromJson(const QJsonValue& Value, int Index, QString& Error) {
    const QString where = QStringLiteral("shape %1").arg(Index + 1);
    if (!Value.isObject()) {
        Error = QStringLiteral("The map is damaged: %1 is not a shape.").arg(where);
        return std::nullopt;
    }
    const QJsonObject o = Value.toObject();
    TFieldReader r(o, Error, where);
    TMapShapeRecord s;
    s.Kind = r.Text("kind", 64);
    // A kind left out arrives as an empty text, which is not among the known names, so a shape
    // without a kind is refused. When Text has already reported a bad value, the test is skipped
    // to keep that reason.
    if (Error.isEmpty() && !IsKnownMapKind(s.Kind)) {
        Error = QStringLiteral("The map names a shape kind this console does not know (%1).").arg(s.Kind.left(64));
        return std::nullopt;
    }
    // An owner must come earlier in the list. The shape at index 3 may name 0, 1 or 2, and the
    // first shape can name none, as its range is -1 to -1. This rules out a shape owning itself
    // and owners in a circle, and keeps the index valid for the ownership test in ReadMapJson.
    s.Parent = r.Integer("parent", -1, Index - 1, -1);
    s.DeviceID = r.Integer("DeviceID", -1, 2147483647, -1);
    s.DeviceName = r.Text("DeviceName");
    s.DeviceType = static_cast<std::uint8_t>(r.Integer("DeviceType", 0, 255, 0));
    s.IP = r.Text("IP", 64);
    s.Mac = r.Text("Mac", 64);
    s.X = r.Number("x", -kMaxMapCoordinate, kMaxMapCoordinate, 0);
    s.Y = r.Number("y", -kMaxMapCoordinate, kMaxMapCoordinate, 0);
    s.Width = r.Number("width", 0, kMaxMapSize, 0);
    s.Height = r.Number("height", 0, kMaxMapSize, 0);
    s.Text = r.Text("text");
    s.FontFamily = r.Text("fontFamily", 128);
    s.FontSize = r.Integer("fontSize", 1, kMaxMapFontSize, 10);
    s.FontBold = r.Flag("fontBold", false);
    s.FontItalic = r.Flag("fontItalic", false);
    s.FontColor = r.Colour("fontColor", 0xFF000000);
    s.Color = r.Colour("color", 0xFFFFFFFF);
    s.BorderColor = r.Colour("borderColor", 0xFF000000);
    s.BorderVisible = r.Flag("borderVisible", false);
    s.Transparent = r.Flag("transparent", true);
    s.Style = r.Integer("style", 0, 64, 0);
    // The defaults 1 and 2 are centred across and at the bottom, the same as in TMapShapeRecord;
    // together with the vertical offset of 22 they place the text of a shape stored without these
    // fields.
    s.HAlign = static_cast<TMapHAlign>(r.Integer("hAlign", 0, 2, 1));
    s.VAlign = static_cast<TMapVAlign>(r.Integer("vAlign", 0, 2, 2));
    s.TextOffsetH = r.Integer("textOffsetH", -1000, 1000, 0);
    s.TextOffsetV = r.Integer("textOffsetV", -1000, 1000, 22);
    s.Pattern = static_cast<TMapPattern>(r.Integer("pattern", 0, 6, 0));
    s.Gradient = ReadGradient(o, "gradient", where, Error);
    s.Shadow = ReadShadow(o, where, Error);
    s.FontUnderline = r.Flag("fontUnderline", false);
    s.FontStrike = r.Flag("fontStrike", false);
    s.FontSpacing = r.Integer("fontSpacing", kMinMapFontSpacing, kMaxMapFontSpacing, 0);
    s.FontGradient = ReadGradient(o, "fontGradient", where, Error);
    s.ClipText = r.Flag("clipText", false);
    s.BackColor = r.Colour("backColor", 0);
    // The length of the text is limited before decoding, so an oversized picture is turned away
    // without being unpacked.
    const QString image = r.Text("image", Base64Length(kMaxMapShapeImage));
    if (Error.isEmpty() && !DecodePicture(image, kMaxMapShapeImage, s.ImagePng)) {
        Error = QStringLiteral("The map is damaged: the picture of %1 cannot be read.").arg(where);
    }
    if (!Error.isEmpty()) {
        return std::nullopt;
    }
    return s;
}

} // namespace

// A plain scan is enough for so short a list; it runs once for each shape read.
bool IsKnownMapKind(const QString& Kind) {
    for (const char* k : kKinds) {
        if (Kind == QLatin1String(k)) {
            return true;
        }
    }
    return false;
}

// Values are written as they stand, without a check against the bounds. A document must keep
// within them, or ReadMapJson will refuse what was written here.
QByteArray WriteMapJson(const TMapDocument& D) {
    QJsonObject root;
    root.insert(QStringLiteral("color"), static_cast<double>(D.Color));
    root.insert(QStringLiteral("selectedColor"), static_cast<double>(D.SelectedColor));
    root.insert(QStringLiteral("selectedTextColor"), static_cast<double>(D.SelectedTextColor));
    root.insert(QStringLiteral("showGrid"), D.ShowGrid);
    if (!D.BackImagePng.isEmpty()) {
        root.insert(QStringLiteral("backImage"), QString::fromLatin1(D.BackImagePng.toBase64()));
    }
    root.insert(QStringLiteral("backImageMode"), static_cast<int>(D.BackImageMode));
    root.insert(QStringLiteral("backImageX"), D.BackImageX);
    root.insert(QStringLiteral("backImageY"), D.BackImageY);
    root.insert(QStringLiteral("bevel"), static_cast<int>(D.Bevel));
    root.insert(QStringLiteral("border"), D.Border);
    root.insert(QStringLiteral("gradient"), GradientToJson(D.Gradient));
    root.insert(QStringLiteral("hotTrack"), D.HotTrack);
    root.insert(QStringLiteral("showHints"), D.ShowHints);
    root.insert(QStringLiteral("gridStep"), D.GridStep);
    root.insert(QStringLiteral("gridColor"), static_cast<double>(D.GridColor));
    root.insert(QStringLiteral("gridStyle"), D.GridStyle);
    root.insert(QStringLiteral("gridSnap"), D.GridSnap);
    QJsonArray shapes;
    // Owners and connection ends are positions in this list, so leaving out or reordering a shape
    // here would make them point at other shapes.
    for (const TMapShapeRecord& s : D.Shapes) {
        shapes.append(ShapeToJson(s));
    }
    root.insert(QStringLiteral("shapes"), shapes);
    QJsonArray connections;
    for (const TMapConnectionRecord& c : D.Connections) {
        QJsonObject o;
        o.insert(QStringLiteral("from"), c.From);
        o.insert(QStringLiteral("to"), c.To);
        o.insert(QStringLiteral("color"), static_cast<double>(c.Color));
        o.insert(QStringLiteral("width"), c.Width);
        o.insert(QStringLiteral("style"), c.Style);
        o.insert(QStringLiteral("lineStyle"), static_cast<int>(c.LineStyle));
        o.insert(QStringLiteral("arrowFrom"), c.ArrowFrom);
        o.insert(QStringLiteral("arrowTo"), c.ArrowTo);
        o.insert(QStringLiteral("text"), c.Text);
        // A connection with the default font stores none, and ReadFont gives the same default
        // back.
        if (!(c.Font == TMapFont{})) {
            o.insert(QStringLiteral("font"), FontToJson(c.Font));
        }
        QJsonArray points;
        for (const TMapPointRecord& p : c.Points) {
            points.append(QJsonObject{{QStringLiteral("x"), p.X},
                                      {QStringLiteral("y"), p.Y},
                                      {QStringLiteral("mode"), static_cast<int>(p.Mode)}});
        }
        o.insert(QStringLiteral("points"), points);
        connections.append(o);
    }
    root.insert(QStringLiteral("connections"), connections);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The header takes 8 bytes: the 6 of the magic, the version and the flags. ReadMapDocument expects
// the payload right after them.
QByteArray WriteMapDocument(const TMapDocument& Document, bool Compress) {
    QByteArray payload = WriteMapJson(Document);
    std::uint8_t flags = 0;
    if (Compress) {
        // If compression gives nothing, the plain JSON is stored and the flag stays clear, so the
        // blob can still be read. The flag is set only together with the packed payload, since the
        // reader relies on it alone to choose between the two.
        if (std::optional<QByteArray> packed = ZlibCompress(payload)) {
            payload = *packed;
            flags |= kMapFlagZlib;
        }
    }
    // The size is given because the array also holds a terminating zero, which must not get into
    // the blob.
    QByteArray blob(kMapMagic, kMapMagicSize);
    blob.append(static_cast<char>(kMapVersion));
    blob.append(static_cast<char>(flags));
    blob.append(payload);
    return blob;
}

TMapReadResult ReadMapJson(QByteArrayView Json) {
    // Checked here as well as when unpacking, since JSON from the clipboard or an uncompressed
    // blob comes straight to this point.
    if (Json.size() > kMaxMapJson) {
        return Refuse(QStringLiteral("The map is too large to be read."));
    }
    QJsonParseError parse{};
    const QJsonDocument json = QJsonDocument::fromJson(Json.toByteArray(), &parse);
    if (parse.error != QJsonParseError::NoError || !json.isObject()) {
        return Refuse(QStringLiteral("The map is damaged and cannot be read (%1).").arg(parse.errorString()));
    }
    const QJsonObject root = json.object();
    QString error;
    TFieldReader r(root, error, QStringLiteral("the diagram"));
    TMapDocument d;
    // The fresh document supplies the defaults, so a map stored without a field gets the value
    // declared in TMapDocument.
    d.Color = r.Colour("color", d.Color);
    d.SelectedColor = r.Colour("selectedColor", d.SelectedColor);
    d.SelectedTextColor = r.Colour("selectedTextColor", d.SelectedTextColor);
    d.ShowGrid = r.Flag("showGrid", false);
    d.BackImageMode = static_cast<TMapBackImageMode>(r.Integer("backImageMode", 0, 3, 3));
    d.BackImageX = r.Integer("backImageX", -100000, 100000, 0);
    d.BackImageY = r.Integer("backImageY", -100000, 100000, 0);
    d.Bevel = static_cast<TMapBevel>(r.Integer("bevel", 0, 2, 0));
    d.Border = r.Flag("border", false);
    d.Gradient = ReadGradient(root, "gradient", QStringLiteral("the diagram"), error);
    d.HotTrack = r.Flag("hotTrack", false);
    d.ShowHints = r.Flag("showHints", false);
    d.GridStep = r.Integer("gridStep", kMinMapGridStep, kMaxMapGridStep, d.GridStep);
    d.GridColor = r.Colour("gridColor", d.GridColor);
    d.GridStyle = r.Integer("gridStyle", 1, 5, d.GridStyle);
    d.GridSnap = r.Flag("gridSnap", false);
    const QString image = r.Text("backImage", Base64Length(kMaxMapBackImage));
    // One test covers the fields of the diagram read above. It must come before the shapes:
    // ShapeFromJson would take an error left over from here for its own and refuse the first
    // shape.
    if (!error.isEmpty()) {
        return Refuse(error);
    }
    if (!DecodePicture(image, kMaxMapBackImage, d.BackImagePng)) {
        return Refuse(QStringLiteral("The map is damaged: its background picture cannot be read."));
    }
    const QJsonValue shapes = root.value(QStringLiteral("shapes"));
    if (!shapes.isUndefined()) {
        // The count is checked before memory is reserved and before any shape is read. A map
        // without the field has no shapes and is valid.
        if (!shapes.isArray() || shapes.toArray().size() > kMaxMapShapes) {
            return Refuse(QStringLiteral("The map is damaged or holds more than %1 shapes.").arg(kMaxMapShapes));
        }
        const QJsonArray list = shapes.toArray();
        d.Shapes.reserve(static_cast<std::size_t>(list.size()));
        for (int i = 0; i < list.size(); ++i) {
            std::optional<TMapShapeRecord> s = ShapeFromJson(list.at(i), i, error);
            if (!s) {
                return Refuse(error);
            }
            d.Shapes.push_back(std::move(*s));
        }
    }
    const QJsonValue connections = root.value(QStringLiteral("connections"));
    if (!connections.isUndefined()) {
        if (!connections.isArray() || connections.toArray().size() > kMaxMapConnections) {
            return Refuse(
                QStringLiteral("The map is damaged or holds more than %1 connections.").arg(kMaxMapConnections));
        }
        const QJsonArray list = connections.toArray();
        // Taken after the shapes are read, as it bounds both ends of each connection: with 5
        // shapes the ends run from 0 to 4. For a map without shapes it is -1, so any end that is
        // given fails its range.
        const int last = static_cast<int>(d.Shapes.size()) - 1;
        for (int i = 0; i < list.size(); ++i) {
            if (!list.at(i).isObject()) {
                return Refuse(QStringLiteral("The map is damaged: connection %1 is not a connection.").arg(i + 1));
            }
            const QJsonObject o = list.at(i).toObject();
            TFieldReader c(o, error, QStringLiteral("connection %1").arg(i + 1));
            TMapConnectionRecord rec;
            rec.From = c.Integer("from", 0, last, 0);
            rec.To = c.Integer("to", 0, last, 0);
            // Left out, an end is the first shape: a map without shapes has nothing a connection could join.
            if (last < 0) {
                c.Fail("from");
            }
            rec.Color = c.Colour("color", rec.Color);
            rec.Width = c.Integer("width", 0, 64, 1);
            rec.Style = c.Integer("style", 0, 6, 0);
            rec.LineStyle = static_cast<TMapLineStyle>(c.Integer("lineStyle", 0, 4, 0));
            rec.ArrowFrom = c.Flag("arrowFrom", false);
            rec.ArrowTo = c.Flag("arrowTo", false);
            rec.Text = c.Text("text");
            rec.Font = ReadFont(o, QStringLiteral("connection %1").arg(i + 1), error);
            // ReadPoints is called only while the error is empty, because it takes any text in it
            // for the reason of its own point.
            if (error.isEmpty() && !ReadPoints(o, rec.Points, QStringLiteral("connection %1").arg(i + 1), error)) {
                c.Fail("points");
            }
            if (!error.isEmpty()) {
                return Refuse(error);
            }
            d.Connections.push_back(std::move(rec));
        }
    }
    // A lamp belongs to the shape before it; a parent that is not a management shape is refused.
    for (const TMapShapeRecord& s : d.Shapes) {
        // The index is valid, as ShapeFromJson lets a shape name only an earlier one. Only a state
        // lamp may have an owner, and the test lists the five kinds that cannot be one; the other
        // 13 are accepted. A lamp owned by a TServer passes, one owned by a TInternet is refused,
        // and a lamp without an owner is not tested.
        if (s.Parent >= 0) {
            const QString& parentKind = d.Shapes[static_cast<std::size_t>(s.Parent)].Kind;
            if (s.Kind != QLatin1String("TStateLamp") || parentKind == QLatin1String("TStateLamp") ||
                parentKind == QLatin1String("TInternet") || parentKind == QLatin1String("TNetworkShape") ||
                parentKind == QLatin1String("TNetDeviceShape") || parentKind == QLatin1String("TTreeNodeShape")) {
                return Refuse(QStringLiteral("The map is damaged: a shape is owned by a shape that cannot own it."));
            }
        }
    }
    return TMapReadResult{std::move(d), QString()};
}

TMapReadResult ReadMapDocument(QByteArrayView Blob) {
    if (Blob.isEmpty()) {
        return TMapReadResult{TMapDocument{}, QString()};
    }
    if (Blob.size() > kMaxMapBlob) {
        return Refuse(QStringLiteral("The map is too large to be read."));
    }
    // Maps of the older stream format start with "TPF0" (binary) or "object " (text form).
    if (Blob.startsWith(QByteArrayView("TPF0")) || Blob.startsWith(QByteArrayView("object "))) {
        return Refuse(kOldStreamError);
    }
    // The length test also keeps the two reads below inside the blob: the version is byte 6 and
    // the flags are byte 7. A blob of just these 8 bytes gets past here but is refused later, as
    // an empty payload is no JSON object.
    if (Blob.size() < kMapMagicSize + 2 || !Blob.startsWith(QByteArrayView(kMapMagic, kMapMagicSize))) {
        return Refuse(QStringLiteral("The stored map is not a map of this console and cannot be read."));
    }
    const auto version = static_cast<std::uint8_t>(Blob[kMapMagicSize]);
    const auto flags = static_cast<std::uint8_t>(Blob[kMapMagicSize + 1]);
    if (version != kMapVersion) {
        return Refuse(
            QStringLiteral("The map was stored by a newer console (format %1) and cannot be read.").arg(version));
    }
    // An unknown flag may mean a payload this reader cannot interpret, so it is refused: flags of
    // 3 leave 2 after the known bit is masked out. A new flag must be added to this mask.
    if ((flags & ~kMapFlagZlib) != 0) {
        return Refuse(QStringLiteral("The stored map is damaged and cannot be read."));
    }
    // A view into the caller's bytes, not a copy; the blob must stay alive until the call returns.
    const QByteArrayView payload = Blob.sliced(kMapMagicSize + 2);
    if ((flags & kMapFlagZlib) != 0) {
        // The limit is passed along because a small stream can unpack to many times its size, so
        // the bound on the blob says little about the JSON.
        std::optional<QByteArray> json = ZlibDecompress(payload, kMaxMapJson);
        if (!json) {
            return Refuse(QStringLiteral("The stored map is damaged or too large and cannot be read."));
        }
        return ReadMapJson(*json);
    }
    return ReadMapJson(payload);
}

} // namespace kro::console::map
