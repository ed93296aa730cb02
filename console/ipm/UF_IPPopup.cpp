/*
 * Shows one IPv4 network as a grid of the host numbers 1 to 255, read from a class row of the
 * detected-host model. LoadClass resets the map through SetClass, merges the child rows into
 * FEntries by last octet and ends with ShowDetails, which sets title, comment and current cell.
 * The grid items hold just a number: TMapDelegate looks up the entry while painting, so changed
 * entries need a viewport repaint to be seen. FSelected is shared by the cell handler, ShowDetails
 * and the delegate, and the grid's signals are blocked while code moves the current cell.
 */
#include "console/ipm/UF_IPPopup.h"

#include "console/ipm/U_DetectedHosts.h"
#include "console/ipm/U_HostRow.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kro::console {
namespace {

// 17 rows of 15 columns make 255 cells, one for each host number from 1 to 255; a change to either
// constant has to keep that product.
constexpr int kRows = 17;
constexpr int kColumns = 15;
constexpr int kNumberRole = Qt::UserRole + 1;

// Takes the edit value, so that callers convert the data itself and not a display text.
QVariant Raw(const QModelIndex& Row, THostColumn Column) {
    return Row.siblingAtColumn(Column).data(Qt::EditRole);
}

// Draws the cells of numbers that hold a host, and the selected empty cell; the grid draws the others.
class TMapDelegate : public QStyledItemDelegate {
public:
    explicit TMapDelegate(TFM_PopupEditor& Map) : QStyledItemDelegate(&Map), FMap(Map) {}

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        const int n = Index.data(kNumberRole).toInt();
        const bool selected = Option.state & QStyle::State_Selected;
        // Entry 0 exists in the array but belongs to no cell, and a number above 255 would make
        // at() throw, so both go to the base class before the lookup.
        if (n < 1 || n > 255) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        const TFM_PopupEditor::TEntry& e = FMap.Entry(n);
        const QRect r = Option.rect;
        Painter->save();
        QFont font = Option.font;
        if (e.Number != 0) {
            // Duplicate wins over online, and online over offline: an online address that is also
            // a duplicate gets the duplicate colour.
            const unsigned colour = e.Duplicate ? kMapDuplicate : e.Online ? kMapOnline : kMapOffline;
            Painter->fillRect(r, QColor::fromRgb(colour));
            font.setBold(n == FMap.Selected());
            Painter->setFont(font);
            Painter->setPen(Qt::black);
            Painter->drawText(r, Qt::AlignCenter, QString::number(n));
            // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
            // height, so -3 at the right and bottom matches 2 at the left and top.
            Painter->drawRect(r.adjusted(2, 2, -3, -3));
            // One corner triangle serves both marks: blue for DHCP, green for a registered host
            // without DHCP.
            if (e.DHCP || e.Registered) {
                QPainterPath mark;
                mark.moveTo(r.left() + 1, r.top());
                mark.lineTo(r.left() + 8, r.top());
                mark.lineTo(r.left() + 1, r.top() + 7);
                mark.closeSubpath();
                Painter->fillPath(mark, e.DHCP ? QColor(Qt::blue) : QColor(Qt::green));
                Painter->drawPath(mark);
            }
        } else if (selected) {
            Painter->fillRect(r, Qt::white);
            font.setBold(true);
            Painter->setFont(font);
            Painter->setPen(Qt::black);
            Painter->drawText(r, Qt::AlignCenter, QString::number(n));
        } else {
            // The base class gets the painter as it came in, and the early return keeps restore()
            // from running twice for one save().
            Painter->restore();
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        if (selected) {
            Painter->setPen(Qt::blue);
            // Three nested outlines, each one pixel further in, make a thick border; they come
            // last so that the fill does not cover them.
            for (int i = 0; i < 3; ++i) {
                Painter->drawRect(r.adjusted(i, i, -1 - i, -1 - i));
            }
        }
        Painter->restore();
    }

private:
    // The map is also the delegate's parent and deletes it.
    TFM_PopupEditor& FMap;
};

} // namespace

TFM_PopupEditor::TFM_PopupEditor(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("FM_PopupEditor"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    PN_IPPopUp = new QWidget(this);
    PN_IPPopUp->setObjectName(QStringLiteral("PN_IPPopUp"));
    PN_IPPopUp->setAutoFillBackground(true);
    outer->addWidget(PN_IPPopUp);
    auto* layout = new QVBoxLayout(PN_IPPopUp);
    const auto label = [this](const char* Name) {
        auto* l = new QLabel(PN_IPPopUp);
        l->setObjectName(QLatin1String(Name));
        return l;
    };
    La_Title = label("La_Title");
    QFont bold = La_Title->font();
    bold.setBold(true);
    La_Title->setFont(bold);
    La_Comment = label("La_Comment");
    layout->addWidget(La_Title);
    layout->addWidget(La_Comment);
    auto* counts = new QGridLayout;
    La_Online = label("La_Online");
    La_Offline = label("La_Offline");
    La_Reg = label("La_Reg");
    La_UnAsgn = label("La_UnAsgn");
    La_DHCP = label("La_DHCP");
    La_Dupli = label("La_Dupli");
    const auto sample = [this](unsigned Colour) {
        auto* s = new QLabel(PN_IPPopUp);
        s->setFixedSize(12, 12);
        // Padding to six hex digits keeps leading zeros, which the style sheet needs: 0xFFFF00
        // becomes #ffff00, and 0x00FF00 would become #00ff00.
        s->setStyleSheet(
            QStringLiteral("background: #%1; border: 1px solid black;").arg(Colour, 6, 16, QLatin1Char('0')));
        return s;
    };
    counts->addWidget(sample(kMapOnline), 0, 0);
    counts->addWidget(La_Online, 0, 1);
    counts->addWidget(sample(kMapOffline), 0, 2);
    counts->addWidget(La_Offline, 0, 3);
    counts->addWidget(sample(kMapDuplicate), 0, 4);
    counts->addWidget(La_Dupli, 0, 5);
    counts->addWidget(La_Reg, 1, 1);
    counts->addWidget(La_UnAsgn, 1, 3);
    counts->addWidget(La_DHCP, 1, 5);
    layout->addLayout(counts);
    IP_Grid = new QTableWidget(kRows, kColumns, PN_IPPopUp);
    IP_Grid->setObjectName(QStringLiteral("IP_Grid"));
    IP_Grid->horizontalHeader()->hide();
    IP_Grid->verticalHeader()->hide();
    IP_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    IP_Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    IP_Grid->setShowGrid(true);
    IP_Grid->setItemDelegate(new TMapDelegate(*this));
    for (int c = 0; c < kColumns; ++c) {
        IP_Grid->setColumnWidth(c, 30);
    }
    for (int r = 0; r < kRows; ++r) {
        IP_Grid->setRowHeight(r, 20);
    }
    IP_Grid->setFixedSize(kColumns * 30 + 4, kRows * 20 + 4);
    layout->addWidget(IP_Grid);
    connect(IP_Grid, &QTableWidget::currentCellChanged, this, [this](int Row, int Column) {
        // Numbers run from 1 along the rows: row 2, column 4 gives 2 * 15 + 4 + 1 = 35. Row and
        // column are -1 when the grid has no current cell.
        const int n = Row * kColumns + Column + 1;
        if (Row >= 0 && Column >= 0 && n != FSelected && n >= 1 && n <= 255) {
            ShowDetails(n);
        }
    });
    // Comes last because SetClass writes to La_Title and IP_Grid, which must exist by then.
    SetClass(0);
}

void TFM_PopupEditor::SetClass(std::int64_t Network) {
    // The last octet is masked off, so the number of any host in the network selects the same
    // class.
    FNetwork = Network & 0xFFFFFF00LL;
    const QString text = IPv4Text(FNetwork);
    La_Title->setText(QStringLiteral("Net Class : ") + text);
    FPrefix = text.left(text.size() - 1);
    FEntries.fill(TEntry{});
    FCounts = TCounts{};
    FSelected = 0;
    // Unblocked, setCurrentCell could reach ShowDetails(1) through the cell handler while the
    // entries are still empty; FSelected is to stay 0 here.
    const QSignalBlocker quiet(IP_Grid);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const int n = r * kColumns + c + 1;
            auto* item = new QTableWidgetItem(n <= 255 ? QString::number(n) : QString());
            item->setData(kNumberRole, n <= 255 ? n : 0);
            item->setTextAlignment(Qt::AlignCenter);
            IP_Grid->setItem(r, c, item);
        }
    }
    IP_Grid->setCurrentCell(0, 0);
}

// The check comes before SetClass, so a rejected row leaves the map as it was. Several rows may
// share one address: the first MAC stays, and Online, DHCP and Duplicate stay set once a row has
// set them.
bool TFM_PopupEditor::LoadClass(const QModelIndex& ClassRow) {
    // A class row is an IPv4 row of the first level below "IP v4" without a detected id.
    if (!ClassRow.isValid() || !ClassRow.parent().isValid() || ClassRow.parent().parent().isValid() ||
        Raw(ClassRow, c_MgmtID).toLongLong() != 0) {
        return false;
    }
    SetClass(Raw(ClassRow, c_IP_No).toLongLong());
    // Qt models hang child rows from column 0 by convention, so the index is moved there from
    // whatever column was passed.
    const QModelIndex first = ClassRow.siblingAtColumn(0);
    const QAbstractItemModel& m = *first.model();
    for (int r = 0; r < m.rowCount(first); ++r) {
        const QModelIndex host = m.index(r, 0, first);
        const int n = static_cast<int>(Raw(host, c_IP_No).toLongLong() & 0xFF);
        TEntry& e = FEntries[static_cast<std::size_t>(n)];
        if (e.Number == 0 && e.Mac.isEmpty()) {
            e.Mac = Raw(host, c_Mac).toString();
            e.Number = n;
        }
        if (Raw(host, c_Online).toBool()) {
            e.Online = true;
            // Online, Offline and DHCP count rows, while Duplicate and Registered count entries:
            // two duplicate rows of one address add 2 to Online and Offline together but 1 to
            // Duplicate.
            ++FCounts.Online;
        } else {
            ++FCounts.Offline;
        }
        if (Raw(host, c_DHCP).toBool()) {
            e.DHCP = true;
            ++FCounts.DHCP;
        }
        if (Raw(host, c_Dup).toBool()) {
            e.Duplicate = true;
        }
        e.Port = Raw(host, c_Port).toInt();
        e.VLAN = Raw(host, c_VLAN).toInt();
        e.UserName = Raw(host, c_UserName).toString();
        e.HostName = Raw(host, c_HostName).toString();
        e.Registered = Raw(host, c_Registerd).toBool();
        e.DeviceName = Raw(host, c_DeviceName).toString();
    }
    FCounts.Duplicate =
        static_cast<int>(std::count_if(FEntries.begin(), FEntries.end(), [](const TEntry& E) { return E.Duplicate; }));
    FCounts.Registered =
        static_cast<int>(std::count_if(FEntries.begin(), FEntries.end(), [](const TEntry& E) { return E.Registered; }));
    La_Online->setText(QStringLiteral("Online : %1").arg(FCounts.Online));
    La_Offline->setText(QStringLiteral("Offline : %1").arg(FCounts.Offline));
    La_Reg->setText(QStringLiteral("Registered : %1").arg(FCounts.Registered));
    La_UnAsgn->setText(QStringLiteral("Unregistered : %1").arg(FCounts.Online + FCounts.Offline - FCounts.Registered));
    La_DHCP->setText(QStringLiteral("DHCP : %1").arg(FCounts.DHCP));
    La_Dupli->setText(QStringLiteral("Duplicate : %1").arg(FCounts.Duplicate));
    ShowDetails(1);
    return true;
}

void TFM_PopupEditor::ShowDetails(int N) {
    if (N < 1 || N > 255) {
        return;
    }
    // Set before the repaint, as the delegate takes the bold number from Selected().
    FSelected = N;
    const TEntry& e = FEntries[static_cast<std::size_t>(N)];
    if (e.Number != 0) {
        La_Title->setText(QStringLiteral("IP : ") + FPrefix + QString::number(N) + QStringLiteral("     MAC : ") +
                          e.Mac);
        const QString comment = QStringLiteral("User : ") + e.UserName + QStringLiteral("      Device : ") +
                                e.DeviceName + QStringLiteral("    Port : ") + QString::number(e.Port);
        if (La_Comment->text() != comment) {
            La_Comment->setText(comment);
        }
    } else {
        La_Title->setText(QStringLiteral("Net Class : ") + FPrefix + QLatin1Char('0'));
        La_Comment->clear();
    }
    // Reverses the cell handler's sum: for 35, 34 / 15 is row 2 and 34 % 15 is column 4.
    const int row = (N - 1) / kColumns;
    const int column = (N - 1) % kColumns;
    if (IP_Grid->currentRow() != row || IP_Grid->currentColumn() != column) {
        const QSignalBlocker quiet(IP_Grid);
        IP_Grid->setCurrentCell(row, column);
    }
    // The entries live outside the grid's items, so the view does not learn of their change and
    // has to be told to repaint.
    IP_Grid->viewport()->update();
}

} // namespace kro::console
