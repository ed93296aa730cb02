#pragma once
// A firmware upgrade task as the consoles and the server share it: the 323-byte task record of commands 1281 to
// 1284 and of the poll 1288 (also the blob ProfileData of table FWUpgradeProfile), and the helpers that fill and
// read it. Little-endian; texts are in code page 949.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kro {

static_assert(std::endian::native == std::endian::little, "the task record is mapped as little-endian");

#pragma pack(push, 1)
// The task record on the wire. The time of the last job-state change is a 64-bit value at 314 and so covers
// 314..321; the two bytes at 320 that writers leave unused lie inside it.
struct TFirmwareTaskRec {
    std::int32_t TaskID;
    char TaskName[60];
    char Comments[60];
    char UserID[28];
    std::int32_t ImageBuild; // image version, last part
    std::uint16_t ImageMinor;
    std::uint16_t ImageMajor;
    std::uint8_t ModelCode;
    char ImageFile[100];       // on the FTP server; empty for a reboot-only task
    std::int32_t FlashBank;    // -1 none chosen, 1..3 that bank, 0 ask the switch
    std::int32_t UpgradeStart; // seconds after midnight, -1 = no window
    std::int32_t UpgradeEnd;   //
    std::uint8_t RebootOnly;   // 1 = reboot without an upgrade
    std::uint8_t RebootAfter;  // 1 = reboot once the upgrade is done
    std::uint8_t RebootDays;   // bit n for day n, 1 = Monday .. 7 = Sunday
    std::int32_t RebootStart;  // seconds after midnight, -1 = no window
    std::int32_t RebootEnd;    //
    std::int32_t DeviceCount;  // target devices
    std::uint32_t DeviceArray; // a reference inside the sender; 0 in what the server sends
    std::uint8_t TaskState;    // firmware upgrader states: 1 taken, 3 paused, 0 nothing could start
    std::uint8_t Paused;       // 1 = paused
    std::int32_t Upgrading;    // jobs now upgrading
    std::int32_t Rebooting;    // jobs now rebooting
    std::int32_t Completed;    // devices completed
    std::int32_t Failed;       // devices failed
    std::int32_t NotStarted;   // devices not started (not usable, busy or already queued)
    std::int64_t ChangeTime;   // GetLocalTime64 of the last job-state change
    std::uint8_t Checked;      // the task manager's assignment mark
};
#pragma pack(pop)
inline constexpr std::size_t kFirmwareTaskRecSize = 323;
static_assert(sizeof(TFirmwareTaskRec) == kFirmwareTaskRecSize);
static_assert(offsetof(TFirmwareTaskRec, TaskName) == 4);
static_assert(offsetof(TFirmwareTaskRec, Comments) == 64);
static_assert(offsetof(TFirmwareTaskRec, UserID) == 124);
static_assert(offsetof(TFirmwareTaskRec, ImageBuild) == 152);
static_assert(offsetof(TFirmwareTaskRec, ImageMinor) == 156);
static_assert(offsetof(TFirmwareTaskRec, ImageMajor) == 158);
static_assert(offsetof(TFirmwareTaskRec, ModelCode) == 160);
static_assert(offsetof(TFirmwareTaskRec, ImageFile) == 161);
static_assert(offsetof(TFirmwareTaskRec, FlashBank) == 261);
static_assert(offsetof(TFirmwareTaskRec, UpgradeStart) == 265);
static_assert(offsetof(TFirmwareTaskRec, UpgradeEnd) == 269);
static_assert(offsetof(TFirmwareTaskRec, RebootOnly) == 273);
static_assert(offsetof(TFirmwareTaskRec, RebootAfter) == 274);
static_assert(offsetof(TFirmwareTaskRec, RebootDays) == 275);
static_assert(offsetof(TFirmwareTaskRec, RebootStart) == 276);
static_assert(offsetof(TFirmwareTaskRec, RebootEnd) == 280);
static_assert(offsetof(TFirmwareTaskRec, DeviceCount) == 284);
static_assert(offsetof(TFirmwareTaskRec, DeviceArray) == 288);
static_assert(offsetof(TFirmwareTaskRec, TaskState) == 292);
static_assert(offsetof(TFirmwareTaskRec, Paused) == 293);
static_assert(offsetof(TFirmwareTaskRec, Upgrading) == 294);
static_assert(offsetof(TFirmwareTaskRec, Rebooting) == 298);
static_assert(offsetof(TFirmwareTaskRec, Completed) == 302);
static_assert(offsetof(TFirmwareTaskRec, Failed) == 306);
static_assert(offsetof(TFirmwareTaskRec, NotStarted) == 310);
static_assert(offsetof(TFirmwareTaskRec, ChangeTime) == 314);
static_assert(offsetof(TFirmwareTaskRec, Checked) == 322);

// The record of a byte view; nothing when the view is shorter than a record.
std::optional<TFirmwareTaskRec> TaskRecOf(QByteArrayView Bytes);

// Field sizes of the texts. The user field holds up to 20 bytes of text; its last 8 bytes are reserved.
inline constexpr std::size_t kFirmwareTaskNameSize = 60;
inline constexpr std::size_t kFirmwareCommentsSize = 60;
inline constexpr std::size_t kFirmwareUserSize = 20;
inline constexpr std::size_t kFirmwareImageSize = 100;
// The model code of a task whose model is not chosen yet (the unregistered-model entry).
inline constexpr std::uint8_t kFirmwareNoModel = 136;

// A task not yet sent: everything 0 except the model (none chosen), the flash bank (no choice) and the windows
// (none).
TFirmwareTaskRec NewFirmwareTask();

// Writes a text into a record field of Size bytes: cut to Size bytes without splitting a character, NUL-padded;
// a text of exactly Size bytes fills the field without a NUL.
void WriteFirmwareText(char* Field, std::size_t Size, const QString& Text);
// Reads such a field: up to the first NUL, never more than Size bytes.
QString ReadFirmwareText(const char* Field, std::size_t Size);

QString FirmwareTaskName(const TFirmwareTaskRec& Task);
QString FirmwareTaskComments(const TFirmwareTaskRec& Task);
QString FirmwareTaskUser(const TFirmwareTaskRec& Task);
QString FirmwareTaskImage(const TFirmwareTaskRec& Task);
void SetFirmwareTaskName(TFirmwareTaskRec& Task, const QString& Text);
void SetFirmwareTaskComments(TFirmwareTaskRec& Task, const QString& Text);
void SetFirmwareTaskUser(TFirmwareTaskRec& Task, const QString& Text);
void SetFirmwareTaskImage(TFirmwareTaskRec& Task, const QString& Text);

// The image version as major.minor.patch.
QString FirmwareTaskVersion(const TFirmwareTaskRec& Task);
// The display name of a task state; a code above 7 is shown as 0.
QString FirmwareTaskStateText(std::uint8_t State);

// The record as it goes on the wire: the device reference written as 0.
QByteArray FirmwareTaskBytes(const TFirmwareTaskRec& Task);
// The whole records of a byte array, never more than Count.
std::vector<TFirmwareTaskRec> FirmwareTasksOf(QByteArrayView Bytes, int Count);

// The device identifiers as the blob Devices holds them (4 bytes each), and back: at most Count of the whole
// entries the blob holds.
QByteArray FirmwareDeviceBlob(const std::vector<std::int32_t>& Devices);
std::vector<std::int32_t> FirmwareDevicesOf(QByteArrayView Blob, int Count);

} // namespace kro
