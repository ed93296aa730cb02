#include "console/services/FM_DisconnecrMsg.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageSocket.h"
#include "ui_FM_DisconnecrMsg.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>

namespace kro::console {

TFM_DisconnecrMsg::TFM_DisconnecrMsg(QWidget* Owner, TAppOptions& Options, TManageSocket* Link)
    : QDialog(Owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TFM_DisconnecrMsg>()), FOptions(Options), FLink(Link), FOwner(Owner) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("FM_DisconnecrMsg"));
    setModal(false);
    // The blinking line keeps its room while hidden, so that nothing below it moves.
    QSizePolicy policy = ui->La_Msg->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    ui->La_Msg->setSizePolicy(policy);
    // Room for the longest account of the wait, so that the notice keeps its size while the text changes.
    ui->La_Wait->setMinimumHeight(ui->La_Wait->fontMetrics().lineSpacing() * 4);
    if (FLink != nullptr) {
        connect(FLink, &TManageSocket::ReconnectChanged, this, &TFM_DisconnecrMsg::ShowWaitText);
    }
    ShowWaitText();
    setFixedSize(sizeHint().expandedTo(size()));
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &TFM_DisconnecrMsg::Timer1Timer);
    connect(ui->BTN_Retry, &QPushButton::clicked, this, &TFM_DisconnecrMsg::BTN_RetryClick);
    connect(ui->BTN_AppTerminate, &QPushButton::clicked, this, &TFM_DisconnecrMsg::BTN_AppTerminateClick);
}

void TFM_DisconnecrMsg::ShowWaitText() {
    QString text = FLink != nullptr ? FLink->ReconnectStatus() : QString();
    if (text.isEmpty()) {
        const QString server = FLink != nullptr ? FLink->ServerText() : QStringLiteral("KRO Server");
        text = QStringLiteral("The link to %1 is down: Retry logs in again.").arg(server);
    } else if (FLink != nullptr && !FLink->GetReconnect()) {
        text += QStringLiteral(" Retry tries again.");
    }
    ui->La_Wait->setText(text);
}

TFM_DisconnecrMsg::~TFM_DisconnecrMsg() {
    if (FHolder) {
        FHolder->removeEventFilter(this);
    }
}

void TFM_DisconnecrMsg::FollowModalWindow() {
    QWidget* modal = QApplication::activeModalWidget();
    // A modal window blocks every window that is not its own: the notice answers only as one of its children.
    QWidget* holder = modal != nullptr && modal != this && !isAncestorOf(modal) ? modal : FOwner.data();
    if (holder != nullptr && holder != parentWidget()) {
        PlaceOver(holder);
    }
}

void TFM_DisconnecrMsg::PlaceOver(QWidget* Holder) {
    if (FHolder) {
        FHolder->removeEventFilter(this);
    }
    FHolder = Holder != FOwner.data() ? Holder : nullptr;
    if (FHolder) {
        // Before the holder goes, the notice goes back to its owner.
        FHolder->installEventFilter(this);
    }
    const bool shown = isVisible();
    setParent(Holder, windowFlags());
    if (shown) {
        show();
    }
}

bool TFM_DisconnecrMsg::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FHolder.data() && Event->type() == QEvent::Hide) {
        PlaceOver(FOwner.data());
        // Another modal window may be left below the one that closed.
        QTimer::singleShot(0, this, &TFM_DisconnecrMsg::FollowModalWindow);
    }
    return QDialog::eventFilter(Watched, Event);
}

void TFM_DisconnecrMsg::showEvent(QShowEvent* Event) {
    ui->La_Msg->setText(QStringLiteral("Disconnected : KRO Server ..."));
    if (QWidget* owner = parentWidget()) {
        move(owner->frameGeometry().center() - rect().center());
        owner->raise();
    }
    QDialog::showEvent(Event);
    raise();
}

void TFM_DisconnecrMsg::mousePressEvent(QMouseEvent* Event) {
    raise();
    QDialog::mousePressEvent(Event);
}

// The line blinks until the console closes.
void TFM_DisconnecrMsg::Timer1Timer() {
    if (FOptions.IsClosing() || FOptions.IsTerminating()) {
        return;
    }
    FollowModalWindow();
    ui->La_Msg->setVisible(!ui->La_Msg->isVisible());
    ui->La_Msg->repaint();
    // The seconds of the wait count down.
    ShowWaitText();
}

void TFM_DisconnecrMsg::BTN_RetryClick() {
    if (FLink != nullptr) {
        FLink->SetReconnect(true);
    }
}

void TFM_DisconnecrMsg::BTN_AppTerminateClick() {
    Timer1.stop();
    FOptions.RequestTerminate(true);
}

TFM_DisconnecrMsg* ShowDisconnectNotice(QWidget* Owner, TAppOptions& Options, TManageSocket* Link) {
    auto* form = new TFM_DisconnecrMsg(Owner, Options, Link);
    form->Timer1.start();
    form->FollowModalWindow();
    form->show();
    return form;
}

} // namespace kro::console
