#pragma once
// The server's shared configuration block "ShareMem_AppConfigData" (1045 bytes): the settings that the
// programs the server starts (report generator, updater, receivers) read. One layout for every program that
// maps it; texts are code page 949, NUL-terminated within their field.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kro {

static_assert(std::endian::native == std::endian::little, "the configuration block is mapped as little-endian");

inline constexpr const char* kAppConfigBlockName = "ShareMem_AppConfigData";
// Appended to the names of the shared blocks when set: two servers of one host keep apart blocks. A server sets
// it for the programs it starts, so that they find its blocks.
inline constexpr const char* kBlockSuffixVariable = "KRO_BLOCK_SUFFIX";
inline constexpr std::size_t kAppConfigDataSize = 1045;

#pragma pack(push, 1)

struct TAppConfigData {
    char DBServerServiceName[40];
    char ServerServiceName[40];
    std::uint8_t Reserved80[80];
    std::uint32_t MainWindowHandle;     // process id of the server's status window owner, 0 = none
    std::uint32_t TrapReceiverWindow;   // process id stored by an outside trap receiver, 0 = none
    std::uint32_t SyslogReceiverWindow; // process id stored by an outside receiver that wants the notices
    std::int32_t SystemStartDate;       // day number (days since 1899-12-30)
    std::int32_t Today;                 // day number
    std::int32_t LanguageID;            // 18 Korean, 17 Japanese, 9 English
    std::uint8_t DBType;
    char DBFolder[100];
    char DBHost[100];
    std::int32_t DBAdminPort;
    std::int32_t DataPort;
    std::int32_t MgmtPort;
    std::uint8_t Reserved397[100];
    std::int32_t MaxDeviceCount;
    char ProgramFolder[255]; // with a trailing separator
    char TempFolder[255];
    std::int32_t AlertMailInterval; // seconds
    std::int32_t PingReplyCount;
    std::int32_t SNMPInterval; // seconds
    std::int32_t SNMPReplyCount;
    std::int32_t PingInterval; // seconds
    std::uint8_t Reserved1031;
    std::uint8_t Debug; // 0 or 1, switchable at run time
    std::int32_t SyslogQueueSize;
    std::int32_t SyslogAnalyzerCount;
    std::int32_t NextIDCounter; // the last alert ticket number handed out
};

#pragma pack(pop)

static_assert(sizeof(TAppConfigData) == kAppConfigDataSize);
static_assert(offsetof(TAppConfigData, ServerServiceName) == 40);
static_assert(offsetof(TAppConfigData, Reserved80) == 80);
static_assert(offsetof(TAppConfigData, MainWindowHandle) == 160);
static_assert(offsetof(TAppConfigData, TrapReceiverWindow) == 164);
static_assert(offsetof(TAppConfigData, SyslogReceiverWindow) == 168);
static_assert(offsetof(TAppConfigData, SystemStartDate) == 172);
static_assert(offsetof(TAppConfigData, Today) == 176);
static_assert(offsetof(TAppConfigData, LanguageID) == 180);
static_assert(offsetof(TAppConfigData, DBType) == 184);
static_assert(offsetof(TAppConfigData, DBFolder) == 185);
static_assert(offsetof(TAppConfigData, DBHost) == 285);
static_assert(offsetof(TAppConfigData, DBAdminPort) == 385);
static_assert(offsetof(TAppConfigData, DataPort) == 389);
static_assert(offsetof(TAppConfigData, MgmtPort) == 393);
static_assert(offsetof(TAppConfigData, Reserved397) == 397);
static_assert(offsetof(TAppConfigData, MaxDeviceCount) == 497);
static_assert(offsetof(TAppConfigData, ProgramFolder) == 501);
static_assert(offsetof(TAppConfigData, TempFolder) == 756);
static_assert(offsetof(TAppConfigData, AlertMailInterval) == 1011);
static_assert(offsetof(TAppConfigData, PingReplyCount) == 1015);
static_assert(offsetof(TAppConfigData, SNMPInterval) == 1019);
static_assert(offsetof(TAppConfigData, SNMPReplyCount) == 1023);
static_assert(offsetof(TAppConfigData, PingInterval) == 1027);
static_assert(offsetof(TAppConfigData, Reserved1031) == 1031);
static_assert(offsetof(TAppConfigData, Debug) == 1032);
static_assert(offsetof(TAppConfigData, SyslogQueueSize) == 1033);
static_assert(offsetof(TAppConfigData, SyslogAnalyzerCount) == 1037);
static_assert(offsetof(TAppConfigData, NextIDCounter) == 1041);

// Primary language identifiers of the block's LanguageID.
inline constexpr std::int32_t kLangEnglish = 9;
inline constexpr std::int32_t kLangJapanese = 17;
inline constexpr std::int32_t kLangKorean = 18;

} // namespace kro
