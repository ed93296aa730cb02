// The progress of a list's load: over more rows than the options' limit its window shows at a pause, a second read
// of the same load keeps that window with its own caption and count, and a read too short for one closes it.

#include "console/ipm/U_ListLoadProgress.h"

#include "console/services/FM_Prograss.h"

#include "testing/WidgetTest.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace kro::console {
namespace {

// Pauses the load until its progress window is there, or a few seconds have passed.
TFM_Prograss* PauseUntilShown(TListLoadProgress& Progress, QWidget& Owner) {
    const QDeadlineTimer deadline(5000);
    TFM_Prograss* form = nullptr;
    while (form == nullptr && !deadline.hasExpired()) {
        Progress.Pause();
        form = Owner.findChild<TFM_Prograss*>();
    }
    return form;
}

QString Caption(const TFM_Prograss& Form) {
    const auto* label = Form.findChild<QLabel*>(QStringLiteral("La_Caption"));
    return label != nullptr ? label->text() : QString();
}

class U_ListLoadProgressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void OneWindowOverTheReadsOfALoad() {
        QWidget owner;
        owner.show();
        {
            TListLoadProgress progress(QStringLiteral("users"), &owner, 5000);
            const QPointer<TFM_Prograss> form = PauseUntilShown(progress, owner);
            QVERIFY(form != nullptr);
            QCOMPARE(Caption(*form), QStringLiteral("users"));
            QCOMPARE(form->MaxValue(), 5000);
            for (int i = 0; i < 10; ++i) {
                QVERIFY(progress.Step());
            }
            progress.Restart(QStringLiteral("hosts"), 4000);
            QCOMPARE(progress.Done(), 0);
            QCOMPARE(owner.findChild<TFM_Prograss*>(), form.data());
            QCOMPARE(Caption(*form), QStringLiteral("hosts"));
            QCOMPARE(form->MaxValue(), 4000);
            // A read of a few rows shows none.
            progress.Restart(QStringLiteral("few"), 3);
            QVERIFY(form.isNull());
            QVERIFY(progress.Step());
        }
    }
};

KRO_WIDGET_TEST(U_ListLoadProgressTest)

} // namespace
} // namespace kro::console

#include "U_ListLoadProgress_test.moc"
