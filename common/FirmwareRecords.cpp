/*
 * Converts firmware upgrade tasks and their device lists between packed bytes and C++ values.
 * Incoming bytes are copied into records after a length check, and the text accessors go through
 * one reader and one writer that convert code page 949. A new task is built by NewFirmwareTask,
 * filled by the setters and turned into bytes by FirmwareTaskBytes. The functions keep no state
 * between calls.
 */
#include "common/FirmwareRecords.h"

#include "common/CU_Cp949.h"
#include "common/U_KROCommProtocols.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace kro {

std::optional<TFirmwareTaskRec> TaskRecOf(QByteArrayView Bytes) {
    if (Bytes.size() < static_cast<qsizetype>(sizeof(TFirmwareTaskRec))) {
        return std::nullopt;
    }
    TFirmwareTaskRec rec;
    // Copied rather than cast, since the view may start at any address; bytes beyond the first
    // record are ignored.
    std::memcpy(&rec, Bytes.data(), sizeof(rec));
    return rec;
}

TFirmwareTaskRec NewFirmwareTask() {
    TFirmwareTaskRec rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.ModelCode = kFirmwareNoModel;
    rec.FlashBank = -1;
    // Midnight is second 0, so the zero fill alone would mean a window at midnight; -1 marks its
    // absence.
    rec.UpgradeStart = -1;
    rec.UpgradeEnd = -1;
    rec.RebootStart = -1;
    rec.RebootEnd = -1;
    return rec;
}

void WriteFirmwareText(char* Field, std::size_t Size, const QString& Text) {
    const QByteArray bytes = StringToCp949(Text, static_cast<qsizetype>(Size));
    // Clearing first keeps the tail of a longer earlier text out: "AB" written over "ABCDE" must
    // not leave "CDE" behind.
    std::memset(Field, 0, Size);
    std::memcpy(Field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString ReadFirmwareText(const char* Field, std::size_t Size) {
    // The search is bounded because a text that fills its field has no NUL to stop at.
    const char* end = static_cast<const char*>(std::memchr(Field, '\0', Size));
    return Cp949ToString(QByteArrayView(Field, end != nullptr ? end - Field : static_cast<qsizetype>(Size)));
}

QString FirmwareTaskName(const TFirmwareTaskRec& Task) {
    return ReadFirmwareText(Task.TaskName, kFirmwareTaskNameSize);
}

QString FirmwareTaskComments(const TFirmwareTaskRec& Task) {
    return ReadFirmwareText(Task.Comments, kFirmwareCommentsSize);
}

QString FirmwareTaskUser(const TFirmwareTaskRec& Task) {
    return ReadFirmwareText(Task.UserID, kFirmwareUserSize);
}

QString FirmwareTaskImage(const TFirmwareTaskRec& Task) {
    return ReadFirmwareText(Task.ImageFile, kFirmwareImageSize);
}

void SetFirmwareTaskName(TFirmwareTaskRec& Task, const QString& Text) {
    WriteFirmwareText(Task.TaskName, kFirmwareTaskNameSize, Text);
}

void SetFirmwareTaskComments(TFirmwareTaskRec& Task, const QString& Text) {
    WriteFirmwareText(Task.Comments, kFirmwareCommentsSize, Text);
}

void SetFirmwareTaskUser(TFirmwareTaskRec& Task, const QString& Text) {
    // The reserved tail stays zero.
    std::memset(Task.UserID, 0, sizeof(Task.UserID));
    WriteFirmwareText(Task.UserID, kFirmwareUserSize, Text);
}

void SetFirmwareTaskImage(TFirmwareTaskRec& Task, const QString& Text) {
    WriteFirmwareText(Task.ImageFile, kFirmwareImageSize, Text);
}

QString FirmwareTaskVersion(const TFirmwareTaskRec& Task) {
    return QStringLiteral("%1.%2.%3").arg(Task.ImageMajor).arg(Task.ImageMinor).arg(Task.ImageBuild);
}

QString FirmwareTaskStateText(std::uint8_t State) {
    return FwUpgraderStateName(State < FwUpgraderStateNames.size() ? State : 0);
}

QByteArray FirmwareTaskBytes(const TFirmwareTaskRec& Task) {
    // The reference is cleared in a copy, so the caller's record keeps its own DeviceArray.
    TFirmwareTaskRec copy = Task;
    copy.DeviceArray = 0;
    return QByteArray(reinterpret_cast<const char*>(&copy), sizeof(copy));
}

std::vector<TFirmwareTaskRec> FirmwareTasksOf(QByteArrayView Bytes, int Count) {
    const qsizetype whole = Bytes.size() / static_cast<qsizetype>(sizeof(TFirmwareTaskRec));
    // For example, 700 bytes hold two whole records (646 bytes): a Count of 5 gives 2, a Count of
    // -1 gives 0, and the last 54 bytes are ignored.
    const qsizetype n = std::clamp<qsizetype>(Count, 0, whole);
    std::vector<TFirmwareTaskRec> tasks(static_cast<std::size_t>(n));
    if (n > 0) {
        std::memcpy(tasks.data(), Bytes.data(), static_cast<std::size_t>(n) * sizeof(TFirmwareTaskRec));
    }
    return tasks;
}

QByteArray FirmwareDeviceBlob(const std::vector<std::int32_t>& Devices) {
    QByteArray blob(static_cast<qsizetype>(Devices.size()) * 4, '\0');
    for (std::size_t n = 0; n < Devices.size(); ++n) {
        // The byte order is fixed whatever the host: 258 is stored as 02 01 00 00.
        qToLittleEndian(Devices[n], blob.data() + n * 4);
    }
    return blob;
}

std::vector<std::int32_t> FirmwareDevicesOf(QByteArrayView Blob, int Count) {
    // A blob of 10 bytes holds two whole entries, so its last 2 bytes are never read.
    const qsizetype n = std::clamp<qsizetype>(Count, 0, Blob.size() / 4);
    std::vector<std::int32_t> devices(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        devices[static_cast<std::size_t>(i)] = qFromLittleEndian<std::int32_t>(Blob.data() + i * 4);
    }
    return devices;
}

} // namespace kro
