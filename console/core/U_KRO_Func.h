#pragma once
// Small free helpers that several console screens share: searches in tree models (a node's value addressed by
// column index), the codec of port-list texts such as "ge1-4,ge6", and the text of one tree cell for a
// comma-separated export. They keep no state.

#include <QAbstractItemModel>
#include <QModelIndex>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kro::console {

// The prefixes of the two port kinds in port-list texts: index 0 (false) fast Ethernet, 1 (true) gigabit.
inline constexpr std::array<const char*, 2> kPortKindPrefix{"fe", "ge"};
QString PortKindPrefix(bool Gigabit);

// ---- Tree searches. Each answers the found node (its index in column 0) or an invalid index. A cell equals a
// text when both are the same characters (case counts); a numeric cell when the text spells the same number; an
// empty cell equals no text. The searches stop at the first match.

// Every node, depth first in display order (a node, its children, then its next sibling).
QModelIndex FindTreeNode(const QAbstractItemModel& Tree, const QString& Text, int Column);
// The direct children of Node, in order.
QModelIndex FindChildNode(const QModelIndex& Node, const QString& Text, int Column);
// The direct children of Parent, or of the top level when Parent is invalid.
QModelIndex FindTreeChildNode(const QAbstractItemModel& Tree, const QModelIndex& Parent, const QString& Text,
                              int Column);
QModelIndex FindTreeNodeByInt(const QAbstractItemModel& Tree, std::int32_t Value, int Column);
QModelIndex FindTreeChildNodeByInt64(const QAbstractItemModel& Tree, const QModelIndex& Parent, int Column,
                                     std::int64_t Value);
// For renames: the first node whose cell equals Text and differs from OwnText; nothing when both are equal.
QModelIndex FindOtherTreeNode(const QAbstractItemModel& Tree, const QString& OwnText, const QString& Text, int Column);

// True when the cell Value equals Text as described above.
bool TreeCellEquals(const QVariant& Value, const QString& Text);

// ---- Port-list texts

// The port-list text of the set flags 0 .. High (flag i stands for port i + 1): each run of consecutive ports
// is one entry, "ge6" or "ge1-4". High -1 gives the empty text; High beyond the flags is cut to them.
QString PortFlagsToText(const QString& Prefix, std::span<const std::uint8_t> Flags, int High);

// One port check box as the row of boxes shows it: its caption and whether it is ticked.
struct TPortCheckBox {
    QString Caption;
    bool Checked = false;
};
// The port-list text of the boxes 0 .. High: the prefix is the first two characters of the first box's
// caption, box i stands for port i + 1.
QString PortCheckBoxesToText(std::span<const TPortCheckBox> Boxes, int High);

// The most ports of one kind that a port-list text may name.
inline constexpr int kMaxPortsOfKind = 100;

// The result of CompactPortText: the text, or none with the reason.
struct TPortTextResult {
    std::optional<QString> Text;
    QString Error;
};
// The ranged form of a comma list of single-port entries of at most two kinds ("ge01,ge02,ge05,fe03" gives
// "ge1-2,ge5,fe3"). With one kind the result ends in ",". An entry that is no port number, a port number
// outside 1 .. kMaxPortsOfKind or more than kMaxPortsOfKind entries of a kind give an error result.
TPortTextResult CompactPortText(const QString& Text);

// ---- Export

// The text of one cell for a comma-separated line: empty for an empty cell; line breaks as "<CR>" and "<LF>";
// a text holding "," or a double quote is enclosed in double quotes with its inner quotes doubled; a text that a
// spreadsheet would take for a formula gets a leading apostrophe.
QString TreeCellCsvText(const QModelIndex& Node, int Column);

} // namespace kro::console
