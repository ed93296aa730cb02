#include "server/U_SpoolCommon.h"

namespace kro {

QDateTime SpoolNow(const TSpoolClock& Clock) {
    return Clock ? Clock() : QDateTime::currentDateTime();
}

std::int64_t SpoolPackedNow(const TSpoolClock& Clock) {
    return DateTimeToPackedTime(ToDateValue(SpoolNow(Clock)));
}

QString SpoolFailureText(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("Other_Error") : text;
    } catch (...) {
        return QStringLiteral("Other_Error");
    }
}

} // namespace kro
