#include "tools/inwender/UF_Main.h"

#include "ui_UF_Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace kro {

TFM_Main::TFM_Main(const QString& Folder, const QStringList& Arguments, const QLocale& Locale, QWidget* Parent)
    : QWidget(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FUi(std::make_unique<Ui::TFM_Main>()), FInwender(Folder, Arguments, Locale) {
    FUi->setupUi(this);
    setFixedSize(353, 152);
    setWindowTitle(FInwender.Caption());
    FUi->PN_1->setText(FInwender.PanelText(PanelDatabase));
    FUi->PN_2->setText(FInwender.PanelText(PanelServer));
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // A failure is logged by the assistant and ends the run at its start, with the assistant's reason.
    FPrepared = FInwender.PrepareIni(nullptr);
    TInwenderEvents events;
    events.Line = [this](int Panel, const QString& Text, bool Bold) { ShowLine(Panel, Text, Bold); };
    events.Progress = [this](int Percent) { ShowProgress(Percent); };
    FInwender.SetEvents(events);
}

TFM_Main::~TFM_Main() = default;

void TFM_Main::ShowLine(int Panel, const QString& Text, bool Bold) {
    QLabel* panel = Panel == PanelDatabase ? FUi->PN_1 : FUi->PN_2;
    QFont font = panel->font();
    font.setBold(Bold);
    panel->setFont(font);
    panel->setText(Text);
    repaint();
}

void TFM_Main::ShowProgress(int Percent) {
    FUi->sGauge1->setValue(Percent);
    FUi->sGauge1->repaint();
}

bool TFM_Main::RunInstall() {
    const bool ok = FPrepared && FInwender.RunInstall();
    if (!ok) {
        FUi->sGauge1->hide();
        // The cause stays on the failed button for whoever points at it; Run prints it and shows it in a box.
        FUi->BTN_Failed->setToolTip(FInwender.FailReason());
        FUi->BTN_Failed->show();
        repaint();
    }
    FDone = true;
    return ok;
}

int TFM_Main::Run() {
    show();
    QApplication::processEvents();
    // The window's first lines stand a moment before the install holds the thread.
    QThread::msleep(1000);
    if (RunInstall()) {
        close();
        return 0;
    }
    QString reason = FInwender.FailReason();
    std::fprintf(stderr, "Inwender: %s\n", reason.toLocal8Bit().constData());
    // The box shows the cause as a sentence of its own.
    if (!reason.isEmpty()) {
        reason[0] = reason[0].toUpper();
        if (!reason.endsWith(QLatin1Char('.'))) {
            reason += QLatin1Char('.');
        }
    }
    QMessageBox::critical(this, windowTitle(), reason);
    return 1;
}

void TFM_Main::closeEvent(QCloseEvent* Event) {
    FDone = true;
    QWidget::closeEvent(Event);
}

} // namespace kro
