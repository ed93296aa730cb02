/*
 * Searches item models, folds port lists into ranges and prepares a cell for CSV. The searches
 * come down to two walkers, FindBelow for the whole tree and FindAmongChildren for one level; both
 * compare cells through CellMatches and TreeCellEquals. Port texts are written by PortFlagsToText,
 * for which PortCheckBoxesToText and CompactPortText build the flags.
 */
#include "console/core/U_KRO_Func.h"

#include "common/CU_CsvWriter.h"

#include <QMetaType>
#include <QStringList>

#include <functional>
#include <vector>

namespace kro::console {

QString PortKindPrefix(bool Gigabit) {
    return QString::fromLatin1(kPortKindPrefix[Gigabit ? 1 : 0]);
}

// The cell's type picks the comparison: an integer cell of 7 matches "7" and "007", while a string
// cell "7" matches only "7". An invalid or null value matches nothing, not even an empty Text.
bool TreeCellEquals(const QVariant& Value, const QString& Text) {
    if (!Value.isValid() || Value.isNull()) {
        return false;
    }
    switch (Value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const qlonglong number = Text.toLongLong(&ok);
        return ok && number == Value.toLongLong();
    }
    // Kept apart from the signed types because values above 9223372036854775807 do not fit
    // toLongLong.
    case QMetaType::ULongLong: {
        bool ok = false;
        const qulonglong number = Text.toULongLong(&ok);
        return ok && number == Value.toULongLong();
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        bool ok = false;
        const double number = Text.toDouble(&ok);
        // Compared exactly, without tolerance: "2.50" matches a cell of 2.5.
        return ok && number == Value.toDouble();
    }
    default:
        return Value.toString() == Text;
    }
}

namespace {

bool CellMatches(const QAbstractItemModel& Tree, const QModelIndex& Node, int Column, const QString& Text) {
    // Node supplies the row and Column the cell; a column the model does not have gives an invalid
    // cell and so no match.
    const QModelIndex cell = Tree.index(Node.row(), Column, Node.parent());
    return cell.isValid() && TreeCellEquals(Tree.data(cell, Qt::DisplayRole), Text);
}

// Depth first in display order below Parent: a node, then its children, then its next sibling.
QModelIndex FindBelow(const QAbstractItemModel& Tree, const QModelIndex& Parent,
                      const std::function<bool(const QModelIndex&)>& Match) {
    // Rows that a lazily filled model has not fetched yet are not searched, since rowCount does
    // not report them.
    const int rows = Tree.rowCount(Parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex node = Tree.index(row, 0, Parent);
        if (Match(node)) {
            return node;
        }
        if (const QModelIndex found = FindBelow(Tree, node, Match); found.isValid()) {
            return found;
        }
    }
    return {};
}

QModelIndex FindAmongChildren(const QAbstractItemModel& Tree, const QModelIndex& Parent, const QString& Text,
                              int Column) {
    const int rows = Tree.rowCount(Parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex node = Tree.index(row, 0, Parent);
        if (CellMatches(Tree, node, Column, Text)) {
            return node;
        }
    }
    return {};
}

} // namespace

QModelIndex FindTreeNode(const QAbstractItemModel& Tree, const QString& Text, int Column) {
    return FindBelow(Tree, {}, [&](const QModelIndex& Node) { return CellMatches(Tree, Node, Column, Text); });
}

QModelIndex FindChildNode(const QModelIndex& Node, const QString& Text, int Column) {
    // An invalid index has no model to ask. FindTreeChildNode, which gets the model separately,
    // takes an invalid parent as the top level instead.
    if (!Node.isValid()) {
        return {};
    }
    // Children hang under column 0, so a Node from another column is first moved there.
    return FindAmongChildren(*Node.model(), Node.siblingAtColumn(0), Text, Column);
}

QModelIndex FindTreeChildNode(const QAbstractItemModel& Tree, const QModelIndex& Parent, const QString& Text,
                              int Column) {
    return FindAmongChildren(Tree, Parent.isValid() ? Parent.siblingAtColumn(0) : QModelIndex(), Text, Column);
}

QModelIndex FindTreeNodeByInt(const QAbstractItemModel& Tree, std::int32_t Value, int Column) {
    // The digits are parsed back for numeric cells; a string cell must hold exactly these digits,
    // so "07" is not found for 7.
    return FindTreeNode(Tree, QString::number(Value), Column);
}

QModelIndex FindTreeChildNodeByInt64(const QAbstractItemModel& Tree, const QModelIndex& Parent, int Column,
                                     std::int64_t Value) {
    return FindTreeChildNode(Tree, Parent, QString::number(static_cast<qint64>(Value)), Column);
}

QModelIndex FindOtherTreeNode(const QAbstractItemModel& Tree, const QString& OwnText, const QString& Text, int Column) {
    return FindBelow(Tree, {}, [&](const QModelIndex& Node) {
        // Both tests read the same cell, so on a numeric column "7" and "07" cancel each other
        // just as two equal texts do.
        return CellMatches(Tree, Node, Column, Text) && !CellMatches(Tree, Node, Column, OwnText);
    });
}

// Each run is written with a leading comma when it ends, and the first comma is removed at the
// close. Flags 1,1,0,1 with prefix "ge" and High 3 give ",ge1-2" at i = 2 and ",ge4" after the
// loop, so "ge1-2,ge4".
QString PortFlagsToText(const QString& Prefix, std::span<const std::uint8_t> Flags, int High) {
    // The size is made signed before 1 is taken off, so empty Flags give -1 and the loop does not
    // run.
    const int last = std::min<int>(High, static_cast<int>(Flags.size()) - 1);
    QString out;
    int first = 0;
    int length = 0;
    const auto closeRun = [&] {
        if (length == 0) {
            return;
        }
        out += QLatin1Char(',') + Prefix + QString::number(first);
        if (length > 1) {
            out += QLatin1Char('-') + QString::number(first + length - 1);
        }
        length = 0;
    };
    for (int i = 0; i <= last; ++i) {
        if (Flags[static_cast<std::size_t>(i)] != 0) {
            if (length == 0) {
                first = i + 1;
            }
            ++length;
        } else {
            closeRun();
        }
    }
    // A run that reaches the last flag has no zero behind it to end it.
    closeRun();
    if (out.startsWith(QLatin1Char(','))) {
        out.remove(0, 1);
    }
    return out;
}

QString PortCheckBoxesToText(std::span<const TPortCheckBox> Boxes, int High) {
    // The prefix is read from the first box below, so there must be one.
    if (High < 0 || Boxes.empty()) {
        return {};
    }
    std::vector<std::uint8_t> flags;
    flags.reserve(Boxes.size());
    for (const TPortCheckBox& box : Boxes) {
        flags.push_back(box.Checked ? 1 : 0);
    }
    return PortFlagsToText(Boxes.front().Caption.left(2), flags, High);
}

// Works in two passes: the first finds the prefixes, the second sets one flag per named port.
// Kinds keep the order of their first entry, while ports come out ascending and duplicates merge:
// "fe3,ge2,ge1,ge2" gives "fe3,ge1-2".
TPortTextResult CompactPortText(const QString& Text) {
    QString text = Text;
    // Drops a single trailing comma; other empty entries are skipped in both loops, so "ge1,,ge2"
    // gives "ge1-2,".
    if (text.endsWith(QLatin1Char(','))) {
        text.chop(1);
    }
    if (text.isEmpty()) {
        return {QString(), {}};
    }
    const QStringList entries = text.split(QLatin1Char(','));

    struct TKind {
        QString Prefix;
        std::vector<std::uint8_t> Flags;
        int Count = 0;
    };
    TKind kinds[2];
    int kindCount = 0;
    for (const QString& entry : entries) {
        // Stopping at two kinds keeps kindCount inside the array.
        if (entry.isEmpty() || kindCount == 2) {
            continue;
        }
        const QString prefix = entry.left(2);
        if (kindCount == 0 || prefix != kinds[0].Prefix) {
            kinds[kindCount++].Prefix = prefix;
        }
    }

    for (const QString& entry : entries) {
        if (entry.isEmpty()) {
            continue;
        }
        // An entry that does not hold the first prefix is counted with the second kind, whatever its prefix.
        TKind& kind = entry.contains(kinds[0].Prefix) ? kinds[0] : kinds[1];
        bool ok = false;
        // Leading zeros are accepted, so "ge05" is port 5; a range such as "ge1-4" is no number
        // and ends the call with an error.
        const int port = entry.mid(2).toInt(&ok, 10);
        if (!ok) {
            return {std::nullopt, QStringLiteral("\"%1\" is no port number").arg(entry)};
        }
        // Must come before the flags are touched: port 0 would index in front of the vector, and
        // the upper limit bounds its growth.
        if (port < 1 || port > kMaxPortsOfKind) {
            return {std::nullopt,
                    QStringLiteral("\"%1\": port numbers run from 1 to %2").arg(entry).arg(kMaxPortsOfKind)};
        }
        // Counts entries rather than different ports, so "ge1" given 101 times is refused.
        if (++kind.Count > kMaxPortsOfKind) {
            return {std::nullopt, QStringLiteral("more than %1 ports of a kind").arg(kMaxPortsOfKind)};
        }
        // Grows only to the highest port seen; ports not named stay 0 and break the runs.
        if (kind.Flags.size() < static_cast<std::size_t>(port)) {
            kind.Flags.resize(static_cast<std::size_t>(port), 0);
        }
        kind.Flags[static_cast<std::size_t>(port - 1)] = 1;
    }

    // The joining comma is written even without a second kind, whose empty flags give an empty
    // text; this is where the trailing comma of a one-kind result comes from.
    QString out = PortFlagsToText(kinds[0].Prefix, kinds[0].Flags, static_cast<int>(kinds[0].Flags.size()) - 1) +
                  QLatin1Char(',') +
                  PortFlagsToText(kinds[1].Prefix, kinds[1].Flags, static_cast<int>(kinds[1].Flags.size()) - 1);
    // The first part is empty only when no entry held text, as for ",,"; the lone joining comma is
    // then dropped.
    if (out.startsWith(QLatin1Char(','))) {
        out.remove(0, 1);
    }
    return {out, {}};
}

QString TreeCellCsvText(const QModelIndex& Node, int Column) {
    if (!Node.isValid()) {
        return {};
    }
    const QVariant value = Node.model()->data(Node.siblingAtColumn(Column), Qt::DisplayRole);
    if (!value.isValid() || value.isNull()) {
        return {};
    }
    QString text = value.toString();
    // Replaced before quoting, so the cell stays on one line of the export; a "\r\n" pair becomes
    // "<CR><LF>".
    text.replace(QLatin1Char('\r'), QStringLiteral("<CR>"));
    text.replace(QLatin1Char('\n'), QStringLiteral("<LF>"));
    // The system's one CSV quoting: quotes when needed, inner quotes doubled, formulas defused.
    return TCsvWriter::QuoteField(text);
}

} // namespace kro::console
