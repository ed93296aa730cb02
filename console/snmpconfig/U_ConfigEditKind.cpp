/*
 * Decides which edit an item of the configuration tree gets and parses the description text that
 * the decision and the edits rest on. ConfigEditOf first looks for a known name through ByName;
 * only a writable item without one is then judged by its kind and its Discript. That text is read
 * either as a range by ConfigBoundsOf or as value and label pairs by ConfigChoicesOf, and the
 * pairs separate switches and choices from plain numbers. Nothing here keeps state between calls
 * or changes the node.
 */
#include "console/snmpconfig/U_ConfigEditKind.h"

#include "console/snmpconfig/U_ConfigTree.h"

#include <QStringList>

namespace kro::console {

namespace {

bool Is(const QString& Text, const char* What) {
    return Text == QLatin1String(What);
}

// The port-list items of the attack detection, by lower-case name.
bool IsPortList(const QString& Name) {
    // The list is built on the first call and kept. Whole names are compared with regard to case,
    // so Name must already be lower-case, as ConfigEditOf passes it.
    static const QStringList names{
        QStringLiteral("uplink port"),  QStringLiteral("enable port"),    QStringLiteral("detect port"),
        QStringLiteral("drop port"),    QStringLiteral("arpdetectport"),  QStringLiteral("arpdropport"),
        QStringLiteral("arp spoofing"), QStringLiteral("arpport"),        QStringLiteral("ports"),
        QStringLiteral("self loop"),    QStringLiteral("netbios filter"), QStringLiteral("dhcp filter"),
        QStringLiteral("ipm port")};
    return names.contains(Name);
}

// Two labels that switch an item on and off.
bool IsSwitch(const QString& Discript) {
    // Both labels must occur, spelled exactly so; further labels do not matter. A text that is not
    // made of pairs yields no choices and therefore no switch.
    bool on = false;
    bool off = false;
    for (const TConfigChoice& c : ConfigChoicesOf(Discript)) {
        on = on || Is(c.Label, "Enable");
        off = off || Is(c.Label, "Disable");
    }
    return on && off;
}

// A name counts only together with its kind: "mode" is known as a SELECT but gives None as an INT.
// Name and Parent are expected in lower case, while the kind is compared as it stands.
TConfigEdit ByName(const TConfigNode& Node, const QString& Name, const QString& Parent) {
    const QString& kind = Node.DataType;
    if (Is(kind, "STR")) {
        if (Is(Name, "system description")) {
            return TConfigEdit::SystemDescription;
        }
        if (Is(Name, "host name") || Is(Name, "system name")) {
            return TConfigEdit::NameText;
        }
        if (Is(Name, "clock")) {
            return TConfigEdit::Clock;
        }
        if (Is(Name, "timezone")) {
            return TConfigEdit::TimeZone;
        }
        if (Is(Name, "ip")) {
            return TConfigEdit::IpmServer;
        }
    } else if (Is(kind, "MEMO")) {
        if (Is(Name, "motd") || Is(Name, "begin") || Is(Name, "login fail")) {
            return TConfigEdit::Banner;
        }
    } else if (Is(kind, "PortA_INT")) {
        // Rows of this kind are recognised by the item above them, not by their own name.
        if (Is(Parent, "port speed")) {
            return TConfigEdit::PortSpeed;
        }
        if (Is(Parent, "max mac")) {
            return TConfigEdit::MaxMac;
        }
    } else if (Is(kind, "INT")) {
        if (Is(Name, "service port")) {
            return TConfigEdit::ServicePort;
        }
        if (Is(Name, "threshold")) {
            return TConfigEdit::Threshold;
        }
    } else if (Is(kind, "SELECT")) {
        if (Is(Name, "mode")) {
            return TConfigEdit::Mode;
        }
    } else if (Is(kind, "PR")) {
        if (IsPortList(Name)) {
            return TConfigEdit::PortList;
        }
    } else if (Is(kind, "INT_BOOL")) {
        if (Is(Name, "ddos") || Is(Name, "local dhcp") || Is(Name, "icmp redirect attack")) {
            return TConfigEdit::Toggle;
        }
    }
    return TConfigEdit::None;
}

} // namespace

TConfigEdit ConfigEditOf(const TConfigNode& Node) {
    // The match uses IndexName, not the displayed Name; line breaks within it would defeat the
    // exact comparison.
    QString name = Node.IndexName.toLower();
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    const QString parent = Node.Up != nullptr ? Node.Up->IndexName.toLower() : QString();
    const TConfigEdit named = ByName(Node, name, parent);
    // A known name wins even when the item has no OID_W. Without a known name, an empty OID_W
    // means None, since the edits by kind write to that object.
    if (named != TConfigEdit::None || Node.OID_W.isEmpty()) {
        return named;
    }
    // A row of the standard MIBs: what it holds tells how it is edited.
    const QString& kind = Node.DataType;
    if (Is(kind, "STR")) {
        return TConfigEdit::Text;
    }
    // Must come before the choice test, which an INT_BOOL with "1=Enable,2=Disable" would pass as
    // well.
    if (Is(kind, "INT_BOOL") && IsSwitch(Node.Discript)) {
        return TConfigEdit::Switch;
    }
    // Tested before the plain number: an INT with "1=up,2=down" is offered its labels, whereas one
    // with "1..10" has no pairs and falls through to Number. A SELECT or INT_BOOL without pairs
    // ends as None.
    if ((Is(kind, "SELECT") || Is(kind, "PortA_INT") || Is(kind, "INT_BOOL") || Is(kind, "INT")) &&
        !ConfigChoicesOf(Node.Discript).empty()) {
        return TConfigEdit::Choice;
    }
    if (Is(kind, "INT") || Is(kind, "PortA_INT")) {
        return TConfigEdit::Number;
    }
    return TConfigEdit::None;
}

// Reads "0..255" as 0 and 255, both ends included. An empty text, pairs, a third part as in
// "1..5..9", an end that is no number and a reversed range such as "10..1" all give no bounds.
std::optional<TConfigBounds> ConfigBoundsOf(const QString& Discript) {
    const QStringList parts = Discript.trimmed().split(QStringLiteral(".."));
    if (parts.size() != 2) {
        return std::nullopt;
    }
    bool lowOk = false;
    bool highOk = false;
    const TConfigBounds b{parts[0].trimmed().toLongLong(&lowOk), parts[1].trimmed().toLongLong(&highOk)};
    if (!lowOk || !highOk || b.Minimum > b.Maximum) {
        return std::nullopt;
    }
    return b;
}

std::vector<TConfigChoice> ConfigChoicesOf(const QString& Discript) {
    std::vector<TConfigChoice> choices;
    for (const QString& pair : Discript.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // One part without "=" or with nothing before it discards the whole list, so callers get
        // either every pair or none.
        if (eq <= 0) {
            return {};
        }
        // Only the first "=" separates, so "3=a=b" gives the value "3" and the label "a=b".
        choices.push_back({pair.left(eq), pair.mid(eq + 1)});
    }
    return choices;
}

} // namespace kro::console
