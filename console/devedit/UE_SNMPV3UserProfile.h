#pragma once
// TFE_SNMPV3UserProfile: the editor of one SNMPv3 user profile (user name, authentication protocol and
// password, encryption algorithm and password). A save writes the row first (passwords sealed with the site
// key), then puts the record into the device list and tells the server; a failed write changes nothing else.
// Passwords are never shown: they are set through the dialog library's password dialog.

#include "common/U_SNMPv3.h"
#include "common/ui/CU_BaseWin.h"

#include "console/devedit/U_DeviceEditorCommon.h"

#include <QString>

#include <memory>

namespace Ui {
class FE_SNMPV3UserProfile;
}

namespace kro::console {

// Longest password that fits the record's 60-byte field with its NUL, and the shortest SNMPv3 takes.
inline constexpr int kProfilePasswordMax = 59;
inline constexpr int kProfilePasswordMin = 8;

class TFE_SNMPV3UserProfile : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    TFE_SNMPV3UserProfile(QWidget* Owner, TDeviceEditorContext Context);
    ~TFE_SNMPV3UserProfile() override;

    std::unique_ptr<Ui::FE_SNMPV3UserProfile> ui;

    // Opens the shared record (none: a new profile).
    void SetRecord(std::shared_ptr<const TSNMPUserProfile> Record);
    const TSNMPUserProfile& Working() const { return FWorking; }
    // The device list's record after a successful OK.
    std::shared_ptr<const TSNMPUserProfile> Saved() const { return FSaved; }

    // Fills the working copy from the form; true when it differs from the unchanged copy.
    bool Collect();
    // Collects and shows the first problem in La_Msg; OK follows.
    void ReEvaluate();
    void BTN_AuthPWClick(bool Authentication);
    void BTN_OKClick();

private:
    bool WriteRow(std::int32_t ProfileIDX, bool Insert, QString& Error);
    QString PasswordText(bool Authentication) const;

    TDeviceEditorContext FContext;
    TKeyThrottleOff FThrottle;
    std::shared_ptr<const TSNMPUserProfile> FRecord;
    std::shared_ptr<const TSNMPUserProfile> FSaved;
    TSNMPUserProfile FUnchanged{};
    TSNMPUserProfile FWorking{};
    // The passwords as entered: a too long one is kept whole, so the check can refuse it.
    QString FAuthPW;
    QString FEncrPW;
};

// The profile list's entries: a new profile (its index, 0 when cancelled or not saved) and the edit of the
// listed one (true on OK; false with a beep for no profile).
int NewSNMPV3UserProfile(QWidget* ListForm, const TDeviceEditorContext& Context);
bool EditSNMPV3UserProfile(QWidget* ListForm, int ProfileIDX, const TDeviceEditorContext& Context);
// The same on a record of the device list (the device and group editors' profile box).
bool EditSNMPV3ProfileRecord(QWidget* Owner, std::shared_ptr<const TSNMPUserProfile> Record,
                             const TDeviceEditorContext& Context);

} // namespace kro::console
