#pragma once
// One traffic trend chart: an upload area above and a mirrored download area below a zero line, in kbit/s, with
// text labels along the bottom. The all-port view places 57 small ones, the port traffic window two large ones.
// Points are kept here and handed to the chart series at once, so a whole hour is drawn once. A chart of 200 pixels
// or less has no room for axis labels: it drops them and says its title and scale in one line at its top; a larger
// one shows as many time labels as fit its width.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>

class QAction;
class QAreaSeries;
class QCategoryAxis;
class QChartView;
class QLabel;
class QLineSeries;
class QMenu;
class QValueAxis;

namespace kro::console {

enum class TGraphType { gt_None, gt_1Min, gt_5MinAvg, gt_1HourAvg, gt_1DayAvg };
QString GraphTypeTitle(TGraphType Type);

class TFM_TrafficTrend : public QWidget {
    Q_OBJECT
public:
    // Made in Parent; Owner gets the zoom notices (ChartZoomChanged).
    static TFM_TrafficTrend* CreateTrend(QObject* Owner, QWidget* Parent, int ID, bool IsAll, TGraphType Type,
                                         const QString& Title, bool Popup, bool Header);

    void AddPoint(const QString& Label, int K, double Up, double Down);
    void SetPoint(int Index, double Up, double Down);
    void Clear();
    void BeginUpdate();
    void EndUpdate();
    void DeleteFirstPoint();

    int ID() const { return FID; }
    bool IsALL() const { return FIsAll; }
    TGraphType GraphType() const { return FGraphType; }
    void SetGraphType(TGraphType Type);
    QString ChartTitle() const;
    void SetChartTitle(const QString& Title);
    double MaxV() const { return FMaxV; }
    double MaxUp() const { return FMaxUp; }
    double MaxDn() const { return FMaxDn; }
    bool Zoomed() const { return FZoomed; }
    QRect KeptRect() const { return FOld; }
    void SetKeptRect(const QRect& Rect) { FOld = Rect; }
    // Restores a zoomed chart without a notice (the all-port view's reset).
    void Unzoom();

    // "Port Info..." asks this (the all-port view fills it); without one the chart's window is asked for the port.
    std::function<void(int ID)> OnPortInfo;

    // The parts, for the views and for tests.
    int PointCount() const { return static_cast<int>(FUp.size()); }
    double UpAt(int Index) const { return FUp.at(static_cast<std::size_t>(Index)); }
    double DownAt(int Index) const { return FDn.at(static_cast<std::size_t>(Index)); }
    QString LabelAt(int Index) const { return FLabels.at(static_cast<std::size_t>(Index)); }
    QChartView* ChartView() const { return FView; }
    QLineSeries* UpLine() const { return FUpLine; }
    QLineSeries* DownLine() const { return FDnLine; }
    QLineSeries* ZeroSeries() const { return FZero; }
    QAreaSeries* UpSeries() const { return FUpArea; }
    QAreaSeries* DnSeries() const { return FDnArea; }
    QValueAxis* LeftAxis() const { return FLeft; }
    QCategoryAxis* BottomAxis() const { return FBottom; }
    QLabel* TitleLabel() const { return FLaTitle; }
    QLabel* CommentLabel() const { return FLaComment; }
    // The small chart's line of title and scale; hidden on a large chart.
    QLabel* ScaleLabel() const { return FLaScale; }
    // Whether the chart is drawn with its axis labels (higher than 200 pixels).
    bool Labelled() const { return FLabelled; }
    QWidget* Header() const { return FHeader; }
    QMenu* PopupMenu() const { return FPopup; }
    QAction* ZoomAction() const { return FPopZoom; }
    QAction* PortInfoAction() const { return FPortInfo; }

public Q_SLOTS:
    void Pop_ZoomClick();
    void PortInfo1Click();

Q_SIGNALS:
    void ChartZoomChanged(bool Zoomed, int Chart);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    TFM_TrafficTrend(QWidget* Parent);
    void Redraw();
    void SetAxes();
    void GrowMaxima(double Up, double Down);
    // The bottom axis' categories: the labelled points, thinned to what the width holds.
    void PlaceTimeLabels();
    // Axis labels, titles and the scale line for the chart's size.
    void ApplyLabelMode();
    void ShowScale();

    int FID = 0;
    bool FIsAll = false;
    bool FZoomed = false;
    TGraphType FGraphType = TGraphType::gt_None;
    double FMaxV = 0, FMaxUp = 0, FMaxDn = 0;
    QRect FOld;
    QString FTitle;
    bool FLabelled = true;
    QList<QPair<QString, double>> FShownLabels;
    int FUpdating = 0;
    double FFirstX = 0;
    std::deque<double> FUp, FDn;
    std::deque<QString> FLabels;

    QWidget* FHeader = nullptr;
    QLabel* FLaTitle = nullptr;
    QLabel* FLaComment = nullptr;
    QLabel* FLaScale = nullptr;
    QChartView* FView = nullptr;
    QLineSeries* FUpLine = nullptr;
    QLineSeries* FUpBase = nullptr;
    QLineSeries* FDnLine = nullptr;
    QLineSeries* FDnBase = nullptr;
    QLineSeries* FZero = nullptr;
    QAreaSeries* FUpArea = nullptr;
    QAreaSeries* FDnArea = nullptr;
    QValueAxis* FLeft = nullptr;
    QValueAxis* FTop = nullptr;
    QCategoryAxis* FBottom = nullptr;
    QMenu* FPopup = nullptr;
    QAction* FPopZoom = nullptr;
    QAction* FPortInfo = nullptr;
};

} // namespace kro::console
