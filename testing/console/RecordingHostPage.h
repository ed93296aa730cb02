#pragma once
// A detected-host page for the main screen's tests that records what the screen asks of it
// ("HostPage.LoadHostList(0,)") in the stand-ins' call list, so the tests see the order of the screen's calls
// without the host library.

#include "console/services/U_ConsoleServices.h"
#include "testing/console/RecordingStandIns.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kro::console::test {

class TRecordingHostPage final : public IHostPage {
public:
    TRecordingHostPage(QWidget* Sheet, const QString& Name) : FWidget(new QWidget(Sheet)) {
        FWidget->setObjectName(Name);
    }
    ~TRecordingHostPage() override {
        RecordStubCall(QStringLiteral("HostPage.Destroy"));
        delete FWidget.data();
    }
    TRecordingHostPage(const TRecordingHostPage&) = delete;
    TRecordingHostPage& operator=(const TRecordingHostPage&) = delete;

    QWidget* Widget() override { return FWidget.data(); }
    void LoadHostList(int Kind, const QString& Criterion) override {
        RecordStubCall(QStringLiteral("HostPage.LoadHostList(%1,%2)").arg(Kind).arg(Criterion));
    }
    void SetDeviceID(int DeviceID) override {
        RecordStubCall(QStringLiteral("HostPage.SetDeviceID(%1)").arg(DeviceID));
    }
    void ClearHostTree() override { RecordStubCall(QStringLiteral("HostPage.ClearHostTree")); }
    void setShowPhoneNo(bool Show) override {
        RecordStubCall(QStringLiteral("HostPage.setShowPhoneNo(%1)").arg(Show ? 1 : 0));
    }
    void SetFindButtonVisible(bool Visible) override {
        RecordStubCall(QStringLiteral("HostPage.SetFindButtonVisible(%1)").arg(Visible ? 1 : 0));
    }
    int RefreshButtonLeft() const override { return 0; }
    void MoveShowPhoneNoTo(int Right) override {
        RecordStubCall(QStringLiteral("HostPage.MoveShowPhoneNoTo(%1)").arg(Right));
    }

private:
    QPointer<QWidget> FWidget;
};

// Puts the recording page in the registry's two host page slots.
inline void InstallRecordingHostPage() {
    TConsoleFactories& f = ConsoleServices().Factories;
    f.HostPage = [](QWidget*, QWidget* Sheet, const QImage&, const QImage&) -> std::unique_ptr<IHostPage> {
        RecordStubCall(QStringLiteral("HostPage.Create"));
        return std::make_unique<TRecordingHostPage>(Sheet, QStringLiteral("Detected hosts"));
    };
    f.HostViewForDevice = [](const THostViewPlace& Place) -> std::unique_ptr<IHostPage> {
        RecordStubCall(QStringLiteral("HostView.Create(%1,%2)").arg(Place.DeviceID).arg(Place.Port));
        return std::make_unique<TRecordingHostPage>(Place.Sheet, QStringLiteral("Hosts"));
    };
}

} // namespace kro::console::test
