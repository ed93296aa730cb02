#include "testing/WidgetShot.h"

#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>
#include <QtDebug>

// Under the Thread sanitizer a shot renders nothing: Qt Gui converts and saves a picture in slices on Qt's own
// thread pool, whose hand-over between pooled threads the sanitizer cannot see, so every shot would report races
// inside Qt alone. The sanitizer looks at our threads; the other builds keep the shots to look at.
#if defined(__SANITIZE_THREAD__)
#define KRO_WIDGET_SHOTS_RENDER 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRO_WIDGET_SHOTS_RENDER 0
#endif
#endif
#ifndef KRO_WIDGET_SHOTS_RENDER
#define KRO_WIDGET_SHOTS_RENDER 1
#endif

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
    if (!KRO_WIDGET_SHOTS_RENDER) {
        return path;
    }
    if (!RenderWidget(Widget).save(path, "PNG")) {
        qWarning() << "SaveWidgetShot: cannot write" << path;
        return {};
    }
    return path;
}

} // namespace kro::test
