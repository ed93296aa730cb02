#pragma once
// Faceplates as data: every switch model's front-panel form is an entry of faceplates.json (a Qt resource),
// named after its form class, holding only what differs from its parent form; the loader merges each entry
// over its parent chain, expands the port groups into port controls (names, port and internal numbers, kinds,
// picture sets, LED options, combo partners, aliases, hints) and lays out the ports that carry no position.

#include "common/ui/LumaSwitchPort.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace kro::console {

enum class TPortKind { Copper, Fibre, Quad, Wireless };
// The group key of a kind in the data ("copper", "fibre", "quad", "wireless").
QString PortKindKey(TPortKind Kind);

// Which generic panel (and behaviour) a faceplate is made by.
enum class TFaceplateEngine { V1, V2, IKQ, RKQ301, RKQ302 };

// One port group of an entry as the data write it: count, port numbers, internal numbers.
struct TPortGroupPlan {
    int Count = 0;
    QString Ports;
    QString Internal;
    bool InternalPaired = false; // fewer internal numbers than ports: the rest keep their port number
    bool PortsPaired = false;    // fewer port numbers than internal numbers: the rest take their internal one
};

// "ports" of an entry's combo pairs: each primary port of the first list names the partner at the same place.
struct TComboPlan {
    TPortKind Primary = TPortKind::Copper;
    QString Ports;
    TPortKind Partner = TPortKind::Fibre;
    QString PartnerPorts;
};

struct TAliasPlan {
    TPortKind Kind = TPortKind::Copper;
    QString Ports;
    QStringList Texts; // one per port in order; a single text serves every port
};

// One port control of a faceplate.
struct TFaceplatePort {
    QString Name;
    TPortKind Kind = TPortKind::Copper;
    int PortID = 0;
    int InternalNo = 0;
    kro::ports::TInterfaceType Interface = kro::ports::it_ge;
    kro::ports::TPortType Type = kro::ports::pt_UTP;
    kro::ports::TPortStyle Style = kro::ports::ps_Up;
    QString Images;
    kro::ports::TLedOptions LedOptions{};
    QString ComboPartner; // the name of the control that becomes this one's slave
    QString Alias;
    QString Hint;
    QString LinkLedName; // a link LED component of its own, when the behaviour needs one
    QString PoELedName;  // a PoE LED component of its own (the PoE switch models)
    QPoint Position;
    QSize Size;
};

struct TFaceplatePlan {
    QString ClassName;
    QString Parent; // empty: the engine's generic panel
    TFaceplateEngine Engine = TFaceplateEngine::V1;
    bool Abstract = false;
    QList<int> Codes;
    std::map<TPortKind, TPortGroupPlan> Groups;
    std::vector<TComboPlan> Combos;
    std::vector<TAliasPlan> Aliases;
    std::vector<TFaceplatePort> Ports;
    QStringList Leds;      // the LEDs looked up by name
    QStringList ExtraLeds; // the LED fields of the forms with code
    QStringList Panels;    // the wireless mode and mesh panels
    int LabelCode = 0;     // the label file of that model code's picture (0: none of its own)
    int LabelHeight = 0;   // the form height the label set-up gives (0: unchanged)
    std::optional<int> OffsetX, OffsetY;
    QString Notes;

    const TFaceplatePort* Port(const QString& Name) const;
    QStringList ParentChain() const; // itself first, then its parents
};

using TFaceplatePlans = std::map<QString, TFaceplatePlan>;

// "1-8,11-12" -> 1..8, 11, 12; none for text that is not such a list (or lists more than 256 numbers).
std::optional<std::vector<int>> ParsePortList(const QString& Text);

// Loads and resolves every entry of a faceplates document; on a fault (not JSON, an unknown parent or a
// parent loop, a bad port list, an unknown engine) none, and Error says why.
std::optional<TFaceplatePlans> LoadFaceplatePlans(const QByteArray& Json, QString* Error);

// A file of the faceplates' resource (":/faceplates/" + Name); empty when there is none.
QByteArray FaceplateResource(const QString& Name);

// The built-in faceplates (the resource), loaded once.
const TFaceplatePlans& BuiltInFaceplates();

// Places the ports without a position: copper in up/down pairs by port number and blocks of twelve, the fibre
// cages beside the copper, quad fibre last, radios as antennas at the right, all within kFaceplateWidth.
inline constexpr int kFaceplateWidth = 800;
inline constexpr int kFaceplateLeft = 44; // the named LEDs sit left of the ports
void LayOutPorts(std::vector<TFaceplatePort>& Ports);

} // namespace kro::console
