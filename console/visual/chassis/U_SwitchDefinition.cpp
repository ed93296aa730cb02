/*
 * Turns the JSON text of a card definition into a TCardDef and back. Parsing runs from the byte
 * limit through the JSON syntax and the card kind to the field reads, then the port total and last
 * the names; a card is handed out when all of these pass. The field reads share one TReader, which
 * remembers the first failure, so the read functions need no error checks of their own and the
 * parser asks once at the end. Values are optional from end to end: a key missing in the text
 * stays unset in the card, and the writer leaves it out again.
 */
#include "console/visual/chassis/U_SwitchDefinition.h"

#include "console/visual/chassis/U_SwitchUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <set>

namespace kro::chassis {

namespace {

// The position in this list is the index into TPortDef::ColorSet, for reading and writing alike.
// Reordering it shifts colours to other slots, and the spelling, including the lower-case
// "linked", is the JSON key itself.
const std::array<const char*, 8> kColorSetNames = {"Uplink",   "linked",     "AdminState", "Outerline",
                                                   "Selected", "Background", "Frame",      "Innerline"};
// The values accepted for the root's "class", compared with exact case.
const std::array<const char*, 3> kKinds = {"TKRO_Switch", "TBackboneMP", "TBackboneFabric"};

// Reads typed, bounded values; the first failure is kept and every later read gives nothing.
class TReader {
public:
    // The stored text doubles as the failure flag, so Fail must be given a text that is not empty.
    bool Failed() const { return !FDetail.isEmpty(); }
    const QString& Detail() const { return FDetail; }
    void Fail(const QString& Detail) {
        // Keeps the earliest cause, since a later Fail, such as the one for the port total, may
        // follow from values that an earlier failure left unset.
        if (FDetail.isEmpty()) {
            FDetail = Detail;
        }
    }

    // Gives nothing both for a missing key, which is allowed, and after a failure, so callers tell
    // the two apart through Failed(). An explicit JSON null is not "undefined" and is refused as a
    // wrong type.
    std::optional<int> Int(const QJsonObject& Object, const char* Key, int Low, int High) {
        const QJsonValue value = Object.value(QLatin1String(Key));
        if (value.isUndefined() || Failed()) {
            return std::nullopt;
        }
        const double number = value.toDouble(std::nan(""));
        // JSON has a single number type, so whole numbers are recognised by value: with limits 0
        // to 3, 2.0 passes as 2, while 2.5 and 4 are refused. The range test must come before the
        // cast below, because converting a double that does not fit an int is undefined behaviour.
        if (!value.isDouble() || std::floor(number) != number || number < Low || number > High) {
            Fail(QStringLiteral("%1 is not a whole number from %2 to %3").arg(QLatin1String(Key)).arg(Low).arg(High));
            return std::nullopt;
        }
        return static_cast<int>(number);
    }

    std::optional<bool> Bool(const QJsonObject& Object, const char* Key) {
        const QJsonValue value = Object.value(QLatin1String(Key));
        if (value.isUndefined() || Failed()) {
            return std::nullopt;
        }
        if (!value.isBool()) {
            Fail(QStringLiteral("%1 is not true or false").arg(QLatin1String(Key)));
            return std::nullopt;
        }
        return value.toBool();
    }

    std::optional<QString> Text(const QJsonObject& Object, const char* Key) {
        const QJsonValue value = Object.value(QLatin1String(Key));
        if (value.isUndefined() || Failed()) {
            return std::nullopt;
        }
        // The length is counted in UTF-16 units, as QString does, and a text of exactly
        // kMaxTextLength passes.
        if (!value.isString() || value.toString().size() > kMaxTextLength) {
            Fail(QStringLiteral("%1 is not a text of at most %2 characters")
                     .arg(QLatin1String(Key))
                     .arg(kMaxTextLength));
            return std::nullopt;
        }
        return value.toString();
    }

    // Builds on Text, which has already recorded the failure if the value is not a string, so an
    // empty result is simply passed on. "none" becomes the set value kNoColor, which differs from
    // a missing key, where the colour stays unset.
    std::optional<TColorValue> Color(const QJsonObject& Object, const char* Key) {
        const std::optional<QString> text = Text(Object, Key);
        if (!text) {
            return std::nullopt;
        }
        if (*text == QLatin1String("none")) {
            return kNoColor;
        }
        bool ok = text->size() == 7 && text->startsWith(QLatin1Char('#'));
        // The digits after the # are read as one hexadecimal number, red in the highest byte:
        // "#ff8000" gives 0xff8000. toUInt clears ok when the text does not parse, which leads to
        // the refusal below.
        const uint rgb = ok ? text->mid(1).toUInt(&ok, 16) : 0;
        if (!ok) {
            Fail(QStringLiteral("%1 is not a colour \"#rrggbb\" or \"none\"").arg(QLatin1String(Key)));
            return std::nullopt;
        }
        return static_cast<TColorValue>(rgb);
    }

    // An array of at most Max objects.
    std::vector<QJsonObject> Objects(const QJsonObject& Object, const char* Key, int Max) {
        std::vector<QJsonObject> objects;
        const QJsonValue value = Object.value(QLatin1String(Key));
        if (value.isUndefined() || Failed()) {
            return objects;
        }
        // The size is checked before any entry is copied, so an oversized list costs no further
        // work.
        if (!value.isArray() || value.toArray().size() > Max) {
            Fail(QStringLiteral("%1 is not a list of at most %2 entries").arg(QLatin1String(Key)).arg(Max));
            return objects;
        }
        for (const QJsonValue& entry : value.toArray()) {
            if (!entry.isObject()) {
                Fail(QStringLiteral("an entry of %1 is not an object").arg(QLatin1String(Key)));
                // Drops the entries gathered so far, so a failed list is never handed out in part.
                return {};
            }
            objects.push_back(entry.toObject());
        }
        return objects;
    }

    // A missing object comes back empty, and reading from an empty object finds every key missing.
    // That lets callers nest reads, as ReadPort does for its LEDs, without testing whether the
    // inner object exists.
    QJsonObject Object(const QJsonObject& Parent, const char* Key) {
        const QJsonValue value = Parent.value(QLatin1String(Key));
        if (value.isUndefined() || Failed()) {
            return {};
        }
        if (!value.isObject()) {
            Fail(QStringLiteral("%1 is not an object").arg(QLatin1String(Key)));
            return {};
        }
        return value.toObject();
    }

private:
    QString FDetail;
};

// Can be called with an empty object; all fields then stay unset.
TLedDef ReadLed(TReader& R, const QJsonObject& O) {
    TLedDef led;
    led.Shape = R.Int(O, "Shape", 0, 3);
    led.Left = R.Int(O, "Left", -kMaxCoordinate, kMaxCoordinate);
    led.Top = R.Int(O, "Top", -kMaxCoordinate, kMaxCoordinate);
    led.Width = R.Int(O, "Width", 0, 256);
    led.Height = R.Int(O, "Height", 0, 256);
    led.Visible = R.Bool(O, "Visible");
    led.Color_On = R.Color(O, "Color_On");
    led.Color_Off = R.Color(O, "Color_Off");
    return led;
}

// An item has two levels: "Name" lies on the item itself, the properties in its inner "Port"
// object. A missing name becomes an empty text here and is judged later with the other names of
// its collection.
TPortDef ReadPort(TReader& R, const QJsonObject& Item) {
    TPortDef port;
    port.Name = R.Text(Item, "Name").value_or(QString());
    const QJsonObject O = R.Object(Item, "Port");
    port.PortNo = R.Int(O, "PortNo", 0, 9999);
    // Allows -1 besides the indexes of a full module list, 0 to kMaxModules - 1.
    port.ModuleIndex = R.Int(O, "ModuleIndex", -1, kMaxModules - 1);
    port.LedOptions = R.Int(O, "LedOptions", 0, 7);
    port.PortState = R.Int(O, "PortState", 0, 2);
    port.PortStyle = R.Int(O, "PortStyle", 0, 1);
    port.PortType = R.Int(O, "PortType", 0, 2);
    port.PortSpeed = R.Int(O, "PortSpeed", 0, 4);
    port.Left = R.Int(O, "Left", -kMaxCoordinate, kMaxCoordinate);
    port.Top = R.Int(O, "Top", -kMaxCoordinate, kMaxCoordinate);
    port.Width = R.Int(O, "Width", 0, 1024);
    port.Height = R.Int(O, "Height", 0, 1024);
    port.IsUplink = R.Bool(O, "IsUplink");
    port.MdsDetecting = R.Bool(O, "MdsDetecting");
    port.ShowID = R.Bool(O, "ShowID");
    port.Transparent = R.Bool(O, "Transparent");
    port.POEPowerON = R.Bool(O, "POEPowerON");
    port.Alias = R.Text(O, "Alias");
    port.Descript = R.Text(O, "Descript");
    port.SNMP_Index = R.Text(O, "SNMP_Index");
    port.DropdownMenu = R.Text(O, "DropdownMenu");
    port.PopupMenu = R.Text(O, "PopupMenu");
    port.PortImages = R.Text(O, "PortImages");
    port.TransparentColor = R.Color(O, "TransparentColor");
    const QJsonObject colors = R.Object(O, "ColorSet");
    for (std::size_t i = 0; i < kColorSetNames.size(); ++i) {
        // Writes each colour to the slot of its name; without a "ColorSet" object all slots stay
        // unset.
        port.ColorSet[i] = R.Color(colors, kColorSetNames[i]);
    }
    port.LED_Speed = ReadLed(R, R.Object(O, "LED_Speed"));
    port.LED_Link = ReadLed(R, R.Object(O, "LED_Link"));
    port.LED_PoE = ReadLed(R, R.Object(O, "LED_PoE"));
    return port;
}

// Names of a collection: each a valid identifier used once; the first bad one is returned.
std::optional<QString> BadName(const std::vector<QString>& Names) {
    std::set<QString> seen;
    for (const QString& name : Names) {
        // The validity test runs first, so only valid names enter the set. insert reports false in
        // second for a name already present: for the valid names A, B, A the third one is
        // returned. The comparison respects case.
        if (!IsValidIdent(name) || !seen.insert(name).second) {
            return name;
        }
    }
    return std::nullopt;
}

// PortCount has to be read before the "Ports" list, because it sets the limit for that list.
TModuleDef ReadModule(TReader& R, const QJsonObject& O) {
    TModuleDef m;
    m.Name = R.Text(O, "Name").value_or(QString());
    m.PortCount = R.Int(O, "PortCount", 0, kMaxModulePorts);
    m.Left = R.Int(O, "Left", -kMaxCoordinate, kMaxCoordinate);
    m.Top = R.Int(O, "Top", -kMaxCoordinate, kMaxCoordinate);
    m.LinkLED_Top = R.Int(O, "LinkLED_Top", -kMaxCoordinate, kMaxCoordinate);
    m.LinkLED_Up_Left = R.Int(O, "LinkLED_Up_Left", -kMaxCoordinate, kMaxCoordinate);
    m.LinkLED_Dn_Left = R.Int(O, "LinkLED_Dn_Left", -kMaxCoordinate, kMaxCoordinate);
    m.FirstNo = R.Int(O, "FirstNo", 0, 9999);
    m.PortType = R.Int(O, "PortType", 0, 2);
    m.BorderH = R.Int(O, "BorderH", 0, 256);
    m.BorderW = R.Int(O, "BorderW", 0, 256);
    m.Frame = R.Int(O, "Frame", 0, 64);
    m.PortHeight = R.Int(O, "PortHeight", 0, 1024);
    m.PortWidth = R.Int(O, "PortWidth", 0, 1024);
    m.PortSpaceH = R.Int(O, "PortSpaceH", -256, 256);
    m.PortSpaceW = R.Int(O, "PortSpaceW", -256, 256);
    m.SingleLine = R.Bool(O, "SingleLine");
    m.TopFirst = R.Bool(O, "TopFirst");
    m.FrameColor = R.Color(O, "FrameColor");
    m.BackColor = R.Color(O, "BackColor");
    m.PortImages = R.Text(O, "PortImages");
    m.DropdownMenu = R.Text(O, "DropdownMenu");
    // The listed items may be fewer than PortCount but not more: with PortCount 4 a fifth item is
    // a failure. Without PortCount the limit is 8, the same default that ParseCardDefinition uses
    // for the port total.
    for (const QJsonObject& item : R.Objects(O, "Ports", m.PortCount.value_or(8))) {
        m.Ports.push_back(ReadPort(R, item));
    }
    return m;
}

} // namespace

// The general error text for every refusal by the parser except a bad name, which gets its own
// text; the precise cause goes into Detail.
QString TreeErrorText() {
    return QStringLiteral("Internal Error reading Tree.");
}

// On refusal the result carries Error and Detail and its Card is not assigned; the half-read card
// is a local that is dropped.
TCardDefResult ParseCardDefinition(const QByteArray& Json) {
    TCardDefResult result;
    // Fills the shared result and returns a copy of it, so a check can refuse in a single return
    // statement.
    const auto refuse = [&](const QString& Detail) {
        result.Error = TreeErrorText();
        result.Detail = Detail;
        return result;
    };
    // Comes before parsing so that the size of the input bounds the parser's work and memory.
    if (Json.size() > kMaxDefinitionBytes) {
        return refuse(QStringLiteral("the definition is larger than %1 bytes").arg(kMaxDefinitionBytes));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Json, &error);
    // Valid JSON may still have an array as its root, which is refused here with a text of its
    // own; syntax errors report the parser's message and offset.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return refuse(error.error != QJsonParseError::NoError
                          ? QStringLiteral("not JSON: %1 at %2").arg(error.errorString()).arg(error.offset)
                          : QStringLiteral("the root is not an object"));
    }
    const QJsonObject root = document.object();
    TReader R;
    TCardDef card;
    // A missing or unreadable class becomes an empty text, which matches none of the kinds and is
    // refused right below, before any other field is read.
    card.Kind = R.Text(root, "class").value_or(QString());
    if (std::find_if(kKinds.begin(), kKinds.end(), [&](const char* K) { return card.Kind == QLatin1String(K); }) ==
        kKinds.end()) {
        return refuse(QStringLiteral("the root kind \"%1\" is not a card").arg(card.Kind));
    }
    card.Width = R.Int(root, "Width", 1, kMaxExtent);
    card.Height = R.Int(root, "Height", 1, kMaxExtent);
    card.FrameWidth = R.Int(root, "FrameWidth", 0, 32);
    card.SlotNo = R.Int(root, "SlotNo", 0, 999);
    card.ImageStretch = R.Bool(root, "ImageStretch");
    card.IsBlank = R.Bool(root, "IsBlank");
    card.TopFirst = R.Bool(root, "TopFirst");
    card.IsKQ170 = R.Bool(root, "IsKQ170");
    card.FrameColor = R.Color(root, "FrameColor");
    card.ModelName = R.Text(root, "ModelName");
    card.ClassImageName = R.Text(root, "ClassImageName");
    card.LED_PosX = R.Int(root, "LED_PosX", -kMaxCoordinate, kMaxCoordinate);
    card.LED_PosY = R.Int(root, "LED_PosY", -kMaxCoordinate, kMaxCoordinate);
    card.LED_Space = R.Int(root, "LED_Space", -256, 256);
    card.LED_Width = R.Int(root, "LED_Width", 0, 256);
    card.LED_Height = R.Int(root, "LED_Height", 0, 256);
    card.LED_OnColor = R.Color(root, "LED_OnColor");
    card.LED_OffColor = R.Color(root, "LED_OffColor");
    card.LED_LineColor = R.Color(root, "LED_LineColor");
    // Read by hand instead of through Text, because an image needs a far higher limit than
    // kMaxTextLength. Fail still keeps an earlier failure if there is one.
    const QJsonValue front = root.value(QLatin1String("FrontImage"));
    if (!front.isUndefined()) {
        if (!front.isString() || front.toString().size() > kMaxDefinitionBytes) {
            R.Fail(QStringLiteral("FrontImage is not a base64 text"));
        } else {
            const auto decoded =
                QByteArray::fromBase64Encoding(front.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                R.Fail(QStringLiteral("FrontImage is not a base64 text"));
            } else {
                card.FrontImage = *decoded;
            }
        }
    }
    int ports = 0;
    for (const QJsonObject& module : R.Objects(root, "PortModules", kMaxModules)) {
        card.PortModules.push_back(ReadModule(R, module));
        // Counts the declared ports, not the listed items, as a module may declare ports without
        // describing them. For example, a module with PortCount 24, one without PortCount and 3
        // loose ports make 24 + 8 + 3 = 35.
        ports += card.PortModules.back().PortCount.value_or(8);
    }
    for (const QJsonObject& item : R.Objects(root, "SwitchPorts", kMaxModulePorts)) {
        card.SwitchPorts.push_back(ReadPort(R, item));
    }
    ports += static_cast<int>(card.SwitchPorts.size());
    if (ports > kMaxDefinitionPorts) {
        R.Fail(QStringLiteral("%1 ports are more than %2").arg(ports).arg(kMaxDefinitionPorts));
    }
    // The one place where failures of the reads above surface. It must stay ahead of the name
    // checks, since after a failure names are left empty and would be reported instead of the real
    // cause.
    if (R.Failed()) {
        return refuse(R.Detail());
    }
    // Names: the modules', and the port items' of each collection.
    std::vector<QString> moduleNames;
    for (const TModuleDef& m : card.PortModules) {
        moduleNames.push_back(m.Name);
    }
    // Names must be unique within a collection only: two modules may each have a port of the same
    // name, and a port may share its module's name. The order here, modules first and loose ports
    // last, decides which bad name is reported when there are several.
    std::vector<std::vector<QString>> collections{moduleNames};
    for (const TModuleDef& m : card.PortModules) {
        std::vector<QString> names;
        for (const TPortDef& p : m.Ports) {
            names.push_back(p.Name);
        }
        collections.push_back(names);
    }
    std::vector<QString> loose;
    for (const TPortDef& p : card.SwitchPorts) {
        loose.push_back(p.Name);
    }
    collections.push_back(loose);
    for (const std::vector<QString>& names : collections) {
        if (const std::optional<QString> bad = BadName(names)) {
            result.Error = InvalidNameText(*bad);
            result.Detail = QStringLiteral("the name \"%1\" is not a free valid identifier").arg(*bad);
            return result;
        }
    }
    // Reached only after every check has passed, so a set Card means a fully accepted definition.
    result.Card = std::move(card);
    return result;
}

namespace {

// An unset value writes no key, whereas a set 0 is written; this keeps "not given" and "zero"
// apart when the text is read again. The other Put functions follow the same rule.
void PutInt(QJsonObject& O, const char* Key, const std::optional<int>& V) {
    if (V) {
        O.insert(QLatin1String(Key), *V);
    }
}

void PutBool(QJsonObject& O, const char* Key, const std::optional<bool>& V) {
    if (V) {
        O.insert(QLatin1String(Key), *V);
    }
}

void PutText(QJsonObject& O, const char* Key, const std::optional<QString>& V) {
    if (V) {
        O.insert(QLatin1String(Key), *V);
    }
}

void PutColor(QJsonObject& O, const char* Key, const std::optional<TColorValue>& V) {
    if (V) {
        O.insert(QLatin1String(Key),
                 *V == kNoColor ? QStringLiteral("none") : QStringLiteral("#%1").arg(*V, 6, 16, QLatin1Char('0')));
    }
}

QJsonObject WriteLed(const TLedDef& L) {
    QJsonObject o;
    PutInt(o, "Shape", L.Shape);
    PutInt(o, "Left", L.Left);
    PutInt(o, "Top", L.Top);
    PutInt(o, "Width", L.Width);
    PutInt(o, "Height", L.Height);
    PutBool(o, "Visible", L.Visible);
    PutColor(o, "Color_On", L.Color_On);
    PutColor(o, "Color_Off", L.Color_Off);
    return o;
}

// Mirrors ReadPort key by key; a property added to one must be added to the other, or it is lost
// when a card is written and read back.
QJsonObject WritePort(const TPortDef& P) {
    QJsonObject o;
    PutInt(o, "PortNo", P.PortNo);
    PutInt(o, "ModuleIndex", P.ModuleIndex);
    PutInt(o, "LedOptions", P.LedOptions);
    PutInt(o, "PortState", P.PortState);
    PutInt(o, "PortStyle", P.PortStyle);
    PutInt(o, "PortType", P.PortType);
    PutInt(o, "PortSpeed", P.PortSpeed);
    PutInt(o, "Left", P.Left);
    PutInt(o, "Top", P.Top);
    PutInt(o, "Width", P.Width);
    PutInt(o, "Height", P.Height);
    PutBool(o, "IsUplink", P.IsUplink);
    PutBool(o, "MdsDetecting", P.MdsDetecting);
    PutBool(o, "ShowID", P.ShowID);
    PutBool(o, "Transparent", P.Transparent);
    PutBool(o, "POEPowerON", P.POEPowerON);
    PutText(o, "Alias", P.Alias);
    PutText(o, "Descript", P.Descript);
    PutText(o, "SNMP_Index", P.SNMP_Index);
    PutText(o, "DropdownMenu", P.DropdownMenu);
    PutText(o, "PopupMenu", P.PopupMenu);
    PutText(o, "PortImages", P.PortImages);
    PutColor(o, "TransparentColor", P.TransparentColor);
    QJsonObject colors;
    for (std::size_t i = 0; i < kColorSetNames.size(); ++i) {
        PutColor(colors, kColorSetNames[i], P.ColorSet[i]);
    }
    // Colours that are all unset leave no empty "ColorSet" behind; one slot holding kNoColor is
    // enough to write it.
    if (!colors.isEmpty()) {
        o.insert(QStringLiteral("ColorSet"), colors);
    }
    // Pairs each key with a pointer to its LED, so the three share one loop and the definitions
    // are not copied.
    for (const auto& [key, led] :
         {std::pair{"LED_Speed", &P.LED_Speed}, std::pair{"LED_Link", &P.LED_Link}, std::pair{"LED_PoE", &P.LED_PoE}}) {
        const QJsonObject written = WriteLed(*led);
        if (!written.isEmpty()) {
            o.insert(QLatin1String(key), written);
        }
    }
    // Restores the two levels ReadPort expects. "Name" and "Port" are written even when the port
    // has no property set.
    QJsonObject item;
    item.insert(QStringLiteral("Name"), P.Name);
    item.insert(QStringLiteral("Port"), o);
    return item;
}

} // namespace

// The counterpart of ParseCardDefinition, using the same keys. Ranges, names and the port total
// are not checked here, so a card meant to be read back must already keep the parser's limits.
QByteArray WriteCardDefinition(const TCardDef& Card) {
    QJsonObject root;
    root.insert(QStringLiteral("class"), Card.Kind);
    PutInt(root, "Width", Card.Width);
    PutInt(root, "Height", Card.Height);
    PutInt(root, "FrameWidth", Card.FrameWidth);
    PutInt(root, "SlotNo", Card.SlotNo);
    PutBool(root, "ImageStretch", Card.ImageStretch);
    PutBool(root, "IsBlank", Card.IsBlank);
    PutBool(root, "TopFirst", Card.TopFirst);
    PutBool(root, "IsKQ170", Card.IsKQ170);
    PutColor(root, "FrameColor", Card.FrameColor);
    PutText(root, "ModelName", Card.ModelName);
    PutText(root, "ClassImageName", Card.ClassImageName);
    PutInt(root, "LED_PosX", Card.LED_PosX);
    PutInt(root, "LED_PosY", Card.LED_PosY);
    PutInt(root, "LED_Space", Card.LED_Space);
    PutInt(root, "LED_Width", Card.LED_Width);
    PutInt(root, "LED_Height", Card.LED_Height);
    PutColor(root, "LED_OnColor", Card.LED_OnColor);
    PutColor(root, "LED_OffColor", Card.LED_OffColor);
    PutColor(root, "LED_LineColor", Card.LED_LineColor);
    // An empty image is left out, and reading a text without the key leaves FrontImage as it was
    // constructed.
    if (!Card.FrontImage.isEmpty()) {
        root.insert(QStringLiteral("FrontImage"), QString::fromLatin1(Card.FrontImage.toBase64()));
    }
    QJsonArray modules;
    // Array order is list order, so modules keep their positions when the text is read again. The
    // keys in this loop must match those in ReadModule.
    for (const TModuleDef& m : Card.PortModules) {
        QJsonObject o;
        o.insert(QStringLiteral("Name"), m.Name);
        PutInt(o, "PortCount", m.PortCount);
        PutInt(o, "Left", m.Left);
        PutInt(o, "Top", m.Top);
        PutInt(o, "LinkLED_Top", m.LinkLED_Top);
        PutInt(o, "LinkLED_Up_Left", m.LinkLED_Up_Left);
        PutInt(o, "LinkLED_Dn_Left", m.LinkLED_Dn_Left);
        PutInt(o, "FirstNo", m.FirstNo);
        PutInt(o, "PortType", m.PortType);
        PutInt(o, "BorderH", m.BorderH);
        PutInt(o, "BorderW", m.BorderW);
        PutInt(o, "Frame", m.Frame);
        PutInt(o, "PortHeight", m.PortHeight);
        PutInt(o, "PortWidth", m.PortWidth);
        PutInt(o, "PortSpaceH", m.PortSpaceH);
        PutInt(o, "PortSpaceW", m.PortSpaceW);
        PutBool(o, "SingleLine", m.SingleLine);
        PutBool(o, "TopFirst", m.TopFirst);
        PutColor(o, "FrameColor", m.FrameColor);
        PutColor(o, "BackColor", m.BackColor);
        PutText(o, "PortImages", m.PortImages);
        PutText(o, "DropdownMenu", m.DropdownMenu);
        // PortCount is written from its own field, not from the number of items, so a module
        // without described ports still keeps its count.
        if (!m.Ports.empty()) {
            QJsonArray ports;
            for (const TPortDef& p : m.Ports) {
                ports.append(WritePort(p));
            }
            o.insert(QStringLiteral("Ports"), ports);
        }
        modules.append(o);
    }
    if (!modules.isEmpty()) {
        root.insert(QStringLiteral("PortModules"), modules);
    }
    QJsonArray loose;
    for (const TPortDef& p : Card.SwitchPorts) {
        loose.append(WritePort(p));
    }
    if (!loose.isEmpty()) {
        root.insert(QStringLiteral("SwitchPorts"), loose);
    }
    // The indentation is part of the size that ParseCardDefinition measures against
    // kMaxDefinitionBytes.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace kro::chassis
