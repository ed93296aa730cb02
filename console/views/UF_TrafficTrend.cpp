#include "console/views/UF_TrafficTrend.h"

#include "console/services/U_ConsoleServices.h"

#include <QAction>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <initializer_list>

namespace kro::console {

namespace {
constexpr int kHeaderHeight = 44;
constexpr int kLabelsShownAbove = 200;
// The room a time label takes along the bottom, its gap included.
constexpr int kTimeLabelPitch = 56;
constexpr int kValueTicks = 5;
// A small chart keeps the zero line and the two limits as grid lines.
constexpr int kSmallValueTicks = 3;

QString Thousands(double Value) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(Value, 'f', 0);
}
} // namespace

QString GraphTypeTitle(TGraphType Type) {
    switch (Type) {
    case TGraphType::gt_1Min:
        return QStringLiteral("1 Min Averages - 2 Hour");
    case TGraphType::gt_5MinAvg:
        return QStringLiteral("5 Min Averages - 24 Hour");
    case TGraphType::gt_1HourAvg:
        return QStringLiteral("Hourly Averages - 7 Days");
    case TGraphType::gt_1DayAvg:
        return QStringLiteral("Daily Averages - This Year");
    case TGraphType::gt_None:
        break;
    }
    return QString();
}

TFM_TrafficTrend::TFM_TrafficTrend(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("FM_TrafficTrend"));
    // A zoomed chart covers the others, its header included.
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    FHeader = new QWidget(this);
    FHeader->setObjectName(QStringLiteral("PN_Header"));
    FHeader->setFixedHeight(kHeaderHeight);
    auto* head = new QVBoxLayout(FHeader);
    head->setContentsMargins(6, 2, 6, 2);
    FLaTitle = new QLabel(FHeader);
    FLaTitle->setObjectName(QStringLiteral("La_Title"));
    QFont bold = FLaTitle->font();
    bold.setBold(true);
    FLaTitle->setFont(bold);
    FLaComment = new QLabel(FHeader);
    FLaComment->setObjectName(QStringLiteral("La_Comment"));
    head->addWidget(FLaTitle);
    head->addWidget(FLaComment);
    outer->addWidget(FHeader);

    auto* chart = new QChart();
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    // Axis labels are plain numbers: the chart sizes its axes by unseparated texts, so "1,234" would be cut.
    chart->setLocalizeNumbers(false);
    chart->setMargins(QMargins(2, 2, 2, 2));
    FView = new QChartView(chart, this);
    FView->setObjectName(QStringLiteral("ChartTraffic"));
    FView->setRenderHint(QPainter::Antialiasing, false);
    // The areas' outlines reach half a pen past the rectangles the scene repaints for them, so a partly repainted
    // view keeps strokes of an earlier minute; a chart this small is repainted whole.
    FView->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    outer->addWidget(FView, 1);
    FLaScale = new QLabel(FView);
    FLaScale->setObjectName(QStringLiteral("La_Scale"));
    QFont scaleFont = FLaScale->font();
    scaleFont.setPointSize(7);
    FLaScale->setFont(scaleFont);
    FLaScale->setAttribute(Qt::WA_TransparentForMouseEvents);
    FLaScale->hide();

    FUpLine = new QLineSeries(this);
    FUpBase = new QLineSeries(this);
    FDnLine = new QLineSeries(this);
    FDnBase = new QLineSeries(this);
    FUpArea = new QAreaSeries(FUpLine, FUpBase);
    FUpArea->setName(QStringLiteral("Up"));
    FUpArea->setColor(QColor(255, 96, 96, 204));
    FUpArea->setBorderColor(QColor(200, 0, 0));
    FDnArea = new QAreaSeries(FDnBase, FDnLine);
    FDnArea->setName(QStringLiteral("Down"));
    FDnArea->setColor(QColor(64, 128, 255, 204));
    FDnArea->setBorderColor(QColor(0, 0, 200));
    FZero = new QLineSeries();
    FZero->setName(QStringLiteral("Zero"));
    chart->addSeries(FUpArea);
    chart->addSeries(FDnArea);
    chart->addSeries(FZero);
    // After the series is added: the chart's theme takes a line whose pen is still the default one (black, one
    // pixel) for its own and colours it.
    FZero->setColor(Qt::black);

    FLeft = new QValueAxis();
    FLeft->setLabelFormat(QStringLiteral("%.0f"));
    FLeft->setTickCount(kValueTicks);
    FLeft->setRange(-1, 1);
    FLeft->setTitleText(QStringLiteral("kbit / sec"));
    // The top axis carries the points' horizontal scale: hidden, and with as few ticks as an axis has, since each
    // tick's label is laid out on every range change.
    FTop = new QValueAxis();
    FTop->setTickCount(2);
    FTop->setVisible(false);
    FTop->setLabelsVisible(false);
    FTop->setGridLineVisible(false);
    FTop->setTitleVisible(false);
    FTop->setLineVisible(false);
    // The all-port view's top title is drawn as the chart's title: an axis title is cut to "..." in the small
    // charts.
    QFont titleFont = chart->titleFont();
    titleFont.setPointSize(8);
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);
    FBottom = new QCategoryAxis();
    FBottom->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Across, so that a label needs its width along the axis and not the axis' height.
    FBottom->setLabelsAngle(0);
    FBottom->setGridLineVisible(false);
    QFont small = FBottom->labelsFont();
    small.setPointSize(7);
    FBottom->setLabelsFont(small);
    chart->addAxis(FLeft, Qt::AlignLeft);
    chart->addAxis(FTop, Qt::AlignTop);
    chart->addAxis(FBottom, Qt::AlignBottom);
    // Both areas and the zero line are drawn on the same two axes, so that the mirrored download can never be
    // scaled apart from the upload. The bottom axis only places the time labels; the zero line ties its range to
    // the top axis'.
    for (QAbstractSeries* series : std::initializer_list<QAbstractSeries*>{FUpArea, FDnArea, FZero}) {
        series->attachAxis(FTop);
        series->attachAxis(FLeft);
    }
    FZero->attachAxis(FBottom);

    FPopup = new QMenu(this);
    FPopZoom = FPopup->addAction(QStringLiteral("Zoom"));
    FPortInfo = FPopup->addAction(QStringLiteral("Port Info..."));
    connect(FPopZoom, &QAction::triggered, this, &TFM_TrafficTrend::Pop_ZoomClick);
    connect(FPortInfo, &QAction::triggered, this, &TFM_TrafficTrend::PortInfo1Click);
    FView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { FPopup->popup(FView->mapToGlobal(At)); });
}

TFM_TrafficTrend* TFM_TrafficTrend::CreateTrend(QObject* Owner, QWidget* Parent, int ID, bool IsAll, TGraphType Type,
                                                const QString& Title, bool Popup, bool Header) {
    auto* trend = new TFM_TrafficTrend(Parent);
    trend->FID = ID;
    trend->FIsAll = IsAll;
    trend->FHeader->setVisible(Header);
    trend->SetGraphType(Type);
    if (Header) {
        trend->FView->chart()->setMargins(QMargins(2, 6, 2, 2));
    }
    trend->ApplyLabelMode();
    if (!Popup) {
        trend->FView->setContextMenuPolicy(Qt::NoContextMenu);
        delete trend->FPopup;
        trend->FPopup = nullptr;
        trend->FPopZoom = nullptr;
        trend->FPortInfo = nullptr;
    }
    if (!Title.isEmpty()) {
        trend->SetChartTitle(Title);
    }
    if (Owner != nullptr) {
        QObject::connect(trend, SIGNAL(ChartZoomChanged(bool, int)), Owner, SLOT(ChartZoomChanged(bool, int)));
    }
    trend->show();
    return trend;
}

void TFM_TrafficTrend::SetGraphType(TGraphType Type) {
    FGraphType = Type;
    SetChartTitle(GraphTypeTitle(Type));
}

QString TFM_TrafficTrend::ChartTitle() const {
    return FHeader->isVisibleTo(this) || !FIsAll ? FLaTitle->text() : FTitle;
}

void TFM_TrafficTrend::SetChartTitle(const QString& Title) {
    FLaTitle->setText(Title);
    FTitle = Title;
    ApplyLabelMode();
}

void TFM_TrafficTrend::GrowMaxima(double Up, double Down) {
    FMaxUp = std::max(FMaxUp, Up);
    FMaxDn = std::max(FMaxDn, Down);
    const double top = std::max(FMaxUp, FMaxDn);
    if (top > FMaxV) {
        FMaxV = top * 1.1;
    }
}

void TFM_TrafficTrend::AddPoint(const QString& Label, int K, double Up, double Down) {
    const double up = Up < 0 ? 0 : Up / 1024.0;
    const double down = Down < 0 ? 0 : Down / 1024.0;
    const bool labelled = K > 0 && FUp.size() % static_cast<std::size_t>(K) == 0;
    FUp.push_back(up);
    FDn.push_back(down);
    FLabels.push_back(labelled ? Label : QString());
    GrowMaxima(up, down);
    Redraw();
}

void TFM_TrafficTrend::SetPoint(int Index, double Up, double Down) {
    if (Index < 0 || Index >= PointCount()) {
        return;
    }
    const double up = Up < 0 ? 0 : Up / 1024.0;
    const double down = Down < 0 ? 0 : Down / 1024.0;
    FUp[static_cast<std::size_t>(Index)] = up;
    FDn[static_cast<std::size_t>(Index)] = down;
    GrowMaxima(up, down);
    Redraw();
}

void TFM_TrafficTrend::Clear() {
    FUp.clear();
    FDn.clear();
    FLabels.clear();
    FFirstX = 0;
    FMaxV = FMaxUp = FMaxDn = 0;
    if (FUpdating > 0) {
        return; // EndUpdate draws the empty chart and its span
    }
    Redraw();
    FLeft->setRange(-1, 1);
}

void TFM_TrafficTrend::DeleteFirstPoint() {
    if (FUp.empty()) {
        return;
    }
    FUp.pop_front();
    FDn.pop_front();
    FLabels.pop_front();
    FFirstX += 1;
    Redraw();
}

void TFM_TrafficTrend::BeginUpdate() {
    ++FUpdating;
}

void TFM_TrafficTrend::EndUpdate() {
    if (FUpdating > 0) {
        --FUpdating;
    }
    Redraw();
    SetAxes();
    FLaComment->setText(QStringLiteral(" Max Up Traffic : ") + Thousands(FMaxUp) + QStringLiteral(" kbps") +
                        QStringLiteral("      Max Down Traffic : ") + Thousands(FMaxDn) + QStringLiteral(" kbps"));
}

void TFM_TrafficTrend::SetAxes() {
    // An empty chart keeps the span a clear gives it.
    const double half = FMaxV > 0 ? FMaxV : 1;
    if (FLeft->max() != half || FLeft->min() != -half) {
        FLeft->setRange(-half, half);
    }
    ShowScale();
}

void TFM_TrafficTrend::ApplyLabelMode() {
    const bool labelled = height() > kLabelsShownAbove;
    const bool changed = labelled != FLabelled;
    FLabelled = labelled;
    QChart* chart = FView->chart();
    FLeft->setLabelsVisible(labelled);
    FLeft->setTitleVisible(labelled);
    FLeft->setTickCount(labelled ? kValueTicks : kSmallValueTicks);
    // A hidden axis is left out of the chart's layout: a small chart has its scale in its top line instead.
    FLeft->setVisible(labelled);
    FBottom->setLabelsVisible(labelled);
    chart->setTitle(FIsAll && labelled && !FHeader->isVisibleTo(this) ? FTitle : QString());
    if (changed) {
        // A small chart gives its whole area to the plot.
        const int top = FHeader->isVisibleTo(this) ? 6 : 2;
        chart->setMargins(labelled ? QMargins(2, top, 2, 2) : QMargins(0, 0, 0, 0));
        PlaceTimeLabels();
    }
    ShowScale();
}

void TFM_TrafficTrend::ShowScale() {
    FLaScale->setVisible(!FLabelled);
    if (FLabelled) {
        return;
    }
    const QString title = FIsAll ? FTitle : FLaTitle->text();
    const QString scale = QStringLiteral("\u00B1") + Thousands(FLeft->max()) + QStringLiteral(" kbit/s");
    const int room = std::max(0, FView->width() - 8);
    const QFontMetrics metrics(FLaScale->font());
    // The title first: the scale goes when both do not fit, and the title is shortened last.
    QString text = title.isEmpty() ? scale : title + QStringLiteral("  ") + scale;
    if (metrics.horizontalAdvance(text) > room) {
        text = metrics.elidedText(title.isEmpty() ? scale : title, Qt::ElideRight, room);
    }
    FLaScale->setText(text);
    FLaScale->adjustSize();
    FLaScale->move(4, 1);
    FLaScale->raise();
}

void TFM_TrafficTrend::PlaceTimeLabels() {
    QList<QPair<QString, double>> wanted;
    if (FLabelled) {
        std::vector<std::size_t> labelled;
        for (std::size_t i = 0; i < FLabels.size(); ++i) {
            if (!FLabels[i].isEmpty()) {
                labelled.push_back(i);
            }
        }
        const int room = std::max(2, FView->width() / kTimeLabelPitch);
        const std::size_t step =
            std::max<std::size_t>(1, (labelled.size() + room - 1) / static_cast<std::size_t>(room));
        for (std::size_t n = 0; n < labelled.size(); n += step) {
            QString text = FLabels[labelled[n]];
            if (text.endsWith(QLatin1Char(':'))) {
                text.chop(1);
            }
            // The axis takes each text once.
            const bool seen = std::any_of(wanted.cbegin(), wanted.cend(),
                                          [&](const QPair<QString, double>& W) { return W.first == text; });
            if (!seen) {
                wanted.append({text, FFirstX + static_cast<double>(labelled[n])});
            }
        }
    }
    if (wanted == FShownLabels) {
        return;
    }
    for (const QString& label : FBottom->categoriesLabels()) {
        FBottom->remove(label);
    }
    for (const auto& [text, x] : wanted) {
        FBottom->append(text, x);
    }
    FShownLabels = wanted;
}

// Hands the kept points to the series (one replace each) unless drawing is suspended.
void TFM_TrafficTrend::Redraw() {
    if (FUpdating > 0) {
        return;
    }
    QList<QPointF> up, down, zero;
    up.reserve(PointCount());
    down.reserve(PointCount());
    zero.reserve(PointCount());
    for (std::size_t i = 0; i < FUp.size(); ++i) {
        const double x = FFirstX + static_cast<double>(i);
        up.append(QPointF(x, FUp[i]));
        down.append(QPointF(x, -FDn[i]));
        zero.append(QPointF(x, 0));
    }
    FUpLine->replace(up);
    FDnLine->replace(down);
    FUpBase->replace(zero);
    FDnBase->replace(zero);
    FZero->replace(zero);
    PlaceTimeLabels();
    const double last = FUp.empty() ? 1 : FFirstX + static_cast<double>(FUp.size() - 1);
    const double first = FUp.empty() ? 0 : FFirstX;
    const double end = last > first ? last : first + 1;
    // Every range change lays the axis out again: only real changes are handed on.
    if (FBottom->min() != first || FBottom->max() != end) {
        FBottom->setStartValue(first);
        FBottom->setRange(first, end);
        FTop->setRange(first, end);
    }
}

void TFM_TrafficTrend::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    ApplyLabelMode();
    if (FLabelled && Event->size().width() != Event->oldSize().width()) {
        PlaceTimeLabels();
    }
}

void TFM_TrafficTrend::Unzoom() {
    if (!FZoomed) {
        return;
    }
    FZoomed = false;
    setGeometry(FOld);
    if (FPopZoom != nullptr) {
        FPopZoom->setText(QStringLiteral("Zoom"));
    }
    FHeader->setVisible(false);
    ApplyLabelMode();
}

void TFM_TrafficTrend::Pop_ZoomClick() {
    if (FZoomed) {
        Unzoom();
        Q_EMIT ChartZoomChanged(false, FID);
    } else {
        FOld = geometry();
        FZoomed = true;
        if (parentWidget() != nullptr) {
            setGeometry(parentWidget()->rect());
        }
        raise();
        if (FPopZoom != nullptr) {
            FPopZoom->setText(QStringLiteral("Actual Size"));
        }
        Q_EMIT ChartZoomChanged(true, FID);
    }
    FHeader->setVisible(FZoomed);
    ApplyLabelMode();
    SetAxes();
}

void TFM_TrafficTrend::PortInfo1Click() {
    if (OnPortInfo) {
        OnPortInfo(FID);
        return;
    }
    if (auto* host = dynamic_cast<IPortInfoHost*>(window())) {
        TPortInfoRecord record;
        record.Number = FID;
        host->ShowPortInfo(record);
    }
}

} // namespace kro::console
