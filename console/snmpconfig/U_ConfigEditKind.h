#pragma once
// Which edit an item of the configuration tree gets: the items the program knows by name keep their own dialogs;
// every other writable item is edited by the value dialog of its kind. The page offers Edit exactly for the items
// that get one.

#include <QString>

#include <optional>
#include <vector>

namespace kro::console {

struct TConfigNode;

enum class TConfigEdit {
    None,
    SystemDescription,
    NameText,
    Clock,
    TimeZone,
    IpmServer,
    Banner,
    PortSpeed,
    MaxMac,
    ServicePort,
    Threshold,
    Mode,
    PortList,
    Toggle,
    // Rows of no known name, by kind: a text, a number within the row's bounds, a two-way switch, a choice.
    Text,
    Number,
    Switch,
    Choice,
};

TConfigEdit ConfigEditOf(const TConfigNode& Node);

// The bounds of a number row: its Discript "<minimum>..<maximum>"; none when it gives none.
struct TConfigBounds {
    qint64 Minimum = 0;
    qint64 Maximum = 0;
};
std::optional<TConfigBounds> ConfigBoundsOf(const QString& Discript);

// The value=label pairs of a Discript, in order; an entry without "=" is none.
struct TConfigChoice {
    QString Value;
    QString Label;
};
std::vector<TConfigChoice> ConfigChoicesOf(const QString& Discript);

} // namespace kro::console
