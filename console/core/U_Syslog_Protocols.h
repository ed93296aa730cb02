/*
 * Two constant tables indexed by the numeric code, and two lookups that turn a code into text. A
 * syslog message carries both codes in one priority number, facility times 8 plus severity, and
 * the lookups take the two parts separately: 165 is facility 20, local 4, and severity 5, Notice.
 */
#pragma once
// The syslog severity and facility names of RFC 3164, by code.

#include <QString>

#include <array>

namespace kro::console {

// The position is the code, so the order must stay as it is: 0 is the most severe and 7 the least.
inline constexpr std::array<const char*, 8> kSyslogSeverityNames{"Emergency", "Alert",  "Critical",      "Error",
                                                                 "Warning",   "Notice", "Informational", "Debug"};

// Codes 0 to 23 by position. The numbers in brackets keep names apart that occur twice: 4 and 10
// are the security entries, 9 and 15 the clock daemons. An entry put in between would shift the
// codes after it.
inline constexpr std::array<const char*, 24> kSyslogFacilityNames{"kernel messages",
                                                                  "user-level messages",
                                                                  "mail system",
                                                                  "system daemons",
                                                                  "security/authorization messages (1)",
                                                                  "messages generated internally by syslogd",
                                                                  "line printer subsystem",
                                                                  "network news subsystem",
                                                                  "UUCP subsystem",
                                                                  "clock daemon (1)",
                                                                  "security/authorization messages (2)",
                                                                  "FTP daemon",
                                                                  "NTP subsystem",
                                                                  "log audit",
                                                                  "log alert",
                                                                  "clock daemon (2)",
                                                                  "local 0",
                                                                  "local 1",
                                                                  "local 2",
                                                                  "local 3",
                                                                  "local 4",
                                                                  "local 5",
                                                                  "local 6",
                                                                  "local 7"};

// The name of a code; empty for a code outside the table.
QString SyslogSeverityName(int Code);
// Codes 16 to 23 give local 0 to local 7; -1 and 24 give an empty text.
QString SyslogFacilityName(int Code);

} // namespace kro::console
