#pragma once
// The notice the main window shows while the server link is down: a blinking red line, a button that makes the
// next refresh log the operator in again, and one that ends the console.

#include <QDialog>
#include <QTimer>

#include <memory>

namespace Ui {
class TFM_DisconnecrMsg;
}

namespace kro::console {

class TAppOptions;
class TManageSocket;

class TFM_DisconnecrMsg : public QDialog {
    Q_OBJECT
public:
    TFM_DisconnecrMsg(QWidget* Owner, TAppOptions& Options, TManageSocket* Link);
    ~TFM_DisconnecrMsg() override;

    std::unique_ptr<Ui::TFM_DisconnecrMsg> ui;
    QTimer Timer1;

    void Timer1Timer();
    void BTN_RetryClick();
    void BTN_AppTerminateClick();

protected:
    void showEvent(QShowEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    TAppOptions& FOptions;
    TManageSocket* FLink;
};

// Makes the notice over Owner, starts its blinking and shows it without blocking. The caller frees it when the
// link is back.
TFM_DisconnecrMsg* ShowDisconnectNotice(QWidget* Owner, TAppOptions& Options, TManageSocket* Link);

} // namespace kro::console
