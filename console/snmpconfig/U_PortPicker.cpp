/*
 * Base behaviour of dialogs that pick ports with check boxes and exchange them as port texts. A
 * derived dialog constructs the base with a device and calls MakeRows, which fills the two rows
 * that the other methods work on. Going in, ForEachPortRange splits a text at commas, the derived
 * ParsePortItem turns each part into zero-based box indexes, and Mark changes the boxes. Coming
 * out, SelectionText reads the ticks and SelectionChange compares them with the current ports as
 * lists of single-port items.
 */
#include "console/snmpconfig/U_PortPicker.h"

#include "common/ui/CU_MsgDlg.h"
#include "console/core/U_KRO_Func.h"
#include "console/core/U_KRO_OBJ.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kro::console {

namespace {
constexpr int kBoxesPerRow = 8;
} // namespace

TPortGroups TPortGroups::Of(const TKRODevice& Device) {
    const TConsoleModelRecord& r = Device.ModelRecord();
    TPortGroups g;
    g.Layout = r.ProfileNumber;
    g.ModelCode = Device.ModelCode();
    g.FeFirst = r.FeRange[0];
    g.FeLast = r.FeRange[1];
    g.GeFirst = r.GeRange[0];
    g.GeLast = r.GeRange[1];
    g.XeFirst = r.XeRange[0];
    g.XeLast = r.XeRange[1];
    g.FourthFirst = r.QeRange[0];
    g.GeXeNaming = Device.HasGeXePorts();
    g.XePorts = Device.HasXePorts();
    g.Flags1 = Device.GetModelFlags()[1];
    return g;
}

// The function object is shared by all pickers, and the returned reference lets a caller replace
// it for later parse errors.
std::function<void(const QString&)>& TPortPickerBase::ErrorBox() {
    static std::function<void(const QString&)> box = [](const QString& Text) { GF_ShowStopError(Text); };
    return box;
}

TPortPickerBase::TPortPickerBase(QWidget* Owner, const TKRODevice& Device, const QString& Caption)
    : QDialog(Owner), FGroups(TPortGroups::Of(Device)) {
    setWindowTitle(QStringLiteral("  ") + Caption);
    FMain = new QVBoxLayout(this);
}

void TPortPickerBase::MakeRows(const QStringList& Row1Captions, const QStringList& Row2Captions, bool Row1Shown,
                               bool Row2Shown) {
    const auto makeRow = [this](const QStringList& Captions, std::vector<QCheckBox*>& Row, bool Shown) {
        auto* panel = new QWidget(this);
        auto* grid = new QGridLayout(panel);
        for (int i = 0; i < Captions.size(); ++i) {
            auto* box = new QCheckBox(Captions[i], panel);
            // Index 8, the ninth box, lands in grid row 1, column 0.
            grid->addWidget(box, i / kBoxesPerRow, i % kBoxesPerRow);
            connect(box, &QCheckBox::toggled, this, [this] {
                // TickAll sets FUpdating and calls UpdateOk itself at the end, so the check does
                // not run once per box.
                if (!FUpdating) {
                    UpdateOk();
                }
            });
            Row.push_back(box);
        }
        // The boxes keep their places; the room that is left goes to the right.
        grid->setColumnStretch(kBoxesPerRow, 1);
        panel->setVisible(Shown);
        FMain->addWidget(panel);
        return panel;
    };
    // A row that is not shown gets no captions, so its vector stays empty and Mark ignores every
    // index for it. Its panel is still created, which keeps PN_gexe non-null.
    makeRow(Row1Shown ? Row1Captions : QStringList(), Row1, Row1Shown);
    PN_gexe = makeRow(Row2Shown ? Row2Captions : QStringList(), Row2, Row2Shown);
    PN_gexe->setObjectName(QStringLiteral("PN_gexe"));

    auto* buttons = new QHBoxLayout;
    cb_ALL = new QCheckBox(QStringLiteral("Select All"), this);
    BTN_OK = new QPushButton(QStringLiteral("&Ok"), this);
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BTN_OK->setEnabled(false);
    buttons->addWidget(cb_ALL);
    buttons->addStretch();
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    FMain->addLayout(buttons);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TPortPickerBase::RowText(const std::vector<QCheckBox*>& Row) const {
    std::vector<TPortCheckBox> boxes;
    for (const QCheckBox* box : Row) {
        boxes.push_back({box->text(), box->isChecked()});
    }
    // The second argument is the last box index, -1 for a row without boxes.
    return PortCheckBoxesToText(boxes, static_cast<int>(boxes.size()) - 1);
}

QString TPortPickerBase::SelectionText() const {
    // The comma is there even when a row's text is empty, so ticks in the second row alone give a
    // text that starts with it.
    return RowText(Row1) + QLatin1Char(',') + RowText(Row2);
}

// Takes off at most one comma at each end, so ",,a" keeps one of its two.
QString TPortPickerBase::TrimCommas(QString Text) {
    if (Text.startsWith(QLatin1Char(','))) {
        Text.remove(0, 1);
    }
    if (Text.endsWith(QLatin1Char(','))) {
        Text.chop(1);
    }
    return Text;
}

// Prefixes are removed wherever they occur, and port numbers become zero-based indexes. With "fe"
// among the prefixes, "fe01-fe04" turns into "01-04" and gives 0 to 3, "fe07" gives 6 to 6, and a
// bare "fe" leaves nothing and goes to BareGroup. Neither the row's size nor the order is checked:
// port 0 gives index -1, which Mark ignores, and a reversed range makes the loops over it run zero
// times.
std::optional<TBoxRange> TPortPickerBase::ParseRange(const QString& Part, const QStringList& Prefixes,
                                                     const std::function<TBoxRange(const QString&)>& BareGroup) const {
    QString rest = Part;
    for (const QString& prefix : Prefixes) {
        rest.remove(prefix);
    }
    rest = rest.trimmed();
    if (rest.isEmpty()) {
        return BareGroup(Part.trimmed());
    }
    bool okA = false;
    bool okB = false;
    TBoxRange range;
    if (const qsizetype dash = rest.indexOf(QLatin1Char('-')); dash >= 0) {
        range.First = rest.left(dash).toInt(&okA) - 1;
        range.Last = rest.mid(dash + 1).toInt(&okB) - 1;
    } else {
        range.First = range.Last = rest.toInt(&okA) - 1;
        // A single number needs no second conversion, so its flag is set by hand to pass the check
        // below.
        okB = true;
    }
    if (!okA || !okB) {
        ErrorBox()(QStringLiteral("'%1' is not a valid integer value").arg(rest));
        return std::nullopt;
    }
    return range;
}

// Disabling wins over Tick and also clears the tick, so a disabled box does not stay in the
// selection. With Enable true and Tick false the box is left as it was.
void TPortPickerBase::Mark(const std::vector<QCheckBox*>& Row, int Index, bool Tick, bool Enable) {
    if (Index < 0 || Index >= static_cast<int>(Row.size())) {
        return;
    }
    QCheckBox* box = Row[static_cast<std::size_t>(Index)];
    if (!Enable) {
        box->setChecked(false);
        box->setEnabled(false);
    } else if (Tick) {
        box->setChecked(true);
    }
}

void TPortPickerBase::ForEachPortRange(
    const QString& Text, bool StopAtBad,
    const std::function<void(const QString& Part, const TBoxRange& Range)>& Each) const {
    for (const QString& part : Text.split(QLatin1Char(','))) {
        // A comma at either end of a text, as SelectionText can give, splits into an empty part.
        if (part.isEmpty()) {
            continue;
        }
        const std::optional<TBoxRange> range = ParsePortItem(part);
        if (!range) {
            if (StopAtBad) {
                return;
            }
            continue;
        }
        Each(part, *range);
    }
}

void TPortPickerBase::AddItems(QStringList& Items, const QString& Prefix, const TBoxRange& Range) {
    for (int k = Range.First; k <= Range.Last; ++k) {
        // Index 4 with prefix "fe" gives "fe05". RowItems pads the same way, so items from both
        // can be compared as strings.
        Items << Prefix + QStringLiteral("%1").arg(k + 1, 2, 10, QLatin1Char('0'));
    }
}

bool TPortPickerBase::SelectionChange(const QString& Current, const std::function<QStringList(const QString&)>& Expand,
                                      QString& Selection, QString& Added, QString& Removed) const {
    Selection = SelectionText();
    if (Selection.startsWith(QLatin1Char(','))) {
        Selection.remove(0, 1);
    }
    // Both texts go through the same Expand because the comparison works on single items, not on
    // ranges.
    return Differences(Expand(Selection), Expand(Current), Added, Removed);
}

void TPortPickerBase::MarkPortText(const QString& Text, bool Tick, bool Enable,
                                   const std::function<TBoxPlace(QChar First, int Index)>& Place) {
    // Parts before one that does not parse stay marked. Empty parts are skipped by the walk, so
    // at(0) is valid.
    ForEachPortRange(Text, true, [&](const QString& Part, const TBoxRange& Range) {
        for (int k = Range.First; k <= Range.Last; ++k) {
            const TBoxPlace place = Place(Part.at(0), k);
            if (place.Row != nullptr) {
                Mark(*place.Row, place.Index, Tick, Enable);
            }
        }
    });
}

QStringList TPortPickerBase::RowItems(const std::vector<QCheckBox*>& Row, const QString& Prefix) const {
    QStringList items;
    for (std::size_t i = 0; i < Row.size(); ++i) {
        items << Prefix + QStringLiteral("%1").arg(static_cast<int>(i) + 1, 2, 10, QLatin1Char('0'));
    }
    return items;
}

QStringList WithoutItems(const QStringList& List, const QStringList& Items) {
    QStringList out;
    for (const QString& item : List) {
        if (!item.isEmpty() && !Items.contains(item)) {
            out << item;
        }
    }
    return out;
}

bool TPortPickerBase::Differences(const QStringList& New, const QStringList& Old, QString& Added, QString& Removed) {
    // Drops the padding before compaction: "fe05" becomes "fe5", while "fe10" has no zero after
    // its letters and stays.
    static const QRegularExpression leadingZero(QStringLiteral("^([a-z]{2})0+(\\d)"));
    const auto compact = [](const QStringList& Items, QString& Out) {
        QStringList plain;
        for (QString item : Items) {
            plain << item.replace(leadingZero, QStringLiteral("\\1\\2"));
        }
        const TPortTextResult r = CompactPortText(plain.join(QLatin1Char(',')));
        if (!r.Text) {
            return false;
        }
        Out = *r.Text;
        return true;
    };
    Added.clear();
    Removed.clear();
    // Splitting an empty text gives one empty string, so that form counts as empty too. Nothing
    // can have been removed then, and Removed stays empty without a compaction.
    const bool oldEmpty = Old.isEmpty() || (Old.size() == 1 && Old.front().isEmpty());
    return compact(WithoutItems(New, Old), Added) && (oldEmpty || compact(WithoutItems(Old, New), Removed));
}

void TPortPickerBase::TickAll(bool Checked) {
    FUpdating = true;
    for (auto* row : {&Row1, &Row2}) {
        for (QCheckBox* box : *row) {
            // Disabled boxes are unticked even when Checked is true.
            box->setChecked(box->isEnabled() && Checked);
        }
    }
    FUpdating = false;
    UpdateOk();
}

} // namespace kro::console
