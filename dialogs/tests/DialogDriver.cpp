#include "dialogs/tests/DialogDriver.h"

#include "testing/WidgetShot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWidget>

namespace kro::test {
namespace {

QWidget* FormNamed(QWidget* Modal, const QString& Form) {
    return Modal != nullptr && Modal->objectName() == Form && Modal->isVisible() ? Modal : nullptr;
}

} // namespace

QString SharedTestHome() {
    static QTemporaryDir home;
    static const bool set = [] {
        qputenv("KRO_HOME", home.path().toLocal8Bit());
        return true;
    }();
    Q_UNUSED(set);
    return home.path();
}

DialogDriver::DialogDriver(std::vector<Step> Steps) : FSteps(std::move(Steps)) {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    FTimer.start();
}

DialogDriver::~DialogDriver() {
    FTimer.stop();
}

void DialogDriver::Tick() {
    if (Finished()) {
        FTimer.stop();
        return;
    }
    if (FSettle) {
        // One tick for the code behind a closed box or a clicked button to go on before the next step looks.
        FSettle = false;
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
        // Each form of the library as it first shows in this program, among the widget shots.
        static QSet<QString> shot;
        const QString name = modal->objectName();
        if (name.startsWith(QLatin1String("FM_")) && !shot.contains(name)) {
            shot.insert(name);
            SaveWidgetShot(*modal, QStringLiteral("Dialog_") + name.mid(3));
        }
    }
    if (modal != nullptr && FSteps[FNext](modal)) {
        ++FNext;
        FSettle = true;
    }
}

DialogDriver::Step DialogDriver::Type(const QString& Form, const QString& Edit, const QString& Text) {
    return [=](QWidget* Modal) {
        QWidget* form = FormNamed(Modal, Form);
        if (form == nullptr) {
            return false;
        }
        if (auto* e = form->findChild<QLineEdit*>(Edit)) {
            e->setText(Text);
        } else if (auto* p = form->findChild<QPlainTextEdit*>(Edit)) {
            p->setPlainText(Text);
        } else {
            qWarning("no box %s on %s", qPrintable(Edit), qPrintable(Form));
        }
        return true;
    };
}

DialogDriver::Step DialogDriver::Click(const QString& Form, const QString& Button) {
    return [=](QWidget* Modal) {
        QWidget* form = FormNamed(Modal, Form);
        if (form == nullptr) {
            return false;
        }
        auto* b = form->findChild<QAbstractButton*>(Button);
        if (b == nullptr) {
            qWarning("no button %s on %s", qPrintable(Button), qPrintable(Form));
            return true;
        }
        // Clicked after this tick, so the step counts as done before the click opens anything modal.
        QTimer::singleShot(0, b, [b] { b->click(); });
        return true;
    };
}

DialogDriver::Step DialogDriver::SetSpin(const QString& Form, const QString& Spin, int Value) {
    return [=](QWidget* Modal) {
        QWidget* form = FormNamed(Modal, Form);
        if (form == nullptr) {
            return false;
        }
        if (auto* s = form->findChild<QSpinBox*>(Spin)) {
            s->setValue(Value);
        }
        return true;
    };
}

DialogDriver::Step DialogDriver::Inspect(const QString& Form, std::function<void(QWidget*)> Check) {
    return [=](QWidget* Modal) {
        QWidget* form = FormNamed(Modal, Form);
        if (form == nullptr) {
            return false;
        }
        Check(form);
        return true;
    };
}

DialogDriver::Step DialogDriver::Escape(const QString& Form) {
    return [=](QWidget* Modal) {
        QWidget* form = FormNamed(Modal, Form);
        if (form == nullptr) {
            return false;
        }
        QTimer::singleShot(0, form, [form] {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QWidget* target = form->focusWidget() != nullptr ? form->focusWidget() : form;
            QApplication::sendEvent(target, &key);
        });
        return true;
    };
}

DialogDriver::Step DialogDriver::Answer(int ModalResult) {
    return [this, ModalResult](QWidget* Modal) {
        // The box may come from the library's own copy of the widget code: known by class name, not by type.
        auto* box = qobject_cast<QDialog*>(Modal);
        if (box == nullptr || !box->isVisible() || !box->inherits("kro::TGF_MsgDlg")) {
            return false;
        }
        const auto* text = box->findChild<QLabel*>(QStringLiteral("La_Msg"));
        FBoxes << box->windowTitle() + QLatin1Char('|') + (text != nullptr ? text->text() : QString());
        // Closed here, inside the tick: a deferred close could let the next step run while the box's own event loop
        // has not yet returned to the code that showed it.
        box->done(ModalResult);
        return true;
    };
}

} // namespace kro::test
