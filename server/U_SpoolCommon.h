#pragma once
// What the server's queues (event spoolers, configuration spool, detection filter spool) share: the local
// clock they read, the text of a caught failure, and the packed time of now.

#include "common/CU_DateUtils.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>

namespace kro {

// Local time now; the system clock when unset. Tests pass a clock they move by hand.
using TSpoolClock = std::function<QDateTime()>;

QDateTime SpoolNow(const TSpoolClock& Clock);
// Packed seconds (seconds since 1899-12-30 less 2,000,000,000) of the clock's now.
std::int64_t SpoolPackedNow(const TSpoolClock& Clock);
// The message of a caught failure; "Other_Error" when the raised object is no exception.
QString SpoolFailureText(const std::exception_ptr& Error);

} // namespace kro
