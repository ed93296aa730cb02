#pragma once
// The uninstall assistant's window: the current step in La_Msg and the edition's text drawn above it.

#include "tools/unwender/U_Unwender.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TFM_Uninstall;
}

namespace kro {

class TFM_Uninstall : public QWidget {
    Q_OBJECT
public:
    explicit TFM_Uninstall(const QString& Folder, QWidget* Parent = nullptr);
    ~TFM_Uninstall() override;

    // Every service in turn; sets the done flag at its end.
    std::vector<TUninstallResult> UninstallAll();
    TUnwender& Uninstaller() { return FUnwender; }
    bool Done() const { return FDone; }
    QString DrawnText() const { return FDrawnText; }
    Ui::TFM_Uninstall* Form() const { return FUi.get(); }

protected:
    void showEvent(QShowEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    std::unique_ptr<Ui::TFM_Uninstall> FUi;
    TUnwender FUnwender;
    QString FPaintText; // the text the next paint draws
    QString FDrawnText; // the text the last paint drew
    bool FDone = false;
};

} // namespace kro
