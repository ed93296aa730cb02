#pragma once
// What the commands of the main screen reach of the screen: its widget (the owner of the command windows and the
// parent of its controls, found by object name), the busy flag, the device tree and its popup, the pages, the
// new-device list, the configuration spool, the alert manager and the repaints and counters that follow a
// command. The main screen implements it; the commands know nothing else of the screen. Main thread only.

class QMenu;
class QTreeView;
class QWidget;

namespace kro::console {

class IAlertManager;
class TConfigSpooler;
class TDeviceTreeView;
class TMainPages;
class TManageObj;

class ICommandScreen {
public:
    virtual ~ICommandScreen() = default;

    virtual QWidget* Widget() = 0;
    // True while one of the screen's modal command windows is open.
    virtual bool Busy() const = 0;
    virtual void SetBusy(bool Busy) = 0;
    virtual TDeviceTreeView* Tree() const = 0;
    virtual QMenu* TreePopup() const = 0;
    virtual TMainPages* Pages() const = 0;
    virtual QTreeView* NewDeviceList() const = 0;
    virtual TConfigSpooler* ConfigSpooler() const = 0;
    // None before the set-up or without a server database.
    virtual IAlertManager* AlertManager() const = 0;
    // Message 3050 (node, 0).
    virtual void RepaintNode(const TManageObj* Object) = 0;
    virtual void SetTotalCount(int Count) = 0;
    virtual void UpdateSelectedLabel() = 0;
};

} // namespace kro::console
