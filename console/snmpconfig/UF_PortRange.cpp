/*
 * Shows a device's ports as two rows of check boxes and turns the ticks into a port text and back.
 * The constructor cleans both incoming lists, lays out the rows from FGroups, ticks the current
 * ports and then disables the others. UpdateOk compares the ticks with the cleaned current list,
 * and after OK Finish works out the difference against that same list. Row prefixes, box ranges
 * and box places are each derived separately from FGroups, so a change to one has to be carried to
 * the others.
 */
#include "console/snmpconfig/UF_PortRange.h"

#include "console/core/U_KRO_OBJ.h"

#include <QCheckBox>
#include <QPushButton>

namespace kro::console {

namespace {
// Layouts 25 to 44, both included, call the second row up instead of xe when XePorts is set, and
// FilterPortText adds no xe group for them.
bool UpLayout(int Layout) {
    return Layout >= 25 && Layout <= 44;
}
} // namespace

// Other and Current are overwritten only after Finish succeeds; on Cancel, or when Finish gives
// none, both keep the caller's text.
std::optional<QString> TFM_PortRange::Execute(QWidget* Owner, const TKRODevice& Device, bool NonEmpty, QString& Other,
                                              QString& Current, const QString& Caption) {
    TFM_PortRange form(Owner, Device, NonEmpty, Other, Current, Caption);
    if (form.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const std::optional<TResult> r = form.Finish();
    if (!r) {
        return std::nullopt;
    }
    Current = r->Added;
    Other = r->Removed;
    return r->Selection;
}

// Arp mode hangs on the caption text alone, so rewording a caption with "Arp Spoofing" in it
// changes how the lists are cleaned. FArp is set before the body because FilterPortText reads it.
TFM_PortRange::TFM_PortRange(QWidget* Owner, const TKRODevice& Device, bool NonEmpty, const QString& Other,
                             const QString& Current, const QString& Caption)
    : TPortPickerBase(Owner, Device, Caption), FArp(Caption.contains(QStringLiteral("Arp Spoofing"))),
      FNonEmpty(NonEmpty) {
    FCurrent = FilterPortText(Current);
    // The xe group that arp mode adds belongs to the selection; added to the excluded ports too, it would untick
    // what the selection just ticked.
    FOther = FilterPortText(Other, false);

    const TPortGroups& g = FGroups;
    QStringList row1;
    if (g.HasFe() && g.HasGe()) {
        for (int n = 1; n <= g.FeSize(); ++n) {
            row1 << QStringLiteral("fe%1").arg(n);
        }
    } else if (!g.HasFe() && g.HasGe()) {
        for (int n = 1; n <= g.GeSize(); ++n) {
            row1 << QStringLiteral("ge%1").arg(n);
        }
    }
    bool row1Shown = true;
    bool row2Shown =
        (g.HasFe() && g.HasGe()) || (!g.HasFe() && g.HasGe() && g.HasXe()) || (g.HasXe() && g.FourthFirst != 0);
    if (g.Layout == 82) {
        row1Shown = false;
        row2Shown = true;
    }
    QStringList row2;
    // The count must follow the same XePorts choice as Row2Prefix, or the names would not fit the
    // group.
    const int count2 = g.XePorts ? g.XeSize() : g.GeSize();
    for (int n = 1; n <= count2; ++n) {
        row2 << Row2Prefix() + QString::number(n);
    }
    MakeRows(row1, row2, row1Shown, row2Shown);

    // Ticking comes first, so a port in both lists ends unticked and disabled. UpdateOk is called
    // once, after both passes.
    FUpdating = true;
    TickPorts(FCurrent);
    EnablePorts(FOther);
    FUpdating = false;
    // Qt emits clicked for the user's click but not for setChecked, so MarkPorts can set this box
    // without starting TickAll.
    connect(cb_ALL, &QCheckBox::clicked, this, [this](bool Checked) { TickAll(Checked); });
    UpdateOk();
}

QString TFM_PortRange::Row1Prefix() const {
    return FGroups.GeXeNaming ? QStringLiteral("ge") : QStringLiteral("fe");
}

QString TFM_PortRange::Row2Prefix() const {
    if (!FGroups.XePorts) {
        return QStringLiteral("ge");
    }
    return UpLayout(FGroups.Layout) ? QStringLiteral("up") : QStringLiteral("xe");
}

QString TFM_PortRange::FilterPortText(const QString& Text, bool AddXe) const {
    QString cleaned;
    for (const QString& part : Text.split(QLatin1Char(','))) {
        if (part.isEmpty()) {
            continue;
        }
        if (FArp ? part.contains(QStringLiteral("xe")) : cleaned.contains(part)) {
            continue;
        }
        cleaned += cleaned.isEmpty() ? part : QLatin1Char(',') + part;
    }
    if (AddXe && FArp && !UpLayout(FGroups.Layout) && FGroups.HasXe()) {
        cleaned += cleaned.isEmpty() ? QStringLiteral("xe") : QStringLiteral(",xe");
    }
    return cleaned;
}

std::optional<TBoxRange> TFM_PortRange::ParsePortItem(const QString& Part) const {
    const TPortGroups& g = FGroups;
    return ParseRange(Part, {QStringLiteral("ge"), QStringLiteral("fe"), QStringLiteral("xe"), QStringLiteral("up")},
                      [&g](const QString& Bare) {
                          // A bare group name becomes zero-based indexes: FeFirst 1 and FeLast 24
                          // give 0 to 23. With XePorts, xe and up start at 0 whatever XeFirst is,
                          // because they have row 2 to themselves.
                          if (Bare == QLatin1String("fe")) {
                              return TBoxRange{g.FeFirst - 1, g.FeLast - 1};
                          }
                          if (Bare == QLatin1String("ge")) {
                              return TBoxRange{g.GeFirst - 1, g.GeLast - 1};
                          }
                          if (g.XePorts) {
                              return TBoxRange{0, g.XeSize() - 1};
                          }
                          return TBoxRange{g.XeFirst - 1, g.XeLast - 1};
                      });
}

void TFM_PortRange::MarkPorts(const QString& Text, bool Enable) {
    if (Text == QLatin1String("all")) {
        for (auto* row : {&Row1, &Row2}) {
            for (int i = 0; i < static_cast<int>(row->size()); ++i) {
                Mark(*row, i, true, Enable);
            }
        }
        cb_ALL->setChecked(Enable);
        return;
    }
    const TPortGroups& g = FGroups;
    MarkPortText(Text, true, Enable, [this, &g](QChar First, int Index) -> TBoxPlace {
        if (g.XePorts) {
            return {First == QLatin1Char('x') || First == QLatin1Char('u') ? &Row2 : &Row1, Index};
        }
        if (First == QLatin1Char('f')) {
            return {&Row1, Index};
        }
        if (First == QLatin1Char('g')) {
            if (!g.HasFe()) {
                return {&Row1, Index};
            }
            // A bare ge yields indexes from the device's port numbers, which can lie past the end
            // of row 2. With GeFirst 25, GeLast 28 and four boxes, index 24 becomes 24 - 25 + 1 =
            // 0; an index already inside the row is kept.
            return {&Row2, Index >= static_cast<int>(Row2.size()) ? Index - g.GeFirst + 1 : Index};
        }
        return {};
    });
}

QStringList TFM_PortRange::ExpandPortText(const QString& Source) const {
    QString text = Source;
    if (text.endsWith(QLatin1Char(','))) {
        text.chop(1);
    }
    const bool geNaming = FGroups.GeXeNaming;
    if (text == QLatin1String("all")) {
        QStringList items = RowItems(Row1, Row1Prefix());
        // With GeXeNaming and no XePorts both rows have the prefix ge, so adding row 2 would list
        // ge items a second time.
        if (!(geNaming && !FGroups.XePorts)) {
            items << RowItems(Row2, Row2Prefix());
        }
        return items;
    }
    if (text == QLatin1String("fe") || (text == QLatin1String("ge") && geNaming)) {
        return RowItems(Row1, Row1Prefix());
    }
    if (text == QLatin1String("ge") || text == QLatin1String("xe")) {
        return RowItems(Row2, Row2Prefix());
    }
    QStringList items;
    ForEachPortRange(text, false, [&items](const QString& Part, const TBoxRange& Range) {
        QString prefix;
        switch (Part.at(0).toLatin1()) {
        case 'f':
            prefix = QStringLiteral("fe");
            break;
        case 'g':
            prefix = QStringLiteral("ge");
            break;
        case 'x':
            prefix = QStringLiteral("xe");
            break;
        case 'u':
            prefix = QStringLiteral("up");
            break;
        default:
            break;
        }
        AddItems(items, prefix, Range);
    });
    return items;
}

void TFM_PortRange::UpdateOk() {
    const QString sel = TrimCommas(SelectionText());
    // The comparison is between texts, against the cleaned list and not the caller's original.
    // With FNonEmpty an empty selection keeps OK disabled even though it differs.
    BTN_OK->setEnabled(FNonEmpty ? sel != FCurrent && !sel.isEmpty() : sel != FCurrent);
}

std::optional<TFM_PortRange::TResult> TFM_PortRange::Finish() const {
    TResult r;
    if (!SelectionChange(
            FCurrent, [this](const QString& Text) { return ExpandPortText(Text); }, r.Selection, r.Added, r.Removed)) {
        return std::nullopt;
    }
    return r;
}

} // namespace kro::console
