/*
 * Turns the JSON description of the faceplates into plans: one per class, with its ports, combos,
 * aliases, LEDs and positions. LoadFaceplatePlans walks the entries, and Resolve merges each with
 * its parents before reading it. The port groups must be read first, because combos and aliases
 * look ports up in them; fixed positions follow, and LayOutPorts places what is left. Bad data
 * goes through Refuse, whose exception ends the whole load, so one faulty entry means no plans.
 * BuiltInFaceplates loads the built-in resource once and keeps the result, which ParentChain
 * relies on.
 */
#include "console/visual/faceplates/U_FaceplatePlan.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <stdexcept>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper has to stay at global scope.
static void InitFaceplateResources() {
    Q_INIT_RESOURCE(Faceplates);
}

namespace kro::console {
namespace {

using namespace kro::ports;

// Limits both the length of one number list and the count of a port group.
constexpr int kMaxListed = 256;

// LoadFaceplatePlans catches this type alone; other exceptions pass through to its caller.
struct TLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn lets KindOf end with a call to this and no return value.
[[noreturn]] void Refuse(const QString& Text) {
    throw TLoadError(Text.toStdString());
}

TPortKind KindOf(const QString& Key, const QString& Where) {
    // Searches by the text PortKindKey gives, so the two cannot drift apart. A new kind must be
    // added to this list as well as to the one in Resolve.
    for (TPortKind k : {TPortKind::Copper, TPortKind::Fibre, TPortKind::Quad, TPortKind::Wireless}) {
        if (PortKindKey(k) == Key) {
            return k;
        }
    }
    Refuse(QStringLiteral("%1: unknown port kind \"%2\"").arg(Where, Key));
}

// Keys are case-sensitive. Each entry that becomes a plan needs a valid engine, its own or an
// inherited one, and that includes the abstract ones.
TFaceplateEngine EngineOf(const QString& Key, const QString& Where) {
    static const std::map<QString, TFaceplateEngine> engines{{QStringLiteral("V1"), TFaceplateEngine::V1},
                                                             {QStringLiteral("V2"), TFaceplateEngine::V2},
                                                             {QStringLiteral("iKQ"), TFaceplateEngine::IKQ},
                                                             {QStringLiteral("RKQ301"), TFaceplateEngine::RKQ301},
                                                             {QStringLiteral("RKQ302"), TFaceplateEngine::RKQ302}};
    const auto it = engines.find(Key);
    if (it == engines.end()) {
        Refuse(QStringLiteral("%1: unknown engine \"%2\"").arg(Where, Key));
    }
    return it->second;
}

// An empty text is a bad list too, so a group without "ports" is refused.
std::vector<int> List(const QString& Text, const QString& Where) {
    std::optional<std::vector<int>> list = ParsePortList(Text);
    if (!list) {
        Refuse(QStringLiteral("%1: bad port list \"%2\"").arg(Where, Text));
    }
    return *list;
}

// The entry merged over its parents: a key of the entry replaces the parent's; codes, abstract and notes
// belong to the entry alone.
QJsonObject Merged(const QJsonObject& All, const QString& Name, QStringList& Chain) {
    // Chain holds the names from the entry up to the current parent. If A names B and B names A,
    // the third call finds A in [A, B] and refuses instead of recursing without end.
    if (Chain.contains(Name)) {
        Refuse(QStringLiteral("%1: parent loop").arg(Name));
    }
    Chain << Name;
    const QJsonValue value = All.value(Name);
    if (!value.isObject()) {
        Refuse(QStringLiteral("%1: no such faceplate").arg(Name));
    }
    const QJsonObject own = value.toObject();
    QJsonObject merged;
    const QString parent = own.value(QStringLiteral("parent")).toString();
    if (!parent.isEmpty()) {
        merged = Merged(All, parent, Chain);
        // Removed before the entry's own keys go in, so its own codes, abstract flag and notes
        // remain. As this happens at each level, a grandparent's do not come through either.
        for (const char* key : {"codes", "abstract", "notes"}) {
            merged.remove(QLatin1String(key));
        }
    }
    for (auto it = own.begin(); it != own.end(); ++it) {
        // The merge is shallow: an entry with its own "copper" object replaces the parent's whole
        // group, and keys missing from it are not taken from the parent.
        merged.insert(it.key(), it.value());
    }
    merged.insert(QStringLiteral("parent"), parent);
    return merged;
}

TLedOptions LedOptionsOf(const QJsonValue& Value, TPortKind Kind) {
    // A missing list gives the defaults, but an empty array means no LEDs at all. Words other than
    // the three below add nothing.
    if (!Value.isArray()) {
        return Kind == TPortKind::Copper ? TLedOptions(lo_Speed | lo_Link) : TLedOptions(lo_Link);
    }
    TLedOptions options{};
    for (const QJsonValue& v : Value.toArray()) {
        const QString s = v.toString();
        options |= s == QLatin1String("speed")  ? lo_Speed
                   : s == QLatin1String("link") ? lo_Link
                   : s == QLatin1String("poe")  ? lo_POE
                                                : TLedOption{};
    }
    return options;
}

QString DefaultImages(TPortKind Kind) {
    switch (Kind) {
    case TPortKind::Copper:
        return QStringLiteral("CooperImages");
    case TPortKind::Fibre:
        return QStringLiteral("SFP_Images");
    case TPortKind::Quad:
        return QStringLiteral("SFP_G_Images");
    case TPortKind::Wireless:
        break;
    }
    return QString();
}

QString PortName(TPortKind Kind, int PortID) {
    // Padded to at least two digits: copper 7 becomes UTP_07 and copper 128 becomes UTP_128. Other
    // code finds ports by these names, such as UTP_01 and SFP_49 in the paint hooks.
    const QString number = QStringLiteral("%1").arg(PortID, 2, 10, QLatin1Char('0'));
    switch (Kind) {
    case TPortKind::Copper:
        return QStringLiteral("UTP_") + number;
    case TPortKind::Fibre:
        return QStringLiteral("SFP_") + number;
    case TPortKind::Quad:
        return QStringLiteral("SFPQ_") + number;
    case TPortKind::Wireless:
        break;
    }
    return QStringLiteral("Wifi_") + number;
}

// Adds one TFaceplatePort per counted port, with names, images and LEDs filled from defaults where
// the group gives none. PortID is the number shown and InternalNo the device's number; without an
// "internal" list they are the same.
void AddGroup(TFaceplatePlan& Plan, TPortKind Kind, const QJsonObject& Group) {
    const QString where = Plan.ClassName + QLatin1Char('.') + PortKindKey(Kind);
    TPortGroupPlan g;
    g.Count = Group.value(QStringLiteral("count")).toInt(-1);
    g.Ports = Group.value(QStringLiteral("ports")).toString();
    g.Internal = Group.value(QStringLiteral("internal")).toString();
    g.InternalPaired = Group.value(QStringLiteral("internalPaired")).toBool();
    g.PortsPaired = Group.value(QStringLiteral("portsPaired")).toBool();
    const std::vector<int> ports = List(g.Ports, where);
    const std::vector<int> internal = g.Internal.isEmpty() ? ports : List(g.Internal, where);
    const auto count = static_cast<std::size_t>(g.Count);
    // A missing count reads as -1 and fails the first test, before its huge unsigned form matters.
    // Each list must have exactly count numbers unless its paired flag allows fewer, and neither
    // may have more. With portsPaired the internal list must be complete, because the missing port
    // numbers are taken from it; leaving "internal" out together with a short port list is
    // therefore refused.
    if (g.Count < 1 || g.Count > kMaxListed || (ports.size() != count && !g.PortsPaired) ||
        (internal.size() != count && !g.InternalPaired) || ports.size() > count || internal.size() > count ||
        (g.PortsPaired && internal.size() != count)) {
        Refuse(QStringLiteral("%1: the count does not match the numbers").arg(where));
    }
    const QJsonArray names = Group.value(QStringLiteral("names")).toArray();
    const TLedOptions leds = LedOptionsOf(Group.value(QStringLiteral("ledOptions")), Kind);
    const QString images = Group.value(QStringLiteral("images")).toString(DefaultImages(Kind));
    const QString hint = Group.value(QStringLiteral("hint")).toString(QStringLiteral("Port #"));
    const QString linkLed = Group.value(QStringLiteral("linkLedName")).toString();
    const QString iface = Group.value(QStringLiteral("interface"))
                              .toString(Kind == TPortKind::Quad ? QStringLiteral("xe") : QStringLiteral("ge"));
    for (std::size_t i = 0; i < count; ++i) {
        TFaceplatePort p;
        p.Kind = Kind;
        // The shorter list is filled up from the other. Count 4 with portsPaired, ports "1-2" and
        // internal "25-28" gives PortIDs 1, 2, 27, 28 and internal numbers 25 to 28. Count 4 with
        // internalPaired, ports "25-28" and internal "1-2" gives internal numbers 1, 2, 27, 28.
        p.PortID = i < ports.size() ? ports[i] : internal[i];
        p.InternalNo = i < internal.size() ? internal[i] : p.PortID;
        // The names list may be shorter than the count; the ports after its end get generated
        // names.
        p.Name = i < static_cast<std::size_t>(names.size()) ? names[static_cast<qsizetype>(i)].toString()
                                                            : PortName(Kind, p.PortID);
        // An unknown interface word counts as ge, so a fibre port with a misspelt "xe" ends up as
        // pt_SFP.
        p.Interface = iface == QLatin1String("fe") ? it_fe : iface == QLatin1String("xe") ? it_xe : it_ge;
        p.Type = Kind == TPortKind::Copper     ? pt_UTP
                 : Kind == TPortKind::Wireless ? pt_Wifi
                 : p.Interface == it_xe        ? pt_SFPX
                                               : pt_SFP;
        p.Images = images;
        p.LedOptions = leds;
        p.Hint = hint;
        if (!linkLed.isEmpty()) {
            // The name is a pattern: "Link_Led%1" gives Link_Led25 for port 25.
            p.LinkLedName = linkLed.arg(p.PortID);
        }
        if ((leds & lo_POE) != 0) {
            p.PoELedName = QStringLiteral("PoELed%1").arg(p.PortID);
        }
        Plan.Ports.push_back(p);
    }
    Plan.Groups[Kind] = g;
}

// The pointer leads into Plan.Ports and is valid only until a port is added, so combos and aliases
// must wait until the groups are complete.
TFaceplatePort* FindPort(TFaceplatePlan& Plan, TPortKind Kind, int PortID) {
    for (TFaceplatePort& p : Plan.Ports) {
        if (p.Kind == Kind && p.PortID == PortID) {
            return &p;
        }
    }
    return nullptr;
}

void AddCombos(TFaceplatePlan& Plan, const QJsonArray& Combos) {
    for (const QJsonValue& v : Combos) {
        const QJsonObject o = v.toObject();
        TComboPlan c;
        c.Primary = KindOf(o.value(QStringLiteral("primary")).toString(), Plan.ClassName);
        c.Partner = KindOf(o.value(QStringLiteral("partner")).toString(), Plan.ClassName);
        c.Ports = o.value(QStringLiteral("ports")).toString();
        c.PartnerPorts = o.value(QStringLiteral("partnerPorts")).toString();
        const std::vector<int> a = List(c.Ports, Plan.ClassName);
        const std::vector<int> b = List(c.PartnerPorts, Plan.ClassName);
        if (a.size() != b.size()) {
            Refuse(QStringLiteral("%1: combo lists of different lengths").arg(Plan.ClassName));
        }
        // The lists are paired by position: ports "23-24" with partnerPorts "49-50" ties 23 to 49
        // and 24 to 50. Only the primary port records the link, as the partner's name.
        for (std::size_t i = 0; i < a.size(); ++i) {
            TFaceplatePort* primary = FindPort(Plan, c.Primary, a[i]);
            const TFaceplatePort* partner = FindPort(Plan, c.Partner, b[i]);
            if (primary == nullptr || partner == nullptr) {
                Refuse(QStringLiteral("%1: a combo names a missing port").arg(Plan.ClassName));
            }
            primary->ComboPartner = partner->Name;
        }
        Plan.Combos.push_back(c);
    }
}

void AddAliases(TFaceplatePlan& Plan, const QJsonArray& Aliases) {
    for (const QJsonValue& v : Aliases) {
        const QJsonObject o = v.toObject();
        TAliasPlan a;
        a.Kind = KindOf(o.value(QStringLiteral("kind")).toString(), Plan.ClassName);
        a.Ports = o.value(QStringLiteral("ports")).toString();
        for (const QJsonValue& t : o.value(QStringLiteral("texts")).toArray()) {
            a.Texts << t.toString();
        }
        if (a.Texts.isEmpty()) {
            Refuse(QStringLiteral("%1: an alias without text").arg(Plan.ClassName));
        }
        const std::vector<int> ports = List(a.Ports, Plan.ClassName);
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (TFaceplatePort* p = FindPort(Plan, a.Kind, ports[i]); p != nullptr) {
                // A single text serves every listed port; otherwise text i goes to port i. With
                // ports "1-3" and two texts, port 3 gets an empty alias. Unlike in a combo, a port
                // that does not exist is skipped.
                p->Alias = a.Texts.size() == 1 ? a.Texts.front() : a.Texts.value(static_cast<qsizetype>(i));
            }
        }
        Plan.Aliases.push_back(a);
    }
}

QStringList Strings(const QJsonValue& Value) {
    QStringList out;
    // A missing or non-array value gives an empty list, and an element that is not a string
    // becomes an empty one.
    for (const QJsonValue& v : Value.toArray()) {
        out << v.toString();
    }
    return out;
}

// Builds the plan of one entry from its merged JSON. Optional keys fall back to empty values or 0,
// while a bad engine, code, group, combo or duplicate name refuses the load.
TFaceplatePlan Resolve(const QJsonObject& All, const QString& Name) {
    QStringList chain;
    const QJsonObject o = Merged(All, Name, chain);
    TFaceplatePlan s;
    s.ClassName = Name;
    s.Parent = o.value(QStringLiteral("parent")).toString();
    s.Engine = EngineOf(o.value(QStringLiteral("engine")).toString(), Name);
    s.Abstract = o.value(QStringLiteral("abstract")).toBool();
    for (const QJsonValue& c : o.value(QStringLiteral("codes")).toArray()) {
        // A value that is not a number reads as -1 and is refused with the rest outside 0 to 255.
        const int code = c.toInt(-1);
        if (code < 0 || code > 255) {
            Refuse(QStringLiteral("%1: bad model code").arg(Name));
        }
        s.Codes << code;
    }
    for (TPortKind k : {TPortKind::Copper, TPortKind::Fibre, TPortKind::Quad, TPortKind::Wireless}) {
        const QJsonValue g = o.value(PortKindKey(k));
        if (g.isObject()) {
            AddGroup(s, k, g.toObject());
        }
    }
    AddCombos(s, o.value(QStringLiteral("combos")).toArray());
    AddAliases(s, o.value(QStringLiteral("aliases")).toArray());
    s.Leds = Strings(o.value(QStringLiteral("leds")));
    s.ExtraLeds = Strings(o.value(QStringLiteral("extraLeds")));
    s.Panels = Strings(o.value(QStringLiteral("panels")));
    const QJsonObject labels = o.value(QStringLiteral("labels")).toObject();
    s.LabelCode = labels.value(QStringLiteral("code")).toInt();
    // The height inside "labels" wins over the older-style top-level "labelHeight"; with neither
    // it is 0.
    s.LabelHeight = labels.value(QStringLiteral("height")).toInt(o.value(QStringLiteral("labelHeight")).toInt());
    const QJsonObject offset = o.value(QStringLiteral("offset")).toObject();
    // Set only when the key is present, so that an offset of 0 differs from none at all.
    if (offset.contains(QStringLiteral("x"))) {
        s.OffsetX = offset.value(QStringLiteral("x")).toInt();
    }
    if (offset.contains(QStringLiteral("y"))) {
        s.OffsetY = offset.value(QStringLiteral("y")).toInt();
    }
    s.Notes = o.value(QStringLiteral("notes")).toString();
    QSet<QString> names;
    for (const TFaceplatePort& p : s.Ports) {
        // Compared in lower case because TFaceplatePlan::Port ignores case: UTP_01 and utp_01
        // would be the same port there.
        if (names.contains(p.Name.toLower())) {
            Refuse(QStringLiteral("%1: two ports named %2").arg(Name, p.Name));
        }
        names.insert(p.Name.toLower());
    }
    const QJsonObject at = o.value(QStringLiteral("at")).toObject();
    for (TFaceplatePort& p : s.Ports) {
        // Looked up by the exact port name, case included, as [x, y, width, height]. A list of
        // another length is ignored and the port is left to the layout.
        const QJsonArray r = at.value(p.Name).toArray();
        if (r.size() == 4) {
            p.Position = QPoint(r[0].toInt(), r[1].toInt());
            p.Size = QSize(r[2].toInt(), r[3].toInt());
        }
    }
    // Must follow the fixed positions, because it places just the ports whose size is still empty.
    LayOutPorts(s.Ports);
    return s;
}

} // namespace

QString PortKindKey(TPortKind Kind) {
    switch (Kind) {
    case TPortKind::Copper:
        return QStringLiteral("copper");
    case TPortKind::Fibre:
        return QStringLiteral("fibre");
    case TPortKind::Quad:
        return QStringLiteral("quad");
    case TPortKind::Wireless:
        break;
    }
    return QStringLiteral("wireless");
}

const TFaceplatePort* TFaceplatePlan::Port(const QString& Name) const {
    for (const TFaceplatePort& p : Ports) {
        if (p.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            return &p;
        }
    }
    return nullptr;
}

// Names run from the class itself to its farthest parent. The parents come from the built-in
// plans, so this must not be called while those are being loaded: it would re-enter their static
// initialisation.
QStringList TFaceplatePlan::ParentChain() const {
    QStringList chain{ClassName};
    const TFaceplatePlans& all = BuiltInFaceplates();
    // Stops at a class without a parent, at a name that has no plan, which is still listed, or at
    // a name already in the chain.
    for (QString p = Parent; !p.isEmpty() && !chain.contains(p);) {
        chain << p;
        const auto it = all.find(p);
        p = it == all.end() ? QString() : it->second.Parent;
    }
    return chain;
}

// Places the ports without a size in two rows of columns, sorted by number within each kind. The
// column width shrinks until the columns fit the faceplate. Ports with a fixed size are left
// untouched and do not count towards the width.
void LayOutPorts(std::vector<TFaceplatePort>& Ports) {
    struct TColumn {
        std::vector<TFaceplatePort*> Members;
        bool GapBefore = false;
        bool Antenna = false;
    };
    std::vector<TColumn> columns;
    const auto kindPorts = [&Ports](TPortKind Kind) {
        std::vector<TFaceplatePort*> out;
        for (TFaceplatePort& p : Ports) {
            // A size is empty when either side is 0 or less, so a fixed position with width 0 is
            // laid out again here.
            if (p.Kind == Kind && p.Size.isEmpty()) {
                out.push_back(&p);
            }
        }
        // Ports with equal numbers keep the order of the plan.
        std::stable_sort(out.begin(), out.end(),
                         [](const TFaceplatePort* A, const TFaceplatePort* B) { return A->PortID < B->PortID; });
        return out;
    };
    // Up/down pairs, a gap before each kind and after every six columns.
    for (TPortKind kind : {TPortKind::Copper, TPortKind::Fibre, TPortKind::Quad}) {
        const std::vector<TFaceplatePort*> ports = kindPorts(kind);
        for (std::size_t i = 0; i < ports.size(); i += 2) {
            TColumn c;
            c.Members.push_back(ports[i]);
            if (i + 1 < ports.size()) {
                c.Members.push_back(ports[i + 1]);
            }
            // i counts ports, two to a column, so a multiple of 12 is a new block of six columns.
            // The very first column gets no gap.
            c.GapBefore = !columns.empty() && (i == 0 || i % 12 == 0);
            columns.push_back(c);
        }
    }
    for (TFaceplatePort* p : kindPorts(TPortKind::Wireless)) {
        // Each antenna has a column of its own, with a gap before it unless it is the first.
        columns.push_back({{p}, !columns.empty(), true});
    }
    // Also keeps the division by the number of columns below from dividing by zero.
    if (columns.empty()) {
        return;
    }
    constexpr int kGap = 8;
    const auto gaps =
        static_cast<int>(std::count_if(columns.begin(), columns.end(), [](const TColumn& C) { return C.GapBefore; }));
    const int room = kFaceplateWidth - kFaceplateLeft - 4 - gaps * kGap;
    // 24 copper and 4 fibre ports make 12 + 2 columns with 2 gaps, one after six copper columns
    // and one before the fibre. If 420 pixels of room remain, the pitch is 420 / 14 = 30 and each
    // port is 28 wide. Few columns stop at a pitch of 32 and leave the right side free.
    const int pitch = std::min(32, room / static_cast<int>(columns.size()));
    int x = kFaceplateLeft;
    for (TColumn& c : columns) {
        x += c.GapBefore ? kGap : 0;
        for (std::size_t row = 0; row < c.Members.size(); ++row) {
            TFaceplatePort& p = *c.Members[row];
            p.Style = row == 0 ? ps_Up : ps_Down;
            // The rows cover y 14 to 38 and 44 to 68; an antenna 54 high starts at 14 and so spans
            // both.
            p.Position = QPoint(x, row == 0 ? 14 : 44);
            p.Size = QSize(pitch - 2, c.Antenna ? 54 : 24);
        }
        x += pitch;
    }
}

// Reads lists such as "1-4,7", which gives 1, 2, 3, 4, 7. Order and duplicates are kept as
// written, and one bad part, even an empty one as in "1,,2", makes the whole result empty.
std::optional<std::vector<int>> ParsePortList(const QString& Text) {
    std::vector<int> out;
    const QStringList parts = Text.split(QLatin1Char(','));
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        // The search starts at the second character, so a leading minus stays with the number:
        // "-5" reads as -5 and is refused as negative instead of being split as a range.
        const qsizetype dash = part.indexOf(QLatin1Char('-'), 1);
        bool ok1 = false, ok2 = true;
        const int first = (dash < 0 ? part : part.left(dash)).toInt(&ok1);
        const int last = dash < 0 ? first : part.mid(dash + 1).toInt(&ok2);
        // The order matters: once first and last are known to lie in 0 to 255 with last not below
        // first, the length is positive and its cast to size_t is sound. "5-3" fails here.
        if (!ok1 || !ok2 || first < 0 || last < first || last > 255 || last - first >= kMaxListed ||
            out.size() + static_cast<std::size_t>(last - first + 1) > kMaxListed) {
            return std::nullopt;
        }
        for (int n = first; n <= last; ++n) {
            out.push_back(n);
        }
    }
    return out;
}

// Gives either the plans of the whole document or nothing. Error may be null and is written only
// on failure.
std::optional<TFaceplatePlans> LoadFaceplatePlans(const QByteArray& Json, QString* Error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(Json, &parse);
    try {
        if (!doc.isObject()) {
            Refuse(QStringLiteral("not a JSON object: %1").arg(parse.errorString()));
        }
        const QJsonObject all = doc.object();
        TFaceplatePlans plans;
        for (auto it = all.begin(); it != all.end(); ++it) {
            // Keys that start with an underscore make no plan of their own, but an entry can still
            // name one as its parent, because Merged searches the whole document.
            if (!it.key().startsWith(QLatin1Char('_'))) {
                plans.emplace(it.key(), Resolve(all, it.key()));
            }
        }
        return plans;
    } catch (const TLoadError& e) {
        if (Error != nullptr) {
            *Error = QString::fromStdString(e.what());
        }
        return std::nullopt;
    }
}

QByteArray FaceplateResource(const QString& Name) {
    InitFaceplateResources();
    QFile file(QStringLiteral(":/faceplates/") + Name);
    // A resource that cannot be opened gives an empty array, which the loader then reports as not
    // being a JSON object.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const TFaceplatePlans& BuiltInFaceplates() {
    // Loaded on the first call, with C++ guarding concurrent first calls. The returned reference
    // stays valid until the program ends. If loading throws, the static remains uninitialised and
    // the next call tries again.
    static const TFaceplatePlans plans = [] {
        QString error;
        std::optional<TFaceplatePlans> loaded =
            LoadFaceplatePlans(FaceplateResource(QStringLiteral("faceplates.json")), &error);
        if (!loaded) {
            // The resource is part of the program: a fault here is a build fault.
            throw std::logic_error(("faceplates.json: " + error).toStdString());
        }
        return *loaded;
    }();
    return plans;
}

} // namespace kro::console
