#pragma once
// The notice the main window shows while the server link is down: a blinking red line, below it what the console
// does to get the link back (what it waits for and how long still, or why it stopped), a button that makes it log
// the operator in again, and one that ends the console. It stays over the window the operator works
// in: a modal window open over the main window holds it, so that its buttons answer and that window stays in front.

#include <QDialog>
#include <QPointer>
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
    // Moves the notice over the modal window open now, or back over its owner when there is none.
    void FollowModalWindow();
    // The line below the blinking one: the link's account of its wait to log in again.
    void ShowWaitText();

protected:
    void showEvent(QShowEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void PlaceOver(QWidget* Holder);

    TAppOptions& FOptions;
    TManageSocket* FLink;
    QPointer<QWidget> FOwner;
    // The modal window the notice is over, when it is not the owner.
    QPointer<QWidget> FHolder;
};

// Makes the notice over Owner, starts its blinking and shows it without blocking. The caller frees it when the
// link is back.
TFM_DisconnecrMsg* ShowDisconnectNotice(QWidget* Owner, TAppOptions& Options, TManageSocket* Link);

} // namespace kro::console
