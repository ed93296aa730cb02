/*
 * Builds the text shown for a port in two steps: PortAlias picks a name from the port's own alias
 * or the model's number ranges, and PortCaption indents it or puts a fixed wireless name in its
 * place.
 */
#include "console/visual/U_PortNames.h"

#include "console/core/U_KRO_OBJ.h"

#include "common/ui/LumaSwitchPort.h"

namespace kro::console {
namespace {

bool InRange(const std::uint8_t (&Range)[2], int PortNo) {
    // Without the first test an unused range of 0 and 0 would match port 0.
    return !(Range[0] == 0 && Range[1] == 0) && PortNo >= Range[0] && PortNo <= Range[1];
}

} // namespace

QString PortAlias(const TKRODevice& Device, const kro::ports::TCustomPort& Port, int PortNo) {
    const int own = Port.PortID();
    if (!Port.Alias().isEmpty()) {
        const int number = Device.ModelCode() == 4 || Device.ModelCode() == 5 ? own : PortNo;
        // QString::replace works in place, so it is given a copy. With PortNo 3 and own number 27,
        // "up #" becomes "up 3", but "up 27" on models 4 and 5.
        QString alias = Port.Alias();
        return alias.replace(QLatin1Char('#'), QString::number(number));
    }
    const TConsoleModelRecord& rec = Device.ModelRecord();
    // The range is chosen by PortNo but the name shows the port's own number. Where ranges
    // overlap, the first one tested wins.
    if (InRange(rec.FeRange, PortNo)) {
        return QStringLiteral("fe %1").arg(own);
    }
    if (InRange(rec.GeRange, PortNo)) {
        return QStringLiteral("ge %1").arg(own);
    }
    if (InRange(rec.XeRange, PortNo)) {
        return QStringLiteral("xe %1").arg(own);
    }
    if (InRange(rec.QeRange, PortNo)) {
        return QStringLiteral("qe %1").arg(own);
    }
    return QString();
}

QString PortCaption(const TKRODevice& Device, int PortNo, const QString& Alias) {
    const QString blanks = QStringLiteral("    ");
    if (!Device.IsWirelessModel()) {
        return blanks + Alias;
    }
    const bool first = Device.ModelCode() == kModelRKQ301;
    switch (PortNo) {
    case 1:
        return blanks + (first ? QStringLiteral("WAN") : QStringLiteral("ETH0"));
    case 2:
        return blanks + (first ? QStringLiteral("WAN 2") : QStringLiteral("ETH1"));
    case 11:
        return blanks + QStringLiteral("2.4G");
    case 12:
        return blanks + QStringLiteral("5G");
    case 13:
        return blanks + QStringLiteral("5.0 GHz #2");
    default:
        break;
    }
    // Ports 1 and 2 have returned above; port 7 gives "NIC7".
    if (PortNo >= 3 && PortNo <= 10) {
        return blanks + QStringLiteral("NIC") + QString::number(PortNo);
    }
    return blanks + Alias;
}

} // namespace kro::console
