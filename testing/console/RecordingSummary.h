/*
 * Stands in for the SNMP summary by turning calls on it into text lines. The overrides that act on
 * the summary build a line and pass it through Record, which adds the "Summary." prefix, while the
 * plain getters hand out state and leave no line. InstallRecordingSummary replaces the registry's
 * factory, so it has to run before the screen asks for its summary.
 */
#pragma once
// An SNMP summary for the main screen's tests that records what the screen asks of it ("Summary.SetDevice(1003)")
// in the stand-ins' call list, so the tests see the order of the screen's calls without the views library.

#include "console/core/U_KRO_OBJ.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/RecordingStandIns.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kro::test {

class TRecordingSummary final : public console::ISNMPSummary {
public:
    // FWidget is declared before FBackbone and so is built first. FBackbone takes it as parent, so
    // swapping the two fields would pass an unset pointer.
    explicit TRecordingSummary(QWidget* Panel) : FWidget(new QWidget(Panel)), FBackbone(new QWidget(FWidget)) {
        FWidget->setObjectName(QStringLiteral("SNMP Summary"));
        FBackbone->setObjectName(QStringLiteral("Chassis"));
    }
    ~TRecordingSummary() override {
        Record(QStringLiteral("Destroy"));
        // If the panel went first, it has already deleted the widget and the QPointer is null,
        // which makes this delete a no-op. FBackbone goes with its parent.
        delete FWidget.data();
    }
    TRecordingSummary(const TRecordingSummary&) = delete;
    TRecordingSummary& operator=(const TRecordingSummary&) = delete;

    QWidget* Widget() override { return FWidget.data(); }
    void SetDevice(console::TKRODevice* Device) override {
        FDevice = Device;
        Record(QStringLiteral("SetDevice(%1)").arg(Text(Device)));
    }
    console::TKRODevice* Device() const override { return FDevice; }
    void RefreshActivePage() override { Record(QStringLiteral("RefreshActivePage")); }
    void RefreshSummaryPage() override { Record(QStringLiteral("RefreshSummaryPage")); }
    void ShowFirstTab() override { Record(QStringLiteral("ShowFirstTab")); }
    void SetFrontPanelTabCaption(const QString& Caption) override {
        Record(QStringLiteral("SetFrontPanelTabCaption(%1)").arg(Caption));
    }
    QWidget* BackbonePanel() override { return FBackbone.data(); }
    void SetTrafficTabEnabled(bool Enabled) override {
        // Flags are written as digits: true gives "Summary.SetTrafficTabEnabled(1)".
        Record(QStringLiteral("SetTrafficTabEnabled(%1)").arg(Enabled ? 1 : 0));
    }
    void SetTrafficTabCaption(const QString& Caption) override {
        Record(QStringLiteral("SetTrafficTabCaption(%1)").arg(Caption));
    }
    void SetTrafficDeviceSlot(console::TKRODevice* Device, int Slot) override {
        // Device 1003 with slot 2 gives "Summary.SetTrafficDeviceSlot(1003,2)", and no device
        // gives "(null,2)".
        Record(QStringLiteral("SetTrafficDeviceSlot(%1,%2)").arg(Text(Device)).arg(Slot));
    }
    void SetAllPortTrafficEnabled(bool Enabled) override {
        Record(QStringLiteral("SetAllPortTrafficEnabled(%1)").arg(Enabled ? 1 : 0));
    }
    void StopTimer() override { Record(QStringLiteral("StopTimer")); }

private:
    static void Record(const QString& Call) { console::RecordStubCall(QStringLiteral("Summary.") + Call); }
    static QString Text(const console::TManageObj* Object) {
        return Object == nullptr ? QStringLiteral("null") : QString::number(Object->DEVICE_ID);
    }
    QPointer<QWidget> FWidget;
    QPointer<QWidget> FBackbone;
    // Not owned: the destructor leaves the device alone, and Device() returns whatever SetDevice
    // stored last.
    console::TKRODevice* FDevice = nullptr;
};

// Puts the recording summary in the registry's summary slot.
inline void InstallRecordingSummary() {
    console::ConsoleServices().Factories.SNMPSummary = [](QWidget*, QWidget* Panel,
                                                          const QImage&) -> std::unique_ptr<console::ISNMPSummary> {
        console::RecordStubCall(QStringLiteral("Summary.Create"));
        return std::make_unique<TRecordingSummary>(Panel);
    };
}

} // namespace kro::test
