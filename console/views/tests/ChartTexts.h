#pragma once
// What a traffic chart draws as text: the labels and titles of its chart scene, as painted (a text the chart had
// to cut ends in an ellipsis).

#include "console/views/UF_TrafficTrend.h"

#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QStringList>
#include <QTextDocument>

namespace kro::console::test {

inline QStringList DrawnTexts(const TFM_TrafficTrend& Chart) {
    QStringList texts;
    QGraphicsScene* scene = Chart.ChartView()->scene();
    for (QGraphicsItem* item : scene->items()) {
        if (!item->isVisible()) {
            continue;
        }
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) {
            texts << text->document()->toPlainText();
        } else if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
            texts << simple->text();
        }
    }
    texts.removeAll(QString());
    return texts;
}

// A drawn text that the chart cut short.
inline bool CutShort(const QString& Text) {
    return Text.contains(QChar(0x2026)) || Text.contains(QLatin1String("...")) || Text == QLatin1String(":");
}

} // namespace kro::console::test
