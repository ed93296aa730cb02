#pragma once
// The window messages between the console's forms and its core objects: one typed signal per message, posted
// (queued to the bus's thread) so that a sender never runs a receiver inside its own work. The message numbers
// stay as the forms and the log know them.

#include <QObject>

#include <utility>

namespace kro::console {

enum class ConsoleMessage : int {
    IPTSettingsArrived = 1611, // to the form that asked (a completion, not a signal)
    PortPopup = 2024,
    PortBlink = 3024,
    TreeNodeRepaint = 3050, // also the state-block tick (0, 1)
    AlertLogLoad = 3051,
    SummaryPage = 3052,
    ChartZoom = 3054,
    MapSelectDevice = 3084,
    SelectedDeviceState = 3325,
    LinkState = 4025,
    PoEAdminValues = 5024,
    RefreshTick = 5025,
    ProgressWindow = 5027,
    ShowPhoneNo = 5034,
    LiveStateAccepted = 6025,
    DeviceCounters = 6026,
    SNMPWork = 6030,
    PortAdminStatusRead = 6034,
    RefreshPage = 6125,
    NewerLogin = 7034,
    ServerBusy = 7044,
    PortTablesArrived = 9148, // to the form that queued 1124 to 1127 (a completion)
    RadioStateArrived = 9874, // 9874 to 9876, to the form that queued 1850 to 1852 (a completion)
};

// Kinds of RefreshPage.
enum class RefreshPageKind : int { Devices = 1, Detections = 2, Alerts = 3, ConfigList = 4 };

class TConsoleBus : public QObject {
    Q_OBJECT
public:
    explicit TConsoleBus(QObject* Parent = nullptr) : QObject(Parent) {}

    // Messages meant for the main form are only posted while it exists.
    void SetMainFormOpen(bool Open) { FMainFormOpen = Open; }
    bool MainFormOpen() const { return FMainFormOpen; }

    // Emits Signal with Values once control is back in the bus's event loop, as a posted window message arrives.
    template <typename... Args, typename... Values> void Post(void (TConsoleBus::*Signal)(Args...), Values&&... V) {
        QMetaObject::invokeMethod(
            this, [this, Signal, ... v = std::decay_t<Values>(std::forward<Values>(V))]() { (this->*Signal)(v...); },
            Qt::QueuedConnection);
    }

Q_SIGNALS:
    void PortPopupOpening(QObject* Port);                     // 2024, sent
    void PortBlinkFlip();                                     // 3024
    void TreeNodeRepaint(int DeviceID);                       // 3050 (node, 0)
    void StateBlockRead();                                    // 3050 (0, 1)
    void AlertLogLoad(bool Loaded);                           // 3051
    void SummaryPage(int Tag, int PageIndex);                 // 3052
    void ChartZoomChanged(bool Zoomed, int Chart);            // 3054, sent
    void MapSelectDevice(int DeviceID);                       // 3084
    void SelectedDeviceStateChanged(int DeviceID, int State); // 3325
    void LinkStateChanged(bool Up);                           // 4025
    void PoEAdminValues();                                    // 5024
    void RefreshTick();                                       // 5025
    void ProgressWindow(bool Open);                           // 5027, sent
    void ShowPhoneNoChanged(bool Show);                       // 5034
    void LiveStateAccepted();                                 // 6025
    void DeviceCounter(int Counter, int Count);               // 6026: 1 total, 2 disconnected, 3 warning, 4 inactive
    void SNMPWork(int Source, bool After);                    // 6030
    void PortAdminStatusRead(int DeviceID);                   // 6034
    void RefreshPage(int Kind, int Flag);                     // 6125 (RefreshPageKind)
    void NewerLogin(quint32 Address);                         // 7034: address as in the reply, first octet lowest
    void ServerBusy();                                        // 7044

private:
    bool FMainFormOpen = false;
};

} // namespace kro::console
