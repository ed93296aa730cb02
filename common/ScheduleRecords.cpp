/*
 * Converts the two schedule records between raw bytes and C++ values. The task record is copied
 * whole, because its packed struct is the byte layout; the report option block is moved field by
 * field at fixed offsets, so the layout of its C++ type doesn't matter. Texts in both are a length
 * byte followed by code page 949 bytes. Short input is refused for a task but filled up with
 * defaults for an option block. Range checks on a task are a separate step that the conversions
 * don't run.
 */
#include "common/ScheduleRecords.h"

#include "common/CU_Cp949.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace kro {

// ---- task record ------------------------------------------------------------------------------------------

TScheduleTask TScheduleTask::New(std::uint8_t Type) {
    // The zero fill also makes this a daily task at midnight, which Invalid accepts as long as
    // Type is in range.
    TScheduleTask task{};
    task.ID = -1;
    task.TaskType = Type;
    task.Manager01 = -1;
    task.Manager02 = -1;
    return task;
}

QString TScheduleTask::Name() const {
    // The length byte may come from outside and hold up to 255, so it is capped to stay inside the
    // array: 200 reads 60 bytes.
    const std::size_t length = std::min<std::size_t>(ScheduleName[0], sizeof(ScheduleName) - 1);
    return Cp949ToString(QByteArrayView(reinterpret_cast<const char*>(ScheduleName + 1), length));
}

void TScheduleTask::SetName(const QString& Text) {
    const QByteArray bytes = StringToCp949(Text.left(kScheduleNameMax), sizeof(ScheduleName) - 1);
    // Clears the tail of a longer earlier name, which ToBytes would otherwise send along.
    std::memset(ScheduleName, 0, sizeof(ScheduleName));
    ScheduleName[0] = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(ScheduleName + 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<TScheduleTask> TScheduleTask::FromBytes(QByteArrayView Bytes) {
    if (Bytes.size() < static_cast<qsizetype>(sizeof(TScheduleTask))) {
        return std::nullopt;
    }
    TScheduleTask task;
    std::memcpy(&task, Bytes.data(), sizeof(task));
    return task;
}

QByteArray TScheduleTask::ToBytes() const {
    return QByteArray(reinterpret_cast<const char*>(this), sizeof(*this));
}

// Returns the first failure only. DayOfWeek is checked by repeat kind: 32 passes for a monthly
// task, fails for a weekly one and is ignored for the others.
QString TScheduleTask::Invalid() const {
    if (TaskType >= kScheduleTaskTypes) {
        return QStringLiteral("task type %1 is out of range").arg(TaskType);
    }
    if (ScheduleType > skManuallyComplete) {
        return QStringLiteral("schedule type %1 is out of range").arg(ScheduleType);
    }
    if (ScheduleType == skWeekly && (DayOfWeek < 1 || DayOfWeek > 7)) {
        return QStringLiteral("day of the week %1 is out of range").arg(DayOfWeek);
    }
    if (ScheduleType == skMonthly && (DayOfWeek < 1 || DayOfWeek > kLastDayOfMonth)) {
        return QStringLiteral("day of the month %1 is out of range").arg(DayOfWeek);
    }
    // The last accepted second is 86399, 23:59:59.
    if (RunTime < 0 || RunTime >= 24 * 3600) {
        return QStringLiteral("run time %1 is out of range").arg(RunTime);
    }
    return QString();
}

// ---- report option block ----------------------------------------------------------------------------------

namespace {

constexpr std::size_t kTitleOffset = 5;
constexpr std::size_t kPortOffset = 131;
constexpr std::size_t kPortsEndMark = 195;

} // namespace

TReportOptionData TReportOptionData::New() {
    TReportOptionData d;
    d.NodeID = 0;
    d.Manager01 = 0;
    d.Manager02 = 0;
    return d;
}

TReportOptionData TReportOptionData::FromBlob(QByteArrayView Blob) {
    std::array<char, Size> b{};
    // A shorter blob leaves the target and the managers as "none".
    std::memset(b.data(), 0xFF, 4);
    // All bits set reads back as -1. A blob ending inside a field mixes both: with 198 bytes,
    // Manager01 gets its two low bytes from the blob and 0xFF in the upper two.
    std::memset(b.data() + 196, 0xFF, 8);
    if (!Blob.isEmpty()) {
        std::memcpy(b.data(), Blob.data(), static_cast<std::size_t>(std::min<qsizetype>(Blob.size(), Size)));
    }
    TReportOptionData d;
    d.NodeID = qFromLittleEndian<std::int32_t>(b.data());
    d.Term = static_cast<std::uint8_t>(b[4]);
    // The cast to unsigned comes first because char may be signed, which would turn 200 into a
    // negative length. The cap of 99 ends the text at byte 104, just before the CSV flag.
    const int titleLength = std::min(static_cast<int>(static_cast<std::uint8_t>(b[kTitleOffset])), kReportTitleMax);
    d.Title = Cp949ToString(QByteArrayView(b.data() + kTitleOffset + 1, titleLength));
    d.ToCSV = b[105] != 0;
    d.PeriodFrom = qFromLittleEndian<std::int64_t>(b.data() + 112);
    d.PeriodTo = qFromLittleEndian<std::int64_t>(b.data() + 120);
    d.QueryMethods = static_cast<std::uint8_t>(b[128]);
    d.DetailMethods = static_cast<std::uint8_t>(b[129]);
    d.SortOrder = static_cast<std::uint8_t>(b[130]);
    for (std::size_t i = 0; i < kPorts; ++i) {
        d.PortSelect[i] = b[kPortOffset + i] != 0;
    }
    d.Manager01 = qFromLittleEndian<std::int32_t>(b.data() + 196);
    d.Manager02 = qFromLittleEndian<std::int32_t>(b.data() + 200);
    return d;
}

QByteArray TReportOptionData::ToBlob() const {
    QByteArray out(Size, '\0');
    char* b = out.data();
    qToLittleEndian<std::int32_t>(NodeID, b);
    b[4] = static_cast<char>(Term);
    const QByteArray title = StringToCp949(Title, kReportTitleMax);
    b[kTitleOffset] = static_cast<char>(title.size());
    std::memcpy(b + kTitleOffset + 1, title.constData(), static_cast<std::size_t>(title.size()));
    b[105] = ToCSV ? 1 : 0;
    qToLittleEndian<std::int64_t>(PeriodFrom, b + 112);
    qToLittleEndian<std::int64_t>(PeriodTo, b + 120);
    b[128] = static_cast<char>(QueryMethods & kMethodBits);
    b[129] = static_cast<char>(DetailMethods & kMethodBits);
    b[130] = static_cast<char>(SortOrder);
    for (std::size_t i = 0; i < kPorts; ++i) {
        b[kPortOffset + i] = PortSelect[i] ? 1 : 0;
    }
    // The port flags fill bytes 131 to 194, so this mark directly follows the last one; FromBlob
    // doesn't read it.
    b[kPortsEndMark] = 1;
    qToLittleEndian<std::int32_t>(Manager01, b + 196);
    qToLittleEndian<std::int32_t>(Manager02, b + 200);
    return out;
}

std::vector<int> TReportOptionData::SelectedPorts() const {
    std::vector<int> ports;
    for (int i = 0; i < kPorts; ++i) {
        if (PortSelect[static_cast<std::size_t>(i)]) {
            // Flags set at indexes 0 and 5 give ports 1 and 6.
            ports.push_back(i + 1);
        }
    }
    return ports;
}

} // namespace kro
