/*
 * Fetches the radio texts of a wireless device and keeps them parsed, one store per radio.
 * RequestRadioStates has FRequest bring each text into the device and parses it into FStores, from
 * which FillTree builds the rows.
 */
#include "console/views/U_APStateInfo.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"

namespace kro::console {

// Without a request of the caller's own, the data module's socket is used; if either is absent the
// result is -1, which counts as a failure.
TAP_StateInfo::TAP_StateInfo(TKRODevice* Device, TRequest Request) : FDevice(Device), FRequest(std::move(Request)) {
    if (!FRequest) {
        FRequest = [](TKRODevice& D, int Code) {
            TeDM* dm = eDM();
            return dm != nullptr && dm->ManageSocket() != nullptr
                       ? dm->ManageSocket()->RequestDeviceData(D.DEVICE_ID, Code)
                       : -1;
        };
    }
}

QString TAP_StateInfo::StoreName(int Band) {
    return Band == 0 ? QStringLiteral("24GState.Ini") : QStringLiteral("51GState.Ini");
}

void TAP_StateInfo::RequestRadioStates() {
    Clear();
    if (FDevice == nullptr) {
        return;
    }
    for (int band = 0; band < 3; ++band) {
        // A failed band is skipped and its store stays empty after Clear, so an older text left in
        // the device is not shown as current.
        if (FRequest(*FDevice, 1850 + band) != 0) {
            continue;
        }
        const QByteArray& text =
            band == 0 ? FDevice->RadioText1 : (band == 1 ? FDevice->RadioText2 : FDevice->RadioText3);
        ParseRadioText(text, FStores[static_cast<std::size_t>(band)]);
    }
}

std::vector<QStringList> TAP_StateInfo::FillTree() const {
    std::vector<QStringList> rows;
    for (const TRadioStore& store : FStores) {
        for (auto s = store.cbegin(); s != store.cend(); ++s) {
            QStringList row{s.key()};
            for (const QString& key : RadioStateKeys()) {
                // A key the radio did not report gives an empty cell, which keeps the columns
                // aligned.
                row << s.value().value(key);
            }
            rows.push_back(row);
        }
    }
    return rows;
}

void TAP_StateInfo::Clear() {
    for (TRadioStore& store : FStores) {
        store.clear();
    }
}

} // namespace kro::console
