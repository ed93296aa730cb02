/*
 * Fits a page into a host widget through its layout and turns second counts into times.
 */
#include "console/fwupgrade/U_FWUpgradePages.h"

#include <QVBoxLayout>
#include <QWidget>

namespace kro::console {

void PlaceInSheet(QWidget* Sheet, QWidget* Page) {
    if (Sheet == nullptr) {
        return;
    }
    if (Sheet->layout() == nullptr) {
        new QVBoxLayout(Sheet);
    }
    Sheet->layout()->setContentsMargins(0, 0, 0, 0);
    Sheet->layout()->addWidget(Page);
}

QTime TimeOfSeconds(int Seconds) {
    // A count of 86400 wraps round to 0:00.
    return Seconds < 0 ? QTime(0, 0) : QTime(0, 0).addSecs(Seconds);
}

} // namespace kro::console
