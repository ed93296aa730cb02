#pragma once
// The console's working screen: the selected-object line, the command bar, the device tree with its counters and
// reorder buttons, the list of new devices the switch agents reported, and the pages. It repaints the tree and the
// active page every 500 ms (the blink phase), ticks the shown front panel every second, throttles auto-repeated
// arrow keys, finds objects by name or address and logs out at its close. Main thread only.

#include "console/main/U_CommandScreen.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QTreeView;
class QSplitter;

namespace Ui {
class FM_MainScreen;
}

namespace kro::console {

class TeDM;
class TAppOptions;
class TConfigSpooler;
class TDeviceTreeView;
class TMainPages;
class TManageObj;
class TKeyThrottle;
class TMainCommands;
class IAlertManager;

class TFM_MainScreen : public QWidget, public ICommandScreen {
    Q_OBJECT
public:
    // FormCreate's work: the tree handed to the data module, the configuration spool made, the look, the set-up
    // (pages, device load, counters; only with an active server database) and the panel class table. Without a
    // logged-in operator nothing but the empty screen is made (Ready() false) and the main form does not open.
    TFM_MainScreen(TeDM& DataModule, QWidget* Parent = nullptr);
    ~TFM_MainScreen() override; // FormDestroy's order

    bool Ready() const { return FReady; }
    // The screen as the owner of the commands' windows.
    QWidget* Widget() override { return this; }

    // Counters (message 6026), written with thousands separators.
    void SetTotalCount(int Count) override;
    void SetDisconnectCount(int Count);
    void SetWarningCount(int Count);
    void UpdateSelectedLabel() override;
    // Message 3050 (node, 0).
    void RepaintNode(const TManageObj* Object) override;
    // The repaint tick (Timer1) and the panel tick (Timer2), callable by tests.
    void Timer1Timer();
    void Timer2Timer();
    void SetRepaintTimerEnabled(bool Enabled);
    // F5: the objects new in table Device added to the tree.
    void ReloadNewObjects();
    // Find Object with the given text (the dialog's answer); empty does nothing.
    void FindObject(const QString& Text);
    void BTN_FindDeviceClick();
    // FormClose's work: the logout (1003) when the link is up, after Wait(300).
    void CloseScreen();

    // True while one of the screen's modal command windows is open (the main form reads it).
    bool Busy() const override { return FBusy; }
    void SetBusy(bool Busy) override { FBusy = Busy; }

    TDeviceTreeView* Tree() const override { return Tree_Device; }
    TMainPages* Pages() const override { return FPages.get(); }
    TConfigSpooler* ConfigSpooler() const override { return FSpooler; }
    QWidget* DeviceTreePanel() const; // PN_DeviceTree
    QWidget* WorkingArea() const;     // PN_MAIN
    Ui::FM_MainScreen* Form() const { return ui.get(); }
    QMenu* TreePopup() const override { return PopupM_DeviceTree; }
    // The commands of the command bar, the drop-down menus and the tree's popup.
    TMainCommands* Commands() const { return FCommands; }
    // A menu item of the command bar's menus or of the tree's popup by object name; none when there is none.
    QAction* MenuItem(const char* Name) const;
    QTreeView* NewDeviceList() const override { return TL_NewDevice; }
    TKeyThrottle* KeyThrottle() const { return FKeyThrottle.get(); }
    // The console's alert manager, made by the set-up; none before or without a server database.
    IAlertManager* AlertManager() const override { return FAlertManager.get(); }

    // Ctrl + wheel: the top-level window's opacity (alpha 30 to 255) up or down 5 per notch.
    void ChangeOpacity(int Notches);
    int AlphaBlend() const { return FAlphaBlend; }

    // The pause before the logout (300 ms); a test gives its own.
    std::function<void(int Milliseconds)> Wait;
    // The text input of Find Object; by default the dialog library's (caption "  Find Object").
    std::function<QString()> AskFindText;
    // The information box of a failed search; by default the common widgets'.
    std::function<void(const QString& Caption, const QString& Text)> InfoBox;

protected:
    void showEvent(QShowEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QAction* LockMenuItem() const;
    void CreateCommandMenus();
    void CreateTreePopup();
    void CreateNewDeviceList();
    void ApplyLook();
    void SetUp();
    // The rights of the logged-in operator on the command bar and the tree's command menu items.
    void ApplyCommandRights();
    void LoadPanelSizes();
    void SavePanelSizes();
    void PaintWorkingArea(QWidget& Area);

    TeDM& FDM;
    TAppOptions& FOptions;
    std::unique_ptr<Ui::FM_MainScreen> ui;
    TDeviceTreeView* Tree_Device = nullptr;
    QTreeView* TL_NewDevice = nullptr;
    QMenu* PopupM_DeviceTree = nullptr;
    TMainCommands* FCommands = nullptr; // a child of the screen
    std::unique_ptr<TMainPages> FPages;
    TConfigSpooler* FSpooler = nullptr;
    std::unique_ptr<TKeyThrottle> FKeyThrottle;
    std::unique_ptr<IAlertManager> FAlertManager;
    QTimer Timer1;
    QTimer Timer2;
    bool FBusy = false;
    bool FReady = false;
    bool FShownOnce = false;
    bool FReloading = false;
    int FAlphaBlend = 255;
};

} // namespace kro::console
