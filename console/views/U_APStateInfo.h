#pragma once
// The radio states of a wireless switch: the server fetches three texts from the device (2.4 GHz, 5 GHz and the
// second 5 GHz radio), each ten blocks of one interface's "label: value" lines; this store parses them into
// sections of keys and fills the summary's interface view with one row per interface.

#include "console/views/U_RadioText.h"

#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace kro::console {

class TKRODevice;

class TAP_StateInfo {
public:
    // The server's request of a device's radio text (1850 to 1852): 0 when it arrived in the device.
    using TRequest = std::function<int(TKRODevice& Device, int Code)>;

    explicit TAP_StateInfo(TKRODevice* Device = nullptr, TRequest Request = {});
    void SetDevice(TKRODevice* Device) { FDevice = Device; }
    TKRODevice* Device() const { return FDevice; }
    // Asks the server for the three texts and parses those that came.
    void RequestRadioStates();
    // The rows of the interface view: the stores in the order 2.4 GHz, 5 GHz, second 5 GHz, a row per section,
    // its name and the sixteen values.
    std::vector<QStringList> FillTree() const;
    void Clear();
    const TRadioStore& Store(int Band) const { return FStores[static_cast<std::size_t>(Band)]; }
    TRadioStore& Store(int Band) { return FStores[static_cast<std::size_t>(Band)]; }
    // A band's store name: "24GState.Ini" for 2.4 GHz, "51GState.Ini" for both 5 GHz radios (memory only).
    static QString StoreName(int Band);

private:
    TKRODevice* FDevice = nullptr;
    TRequest FRequest;
    std::array<TRadioStore, 3> FStores;
};

} // namespace kro::console
