#pragma once
// TFE_SetSNMPOid: the gathering options of a device that is not one of the maker's switches: the OIDs of its
// CPU usage, memory, temperature and fan state, traffic gathering, each OID tried against the device on the
// calling editor's observer. The caller's record changes only when the dialog ends with OK.

#include "common/ui/CU_BaseWin.h"

#include "console/data/U_NetDeviceObserver.h"
#include "console/devedit/U_DeviceEditorCommon.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace Ui {
class FE_SetSNMPOid;
}

class QPushButton;

namespace kro::console {

// Limits of the record's texts.
inline constexpr int kGatherOidLength = 150;
inline constexpr int kFanStatusLength = 20;

struct TGatheringRecord {
    std::uint16_t Flags = 0; // kGatherCPU, kGatherMEM, kGatherTEMP, kGatherTRAF, kGatherFAN
    QString OidCPU;
    QString OidTotMem;
    QString OidMem;
    QString OidTemp;
    QString OidFAN;
    QString OidTraf;
    QString FanStatusValue; // the OK value, a comma and the failed value
    bool operator==(const TGatheringRecord&) const = default;
};

// The Device column's text of the flags: ",CPU", ",MEM", ",TEMP", ",FAN", ",TRAF" in this order.
QString GatheringText(std::uint16_t Flags);

class TFE_SetSNMPOid : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    // PortCount: the registered model's port count (none for an unregistered model).
    TFE_SetSNMPOid(QWidget* Owner, TDeviceEditorContext Context, TNetDeviceObserver& Observer, TObserverTarget Target,
                   std::optional<int> PortCount);
    ~TFE_SetSNMPOid() override;

    std::unique_ptr<Ui::FE_SetSNMPOid> ui;

    void Load(const TGatheringRecord& Record);
    const TGatheringRecord& Current() const { return FCurrent; }
    // The form's values as a record.
    TGatheringRecord Collect() const;
    // Re-evaluates OK and the test buttons.
    void EB_OidTotMemPropertiesChange();
    void CB_TrafficClick();
    // The check's message; empty when the record may be taken.
    QString CheckRecord();
    void BTN_OkClick();
    // True while a test or the port list waits for the device.
    bool Busy() const { return FBusy > 0; }

    // Shows the dialog on Record; on OK Record takes the dialog's values. The dialog's result.
    static int Execute(QWidget* Owner, const TDeviceEditorContext& Context, TNetDeviceObserver& Observer,
                       const TObserverTarget& Target, std::optional<int> PortCount, TGatheringRecord& Record);

Q_SIGNALS:
    // A test or the port list has its answer.
    void Answered();

private:
    void Test(QPushButton* Button, const QString& Oid, const QString& Caption);
    void SetBusy(bool Busy);

    TDeviceEditorContext FContext;
    TNetDeviceObserver& FObserver;
    TObserverTarget FTarget;
    std::optional<int> FPortCount;
    TGatheringRecord FUnchanged;
    TGatheringRecord FCurrent;
    int FBusy = 0;
};

} // namespace kro::console
