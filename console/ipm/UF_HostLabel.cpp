/*
 * Turns a list of text lines into a table of hosts, each with a tick, and paints the ticked ones
 * as stickers on A4 pages. LoadLabels fills FModel, Labels gives each ticked row a running slot
 * number, and Paint works out sheet, column and row from that number. The preview and the PDF file
 * both go through Paint, so they share one layout. Ticks are read from FModel at the moment of
 * painting, so the rows must be loaded first.
 */
#include "console/ipm/UF_HostLabel.h"

#include "common/U_ExceptionLog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace kro::console {
namespace {

// The built-in layout in millimetres.
constexpr double kLeftMargin = 6.7;
constexpr double kTopMargin = 16.0;
constexpr double kRightMargin = 6.7;
constexpr double kBottomMargin = 10.0;
constexpr double kLabelWidth = 63.5;
constexpr double kLabelGap = 2.5;
constexpr double kLabelHeight = 38.1;

// The fields of a list line split at ","; a field in double quotes stays whole (a doubled quote is one quote).
QStringList SplitFields(const QString& Line) {
    // Starting with one empty field keeps fields.last() valid from the first character on. An
    // empty line therefore gives one empty field, and "a,,b" gives three.
    QStringList fields{QString()};
    bool quoted = false;
    for (int i = 0; i < Line.size(); ++i) {
        const QChar c = Line[i];
        if (c == QLatin1Char('"')) {
            if (quoted && i + 1 < Line.size() && Line[i + 1] == QLatin1Char('"')) {
                fields.last() += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == QLatin1Char(',') && !quoted) {
            fields << QString();
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

} // namespace

TFM_HostLabel::TFM_HostLabel(QWidget* Owner) : QDialog(Owner), FModel(new QStandardItemModel(0, 4, this)) {
    setObjectName(QStringLiteral("FM_HostLabel"));
    setWindowTitle(QStringLiteral("    Host Label Print"));
    resize(560, 420);
    FModel->setHorizontalHeaderLabels({QStringLiteral(" IP Address"), QStringLiteral(" MAC  Address"),
                                       QStringLiteral(" User Name"), QStringLiteral("Print")});
    auto* layout = new QVBoxLayout(this);
    DBTV = new QTreeView(this);
    DBTV->setObjectName(QStringLiteral("DBTV"));
    DBTV->setModel(FModel);
    DBTV->setRootIsDecorated(false);
    DBTV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(DBTV, 1);
    La_Count = new QLabel(this);
    La_Count->setObjectName(QStringLiteral("La_Count"));
    La_Count->setAlignment(Qt::AlignRight);
    layout->addWidget(La_Count);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Skip Count"), this));
    SE_Skip = new QSpinBox(this);
    SE_Skip->setObjectName(QStringLiteral("SE_Skip"));
    // A sheet holds 3 x 7 = 21 labels, so at most 20 can be used up while one is still free.
    SE_Skip->setRange(0, 20);
    SE_Skip->setSingleStep(1);
    // Steps only, no typing.
    SE_Skip->findChild<QLineEdit*>()->setReadOnly(true);
    bottom->addWidget(SE_Skip);
    bottom->addStretch();
    BTN_Preview = new QPushButton(QStringLiteral("Preview"), this);
    BTN_Preview->setObjectName(QStringLiteral("BTN_Preview"));
    BTN_Close = new QPushButton(QStringLiteral("Close"), this);
    BTN_Close->setObjectName(QStringLiteral("BTN_Close"));
    bottom->addWidget(BTN_Preview);
    bottom->addWidget(BTN_Close);
    layout->addLayout(bottom);
    connect(BTN_Preview, &QPushButton::clicked, this, &TFM_HostLabel::BTN_PreviewClick);
    connect(BTN_Close, &QPushButton::clicked, this, &QDialog::reject);
    connect(FModel, &QStandardItemModel::itemChanged, this, &TFM_HostLabel::UpdateCount);
    UpdateCount();
}

void TFM_HostLabel::LoadLabels(QStringList List) {
    FModel->removeRows(0, FModel->rowCount());
    // List is the method's own copy, so taking the name off leaves the caller's list as it was. An
    // empty list gives an empty name and no rows.
    FSiteName = List.isEmpty() ? QString() : List.takeFirst();
    const QSignalBlocker quiet(FModel);
    for (const QString& line : List) {
        const QStringList fields = SplitFields(line);
        // A comma outside quotes in the user's name makes a fourth field, and the host is then
        // left out.
        if (fields.size() != 3) {
            continue;
        }
        QList<QStandardItem*> cells;
        for (const QString& f : fields) {
            cells << new QStandardItem(f.left(kFieldLength));
        }
        auto* select = new QStandardItem;
        select->setCheckable(true);
        select->setCheckState(Qt::Checked);
        // This stops text editing only; the box can still be ticked because the item is checkable.
        // The cells must be added in the order of TColumn, since Labels finds them by column
        // number.
        select->setEditable(false);
        cells << select;
        FModel->appendRow(cells);
    }
    // The model's signals are still blocked here, so the count is brought up to date by hand.
    UpdateCount();
}

void TFM_HostLabel::UpdateCount() {
    La_Count->setText(QStringLiteral("Count : %1  ").arg(QLocale(QLocale::English).toString(FModel->rowCount())));
}

// Unticked rows use up no slot, so the labels close up: with Skip 2 and three rows of which the
// middle one is unticked, the result has slots 2 and 3. A negative Skip counts as 0.
std::vector<THostLabel> TFM_HostLabel::Labels(int Skip) const {
    std::vector<THostLabel> out;
    int slot = std::max(0, Skip);
    for (int r = 0; r < FModel->rowCount(); ++r) {
        // item() returns null for a cell that was never set; the four items LoadLabels gives each
        // row are what makes this call valid.
        if (FModel->item(r, colSelect)->checkState() != Qt::Checked) {
            continue;
        }
        out.push_back({slot++, FModel->item(r, colIP)->text(), FModel->item(r, colMac)->text(),
                       FModel->item(r, colUser)->text()});
    }
    return out;
}

void TFM_HostLabel::Paint(QPagedPaintDevice& Device, int Skip) const {
    // The page layout has to be set before the painter starts, otherwise the first page would not
    // have it.
    Device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kLeftMargin, kTopMargin, kRightMargin, kBottomMargin),
                                     QPageLayout::Millimeter));
    QPainter painter(&Device);
    if (!painter.isActive()) {
        return;
    }
    // Millimetres on the page's printable area.
    const double dotsPerMm = Device.logicalDpiX() / 25.4;
    painter.scale(dotsPerMm, dotsPerMm);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9.0);
    font.setStyleStrategy(QFont::NoFontMerging);
    const int perSheet = kColumnsPerSheet * kRowsPerSheet;
    int page = 0;
    for (const THostLabel& label : Labels(Skip)) {
        // Slots only rise, so pages are only added: slot 20 is the last label of the first sheet
        // and slot 21 starts the second. The loop, rather than a single step, covers a Skip of
        // more than one sheet.
        while (label.Slot / perSheet > page) {
            Device.newPage();
            ++page;
        }
        const int onSheet = label.Slot % perSheet;
        // Slot 4 is column 1, row 1, so its box starts 66.0 mm from the left margin and 38.1 mm
        // from the top one. Three columns take 195.5 of the 196.6 mm between the margins, seven
        // rows 266.7 of 271 mm.
        const QRectF box((onSheet % kColumnsPerSheet) * (kLabelWidth + kLabelGap),
                         (onSheet / kColumnsPerSheet) * kLabelHeight, kLabelWidth, kLabelHeight);
        painter.save();
        painter.translate(box.topLeft());
        // Texts are laid out in points on a millimetre scale: undo the scale for the font.
        painter.scale(1.0 / dotsPerMm, 1.0 / dotsPerMm);
        painter.setFont(font);
        // TopMm is the distance from the label's top edge to the baseline of the text, not to the
        // top of the letters.
        const auto line = [&](double TopMm, const QString& Caption, const QString& Value) {
            painter.drawText(QPointF(3 * dotsPerMm, TopMm * dotsPerMm), Caption + QStringLiteral("  ") + Value);
        };
        line(8, QStringLiteral("IP Addr"), QLatin1Char(' ') + label.IP);
        line(16, QStringLiteral("MAC Addr"), QLatin1Char(' ') + label.Mac);
        line(24, QStringLiteral(" USER"), QLatin1Char(' ') + label.User);
        painter.drawText(QRectF(0, 28 * dotsPerMm, (kLabelWidth - 3) * dotsPerMm, 6 * dotsPerMm),
                         Qt::AlignRight | Qt::AlignVCenter, FSiteName + QStringLiteral("  "));
        painter.restore();
    }
}

bool TFM_HostLabel::WritePdf(const QString& FileName, int Skip) const {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(FileName);
    Paint(printer, Skip);
    // Paint's painter has ended by now, so the state covers the finishing of the output too.
    const bool ok = printer.printerState() != QPrinter::Error;
    if (!ok) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_HostLabel.WritePdf"),
                          FileName + QStringLiteral(" not written"));
    }
    return ok;
}

void TFM_HostLabel::BTN_PreviewClick() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    const int skip = SE_Skip->value();
    // The preview asks for painting again whenever its page settings change, and each request runs
    // Paint anew. The skip count was read once before, so it stays the same for the whole preview.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this, skip](QPrinter* Printer) { Paint(*Printer, skip); });
    preview.exec();
}

void ShowHostLabels(QWidget* Owner, const QStringList& List) {
    TFM_HostLabel dialog(Owner);
    dialog.LoadLabels(List);
    dialog.exec();
}

} // namespace kro::console
