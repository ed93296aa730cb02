// Screenshots of the data module's port picture sets on the port controls: every set, both styles, every state,
// and the uplink, PoE, attack and admin-down looks.

#include "common/ui/LumaSwitchPort.h"
#include "console/data/UD_DMImages.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

using namespace kro::ports;

// The object is built on the first call rather than during static initialisation, and the same one
// serves every later call.
const TDMImages& Images() {
    static const TDMImages images;
    return images;
}

class PortPictureSetShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everySetInEveryState() {
        for (const TPortPictureSet& set : Images().PictureSets()) {
            TPortImages* images = Images().PortImages(set.Name);
            QVERIFY(images != nullptr);
            const bool outline = images->PortPainter().Enable();
            const QSize cell = outline ? QSize(35, 30) : QSize(images->Width(), images->Height());
            const bool sfp = set.Name.startsWith(QLatin1String("SFP_Images"));
            constexpr int kColumns = 13; // nine states, uplink, PoE, attack, admin down
            QWidget form;
            form.setAutoFillBackground(true);
            QPalette palette = form.palette();
            palette.setColor(QPalette::Window, QColor(64, 64, 64));
            form.setPalette(palette);
            // Each cell brings 4 pixels of gap: with 35 by 30 cells the form is 13 * 39 + 4 = 511
            // wide and 2 * 34 + 4 = 72 high. The last column runs from 472 to 507, which leaves
            // the same gap on the right.
            form.resize(kColumns * (cell.width() + 4) + 4, 2 * (cell.height() + 4) + 4);
            int painted = 0;
            for (int row = 0; row < 2; ++row) {
                for (int column = 0; column < kColumns; ++column) {
                    // The form is the ports' parent, so they are deleted with it before the next
                    // set starts.
                    TCustomPort* port = sfp ? static_cast<TCustomPort*>(new TSFP_Port(&form))
                                            : static_cast<TCustomPort*>(new TSwitchPort(&form));
                    port->resize(cell);
                    port->move(4 + column * (cell.width() + 4), 4 + row * (cell.height() + 4));
                    port->SetImages(images);
                    port->SetPortStyle(row == 0 ? ps_Up : ps_Down);
                    // Columns 0 to 8 are cast straight to TPortState. Columns 9 to 12 all hold
                    // pst_1G, so they differ only by the extra look set below.
                    port->SetPortState(column < 9 ? static_cast<TPortState>(column) : pst_1G);
                    port->SetIsUplink(column == 9);
                    // A port that is not a TSwitchPort skips the PoE calls and keeps the plain 1G
                    // look in column 10.
                    if (auto* jack = qobject_cast<TSwitchPort*>(port); jack != nullptr && column == 10) {
                        jack->SetPOEPowerEnable(pls_ON);
                        jack->SetLedOptions(lo_Link | lo_POE);
                    }
                    port->SetMdsDetecting(column == 11);
                    port->SetAdminState(column == 12 ? uds_Down : uds_Up);
                    ++painted;
                }
            }
            form.show();
            // The set's name is part of the shot's name, which keeps the shots of different sets
            // apart.
            QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("ports_") + set.Name).isEmpty());
            QCOMPARE(painted, 2 * kColumns);
        }
    }
};

} // namespace
} // namespace kro::console

using kro::console::PortPictureSetShots;
KRO_WIDGET_TEST(PortPictureSetShots)
#include "PortPictureSets_shots.moc"
