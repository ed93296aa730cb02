/*
 * Looks a code up in its constant table after checking it against the table's size, so a negative
 * or too large code gives a null string instead of a stray read.
 */
#include "console/core/U_Syslog_Protocols.h"

namespace kro::console {

QString SyslogSeverityName(int Code) {
    return Code >= 0 && Code < static_cast<int>(kSyslogSeverityNames.size())
               ? QString::fromLatin1(kSyslogSeverityNames[static_cast<std::size_t>(Code)])
               : QString();
}

QString SyslogFacilityName(int Code) {
    return Code >= 0 && Code < static_cast<int>(kSyslogFacilityNames.size())
               ? QString::fromLatin1(kSyslogFacilityNames[static_cast<std::size_t>(Code)])
               : QString();
}

} // namespace kro::console
