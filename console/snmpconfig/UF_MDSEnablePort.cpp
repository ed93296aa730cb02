/*
 * Lets an operator choose one of three operations and tick ports in a modal dialog, then reports
 * the new selection and what changed against the old one. The constructor builds two rows of boxes
 * from the device's port groups, and ticks and enables them from the texts passed in. Later
 * changes of the operation only switch boxes on or off and recompute whether OK may be pressed.
 * After OK, both port texts are expanded to single ports, so that added and removed ones can be
 * told apart.
 */
#include "console/snmpconfig/UF_MDSEnablePort.h"

#include "console/core/U_KRO_OBJ.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kro::console {

namespace {
// The second row holds at most this many boxes: with XeSize() 6 only xe 1 to xe 4 are made.
constexpr int kMaxRow2 = 4;
// The order matters: the index in this list is what Finish returns as the operation, and index 0
// is the one that locks the first row.
const QStringList& Operations() {
    static const QStringList names{QStringLiteral("Disable"), QStringLiteral("Drop"), QStringLiteral("Detect")};
    return names;
}
} // namespace

// The reference parameters change meaning on success: Operation comes in as a name and leaves as
// its index ("Drop" becomes "1"), Current leaves with the added ports and Uplink with the removed
// ones. On cancel, or when Finish yields nothing, all three stay untouched.
std::optional<QString> TFM_MDSEnablePort::Execute(QWidget* Owner, const TKRODevice& Device, QString& Uplink,
                                                  QString& Current, QString& Operation, const QString& Caption) {
    TFM_MDSEnablePort form(Owner, Device, Uplink, Current, Operation, Caption);
    if (form.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const std::optional<TResult> r = form.Finish();
    if (!r) {
        return std::nullopt;
    }
    Operation = r->Operation;
    Current = r->Added;
    Uplink = r->Removed;
    return r->Selection;
}

TFM_MDSEnablePort::TFM_MDSEnablePort(QWidget* Owner, const TKRODevice& Device, const QString& Uplink,
                                     const QString& Current, const QString& Operation, const QString& Caption)
    : TPortPickerBase(Owner, Device, Caption), FUplink(Uplink), FCurrent(Current) {
    const TPortGroups& g = FGroups;
    cb_Operation = new QComboBox(this);
    cb_Operation->addItems(Operations());
    FMain->addWidget(cb_Operation);

    QStringList row1;
    const bool geRow = (g.Flags1 & 0x30) != 0;
    const int count1 = geRow ? g.GeSize() : g.FeSize();
    for (int n = 1; n <= count1; ++n) {
        row1 << (g.GeXeNaming ? QStringLiteral("ge") : QStringLiteral("fe")) + QString::number(n);
    }
    // With ge/xe naming but no xe ports, the first row already carries the ge names, so the second
    // is hidden.
    const bool row2Shown = !(g.GeXeNaming && !g.XePorts);
    QStringList row2;
    const int count2 = std::min(kMaxRow2, g.XePorts ? g.XeSize() : g.GeSize());
    for (int n = 1; n <= count2; ++n) {
        row2 << (g.XePorts ? QStringLiteral("xe ") : QStringLiteral("ge")) + QString::number(n);
    }
    MakeRows(row1, row2, true, row2Shown);

    // An unknown name gives -1, which leaves the combo box without a choice; picking any operation
    // then counts as a change. The signals are connected further down, so this does not run
    // OperationChanged.
    FInitialOperation = static_cast<int>(Operations().indexOf(Operation));
    cb_Operation->setCurrentIndex(FInitialOperation);
    FUpdating = true;
    TickPorts(FCurrent);
    EnableOtherPorts();
    if (FInitialOperation == 0) {
        for (QCheckBox* box : Row1) {
            box->setEnabled(false);
        }
    }
    FUpdating = false;
    cb_ALL->setEnabled(FInitialOperation == 1 || FInitialOperation == 2);
    connect(cb_Operation, &QComboBox::currentIndexChanged, this, [this] { OperationChanged(); });
    // clicked comes only from the user, so the setChecked calls on cb_ALL do not start TickAll
    // through this handler.
    connect(cb_ALL, &QCheckBox::clicked, this, [this](bool Checked) {
        if (cb_Operation->currentIndex() == 0) {
            cb_ALL->setChecked(false);
            return;
        }
        TickAll(Checked);
    });
    UpdateOk();
}

// A bare type name stands for its whole row, counted from 0: with xe ports and 24 boxes in the
// first row, "ge" gives 0 to 23.
std::optional<TBoxRange> TFM_MDSEnablePort::ParsePortItem(const QString& Part) const {
    const TPortGroups& g = FGroups;
    const int rows[2] = {static_cast<int>(Row1.size()), static_cast<int>(Row2.size())};
    return ParseRange(Part, {QStringLiteral("ge"), QStringLiteral("fe"), QStringLiteral("xe")},
                      [&g, rows](const QString& Bare) {
                          const bool first = g.XePorts ? Bare == QLatin1String("ge") : Bare == QLatin1String("fe");
                          return TBoxRange{0, rows[first ? 0 : 1] - 1};
                      });
}

void TFM_MDSEnablePort::TickPorts(const QString& Text) {
    if (Text == QLatin1String("all")) {
        for (auto* row : {&Row1, &Row2}) {
            for (QCheckBox* box : *row) {
                box->setChecked(true);
            }
        }
        return;
    }
    // The first letter picks the row. With xe ports, "x" goes to the second; with ge/xe naming
    // alone everything goes to the first; otherwise only "f" goes to the first.
    const TPortGroups& g = FGroups;
    MarkPortText(Text, true, true, [this, &g](QChar First, int Index) {
        const bool second = g.XePorts ? First == QLatin1Char('x') : !g.GeXeNaming && First != QLatin1Char('f');
        return TBoxPlace{second ? &Row2 : &Row1, Index};
    });
}

// Enables every box before the ports of FUplink are marked, so that a first row locked by
// "Disable" becomes usable again when another operation is chosen.
void TFM_MDSEnablePort::EnableOtherPorts() {
    for (auto* row : {&Row1, &Row2}) {
        for (QCheckBox* box : *row) {
            box->setEnabled(true);
        }
    }
    const TPortGroups& g = FGroups;
    MarkPortText(FUplink, false, false, [this, &g](QChar First, int Index) {
        const bool second = g.XePorts ? First != QLatin1Char('g') : !g.GeXeNaming && First != QLatin1Char('f');
        return TBoxPlace{second ? &Row2 : &Row1, Index};
    });
}

void TFM_MDSEnablePort::OperationChanged() {
    FUpdating = true;
    // Only the first row is locked here, and its ticks are kept; the second row stays as it was.
    if (cb_Operation->currentIndex() == 0) {
        for (QCheckBox* box : Row1) {
            box->setEnabled(false);
        }
        cb_ALL->setChecked(false);
        cb_ALL->setEnabled(false);
    } else {
        EnableOtherPorts();
        cb_ALL->setEnabled(true);
    }
    FUpdating = false;
    UpdateOk();
}

void TFM_MDSEnablePort::UpdateOk() {
    // Going back to the initial operation with the initial ports turns OK off again; no operation
    // (-1) is not a change in itself.
    const int op = cb_Operation->currentIndex();
    // Compared without the commas around an empty row, so that an unchanged selection does not count as a change.
    BTN_OK->setEnabled((op >= 0 && op != FInitialOperation) || TrimCommas(SelectionText()) != TrimCommas(FCurrent));
}

// Turns a port text into single items so that SelectionChange can compare texts written
// differently: "all" becomes the items of both rows, and a range takes its prefix from its first
// two letters. One trailing comma is dropped first, so "all," is still recognised.
QStringList TFM_MDSEnablePort::Expand(const QString& Source) const {
    QString text = Source;
    if (text.endsWith(QLatin1Char(','))) {
        text.chop(1);
    }
    const QString prefix1 = FGroups.GeXeNaming ? QStringLiteral("ge") : QStringLiteral("fe");
    const QString prefix2 = FGroups.XePorts ? QStringLiteral("xe") : QStringLiteral("ge");
    if (text == QLatin1String("all")) {
        return RowItems(Row1, prefix1) + RowItems(Row2, prefix2);
    }
    QStringList items;
    ForEachPortRange(text, false,
                     [&items](const QString& Part, const TBoxRange& Range) { AddItems(items, Part.left(2), Range); });
    return items;
}

// Yields nothing when SelectionChange returns false, which Execute passes on just like a cancelled
// dialog.
std::optional<TFM_MDSEnablePort::TResult> TFM_MDSEnablePort::Finish() const {
    TResult r;
    r.Operation = QString::number(cb_Operation->currentIndex());
    if (!SelectionChange(
            FCurrent, [this](const QString& Text) { return Expand(Text); }, r.Selection, r.Added, r.Removed)) {
        return std::nullopt;
    }
    return r;
}

} // namespace kro::console
