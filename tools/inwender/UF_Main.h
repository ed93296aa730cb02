#pragma once
// The install assistant's window: two lines for the database and the management server, the progress bar and
// the failure button, over the headless install of U_Inwender.

#include "tools/inwender/U_Inwender.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TFM_Main;
}

namespace kro {

class TFM_Main : public QWidget {
    Q_OBJECT
public:
    // FormCreate: the options files get their first values here.
    TFM_Main(const QString& Folder, const QStringList& Arguments, const QLocale& Locale, QWidget* Parent = nullptr);
    ~TFM_Main() override;

    // The install; afterwards the window closes when both lines read OK, else shows BTN_Failed.
    bool RunInstall();
    // The window run of the assistant: shows the window, installs, and closes it when both lines read OK; else
    // prints the cause on standard error and shows it in a message box, which ends the run when it is closed (who
    // started the assistant from a file manager has no terminal). 0 when installed, else 1.
    int Run();
    TInwender& Installer() { return FInwender; }
    bool Done() const { return FDone; }

    Ui::TFM_Main* Form() const { return FUi.get(); }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void ShowLine(int Panel, const QString& Text, bool Bold);
    void ShowProgress(int Percent);

    std::unique_ptr<Ui::TFM_Main> FUi;
    TInwender FInwender;
    bool FPrepared = false; // the settings were written: the install may run
    bool FDone = false;
};

} // namespace kro
