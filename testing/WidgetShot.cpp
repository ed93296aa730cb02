#include "testing/WidgetShot.h"

#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>
#include <QtDebug>

namespace kro::test {

QString WidgetShotFolder() {
    const QString configured = qEnvironmentVariable("KRO_WIDGET_SHOTS");
    return configured.isEmpty() ? QDir::temp().filePath(QStringLiteral("kro-widget-shots")) : configured;
}

QImage RenderWidget(QWidget& Widget) {
    return Widget.grab().toImage();
}

QString SaveWidgetShot(QWidget& Widget, const QString& Name) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString safe = Name;
    safe.replace(unsafe, QStringLiteral("_"));
    const QDir folder(WidgetShotFolder());
    if (safe.isEmpty() || !folder.mkpath(QStringLiteral("."))) {
        qWarning() << "SaveWidgetShot: cannot use" << folder.path() << "for" << Name;
        return {};
    }
    const QString path = folder.filePath(safe + QStringLiteral(".png"));
    if (!RenderWidget(Widget).save(path, "PNG")) {
        qWarning() << "SaveWidgetShot: cannot write" << path;
        return {};
    }
    return path;
}

} // namespace kro::test
