#pragma once
// The SNMP objects of a managed switch's firmware upgrade (enterprise 59046): what the server's upgraders write and
// read, and what the test switches play.

namespace kro {

// SNMP objects of the switch's firmware upgrade (enterprise 59046).
inline constexpr const char* kFwOidPrepare = "1.3.6.1.4.1.59046.1.1.13.7.1.0";   // := 21 before an upgrade
inline constexpr const char* kFwOidServer = "1.3.6.1.4.1.59046.1.1.13.7.2.0";    // FTP server address
inline constexpr const char* kFwOidImage = "1.3.6.1.4.1.59046.1.1.13.7.3.0";     // image file name
inline constexpr const char* kFwOidUser = "1.3.6.1.4.1.59046.1.1.13.7.4.0";      // FTP user
inline constexpr const char* kFwOidPassword = "1.3.6.1.4.1.59046.1.1.13.7.5.0";  // FTP password
inline constexpr const char* kFwOidBank = "1.3.6.1.4.1.59046.1.1.13.7.8.0";      // flash bank to write
inline constexpr const char* kFwOidStart = "1.3.6.1.4.1.59046.1.1.13.7.11.0";    // := 1 starts the upgrade
inline constexpr const char* kFwOidProgress = "1.3.6.1.4.1.59046.1.1.13.7.12.0"; // the switch's progress
inline constexpr const char* kFwOidBootBank = "1.3.6.1.4.1.59046.1.1.13.8.0";    // flash bank to boot from
inline constexpr const char* kFwOidReboot = "1.3.6.1.4.1.59046.1.1.13.2.0";      // := 1 reboots
inline constexpr int kFwPrepareValue = 21;

} // namespace kro
