#pragma once
// A map viewer for the main screen's tests that records what the screen asks of it ("MapViewer.SetIsActive(1)")
// in the stand-ins' call list, so the tests see the order of the screen's calls without the map library.

#include "console/core/U_KRO_OBJ.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/RecordingStandIns.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kro::console::test {

class TRecordingMapViewer final : public IMapViewer {
public:
    explicit TRecordingMapViewer(QWidget* Sheet) : FWidget(new QWidget(Sheet)) {
        FWidget->setObjectName(QStringLiteral("Map"));
    }
    ~TRecordingMapViewer() override {
        RecordStubCall(QStringLiteral("MapViewer.Destroy"));
        delete FWidget.data();
    }
    TRecordingMapViewer(const TRecordingMapViewer&) = delete;
    TRecordingMapViewer& operator=(const TRecordingMapViewer&) = delete;

    QWidget* Widget() override { return FWidget.data(); }
    void SetIsActive(bool Active) override {
        RecordStubCall(QStringLiteral("MapViewer.SetIsActive(%1)").arg(Active ? 1 : 0));
    }
    void SetActiveMapItem(TManageObj* Object) override {
        RecordStubCall(QStringLiteral("MapViewer.SetActiveMapItem(%1)").arg(Text(Object)));
    }
    bool DesignMode() const override { return false; }
    void RepaintMap() override { RecordStubCall(QStringLiteral("MapViewer.RepaintMap")); }
    void RemoveLinkedShapes(TManageObj* Object) override {
        RecordStubCall(QStringLiteral("MapViewer.RemoveLinkedShapes(%1)").arg(Text(Object)));
    }
    void UpdateComment() override { RecordStubCall(QStringLiteral("MapViewer.UpdateComment")); }

private:
    static QString Text(const TManageObj* Object) {
        return Object == nullptr ? QStringLiteral("null") : QString::number(Object->DEVICE_ID);
    }
    QPointer<QWidget> FWidget;
};

// Puts the recording viewer in the registry's map slot.
inline void InstallRecordingMapViewer() {
    ConsoleServices().Factories.MapViewer = [](QWidget*, QWidget* Sheet) -> std::unique_ptr<IMapViewer> {
        RecordStubCall(QStringLiteral("MapViewer.Create"));
        return std::make_unique<TRecordingMapViewer>(Sheet);
    };
}

} // namespace kro::console::test
