/*
 * Turns a console device into the target that an observer's job points its agent at, or into
 * nothing while the device is not connected.
 */
#include "console/data/U_SnmpSettings.h"

#include "console/core/U_KRO_OBJ.h"

namespace kro::console {

std::optional<TObserverTarget> ApplySNMPSettings(const TKRODevice& Device, int Port, int Timeout) {
    if (Device.LinkState() != kLinkStateConnected) {
        return std::nullopt;
    }
    TObserverTarget target;
    target.Host = Device.IP();
    target.Port = Port;
    target.Timeout = Timeout;
    target.Version = Device.SNMPVersion;
    if (Device.SNMPVersion == 3) {
        target.Profile = Device.SNMPProfile;
    } else {
        // Communities longer than 100 characters are cut to their first 100.
        target.CommunityR = Device.Comunity_R.left(100);
        target.CommunityW = Device.Comunity_W.left(100);
    }
    return target;
}

} // namespace kro::console
