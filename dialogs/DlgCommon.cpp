/*
 * Tells the two editions apart by the running program's file name and picks the password caption
 * to match, so renaming the executable changes the edition. The version text is read from that
 * same executable. Password boxes get their length cap and their focus colours here too.
 */
#include "dialogs/DlgCommon.h"

#include "common/CU_AppHome.h"
#include "common/CU_SysAPI.h"
#include "dialogs/KRO01.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>

namespace kro::dialogs {
namespace {

// Focus colours of the entry boxes, as TColor values (0x00BBGGRR: 65535 and 12052188).
class TFocusTint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        auto* edit = qobject_cast<QLineEdit*>(Watched);
        if (edit != nullptr && (Event->type() == QEvent::FocusIn || Event->type() == QEvent::FocusOut)) {
            const bool in = Event->type() == QEvent::FocusIn;
            edit->setStyleSheet(in ? QStringLiteral("background-color: #ffff00;")
                                   : QStringLiteral("background-color: #dce6b7;"));
        }
        // False lets the box still handle the focus event itself.
        return false;
    }
};

} // namespace

bool IsCustomerEdition() {
    return !AppHome::ExecutableName().toUpper().contains(QLatin1String("KRO"));
}

QString EditionPasswordCaption() {
    return IsCustomerEdition() ? QStringLiteral("  Change iBWKR User password.")
                               : QStringLiteral("  Change KRO User password.");
}

QString ProgramVersion(int Kind) {
    QString text;
    GetFileVersionText(QCoreApplication::applicationFilePath(), Kind, QString(), text);
    return text;
}

void SetupPasswordEdit(QLineEdit* Edit) {
    Edit->setMaxLength(KRO_PASSWORD_MAX_LENGTH);
    // The box is the filter's parent and deletes it, so nobody else has to.
    Edit->installEventFilter(new TFocusTint(Edit));
}

} // namespace kro::dialogs
