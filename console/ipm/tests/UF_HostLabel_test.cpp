// Host labels: which rows become which labels (skipped labels, unticked rows, a user with a comma, long texts)
// and the text of the printed PDF, read back with pdftotext.

#include "console/ipm/UF_HostLabel.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace kro::console {
namespace {

QStringList Slots(const std::vector<THostLabel>& Labels) {
    QStringList out;
    for (const THostLabel& l : Labels) {
        out << QStringLiteral("%1:%2,%3,%4").arg(l.Slot).arg(l.IP, l.Mac, l.User);
    }
    return out;
}

class UF_HostLabelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void LabelSlots() {
        TFM_HostLabel dialog(nullptr);
        dialog.LoadLabels({QStringLiteral("Head Office"), QStringLiteral("10.0.0.5,00-1A-2B-3C-4D-5E,Kim"),
                           QStringLiteral("10.0.0.6,00-50-56-00-00-B0,"),
                           QStringLiteral("10.0.0.7,00-50-56-00-00-C0,Kim, Lee"),
                           QStringLiteral("10.0.0.8,00-50-56-00-00-D0,\"Park, Lee\""),
                           QStringLiteral("10.0.0.9,00-50-56-00-00-E0,ABCDEFGHIJKLMNOPQRSTUVWXY"),
                           QStringLiteral("a line without fields")});
        QCOMPARE(dialog.SiteName(), QStringLiteral("Head Office"));
        QCOMPARE(dialog.La_Count->text(), QStringLiteral("Count : 4  "));
        QCOMPARE(Slots(dialog.Labels(0)),
                 QStringList({"0:10.0.0.5,00-1A-2B-3C-4D-5E,Kim", "1:10.0.0.6,00-50-56-00-00-B0,",
                              "2:10.0.0.8,00-50-56-00-00-D0,Park, Lee",
                              "3:10.0.0.9,00-50-56-00-00-E0,ABCDEFGHIJKLMNOPQRST"}));
        // Two labels skipped, one row unticked: the three others on labels 3 to 5.
        dialog.Model()->item(1, TFM_HostLabel::colSelect)->setCheckState(Qt::Unchecked);
        QCOMPARE(Slots(dialog.Labels(2)),
                 QStringList({"2:10.0.0.5,00-1A-2B-3C-4D-5E,Kim", "3:10.0.0.8,00-50-56-00-00-D0,Park, Lee",
                              "4:10.0.0.9,00-50-56-00-00-E0,ABCDEFGHIJKLMNOPQRST"}));
        for (int r = 0; r < dialog.Model()->rowCount(); ++r) {
            dialog.Model()->item(r, TFM_HostLabel::colSelect)->setCheckState(Qt::Unchecked);
        }
        QVERIFY(dialog.Labels(0).empty());
        kro::test::SaveWidgetShot(dialog, QStringLiteral("FM_HostLabel"));
    }

    // The preview pages the labels as the print does: twenty labels after two skipped ones fill one sheet of 21
    // and one label of a second.
    void PreviewPagesTheLabels() {
        TFM_HostLabel dialog(nullptr);
        QStringList list{QStringLiteral("Head Office")};
        for (int i = 1; i <= 20; ++i) {
            list << QStringLiteral("10.0.0.%1,00-50-56-00-00-%2,user%1").arg(i).arg(i, 2, 16, QLatin1Char('0'));
        }
        dialog.LoadLabels(list);
        dialog.SE_Skip->setValue(2);
        int pages = -1;
        QString shot;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &dialog, [&] {
            auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            auto* view = preview != nullptr ? preview->findChild<QPrintPreviewWidget*>() : nullptr;
            if (view == nullptr || !preview->isVisible() || view->pageCount() == 0) {
                return;
            }
            poll.stop();
            pages = view->pageCount();
            preview->resize(900, 700);
            shot = kro::test::SaveWidgetShot(*preview, QStringLiteral("FM_HostLabel_Preview"));
            preview->reject();
        });
        poll.start(50);
        // A preview that never shows must not hold the test: it is closed after a generous bound.
        QTimer::singleShot(120000, &dialog, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        dialog.BTN_PreviewClick();
        QCOMPARE(pages, 2);
        QVERIFY(!shot.isEmpty());
    }

    // The PDF holds the labels' texts in label order, each with the site name.
    void PdfText() {
        TFM_HostLabel dialog(nullptr);
        dialog.LoadLabels({QStringLiteral("Head Office"), QStringLiteral("10.0.0.5,00-1A-2B-3C-4D-5E,Kim"),
                           QStringLiteral("10.0.0.6,00-50-56-00-00-B0,")});
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("labels.pdf"));
        QVERIFY(dialog.WritePdf(pdf, 1));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        // Ligatures of the font ("ffi") read back as their letters.
        const QString out =
            QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC).simplified();
        const QStringList expected{"IP Addr 10.0.0.5", "MAC Addr 00-1A-2B-3C-4D-5E", "USER Kim", "Head Office",
                                   "IP Addr 10.0.0.6", "MAC Addr 00-50-56-00-00-B0", "USER",     "Head Office"};
        int at = 0;
        for (const QString& e : expected) {
            const int found = out.indexOf(e, at);
            QVERIFY2(found >= 0,
                     qPrintable(e + QStringLiteral(" after ") + QString::number(at) + QStringLiteral(" in: ") + out));
            at = found + static_cast<int>(e.size());
        }
    }
};

KRO_WIDGET_TEST(UF_HostLabelTest)

} // namespace
} // namespace kro::console

#include "UF_HostLabel_test.moc"
