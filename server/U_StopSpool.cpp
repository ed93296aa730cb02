/*
 * Turns the work still waiting for the database into one file and back. EncodeStopSpool writes a
 * magic, a version, the engine name and each list behind its count, then a SHA-256 digest of all
 * of it; WriteStopSpool puts the result on disk. ReadStopSpool loads the file and hands it to
 * DecodeStopSpool, which tests the digest first and then reads through TSpoolReader, where the
 * first bad value throws TRefused and ends the decoding. The fields carry no names, so each Put
 * function and its Get counterpart must keep the same order and widths.
 */
#include "server/U_StopSpool.h"

#include "server/U_EventSpooler2.h"

#include "common/CU_KeyFile.h"
#include "common/db/TableNames.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace kro {

namespace {

constexpr char kMagic[8] = {'K', 'R', 'O', 'S', 'P', 'O', 'O', 'L'};
// Goes up whenever the layout below changes, since DecodeStopSpool refuses a file with another
// number instead of misreading it.
constexpr quint32 kVersion = 1;
constexpr int kDigestSize = 32;
// Pins Qt's encoding of texts, dates and doubles, so that a build with a newer Qt still reads the
// same bytes; writer and reader both set it.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
// Bounds of the texts and blobs of a row: far above what the tables hold, far below what would hurt.
constexpr qsizetype kMaxText = 64 * 1024;
constexpr qsizetype kMaxBlob = 4 * 1024 * 1024;
constexpr quint32 kMaxValues = 4096;

// Tags of the kept statements' values.
enum : quint8 {
    // These numbers are stored in the file: an existing one must not be given another meaning, and
    // a new one needs a case in both PutValue and GetValue.
    vNull = 0,
    vBool = 1,
    vInt = 2,
    vDouble = 3,
    vText = 4,
    vBytes = 5,
    vDateTime = 6,
    vDate = 7,
    vTime = 8
};

// Carries the reason for a refusal from any depth of the reading up to DecodeStopSpool, which
// catches it and returns the text as its error.
class TRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- writing --------------------------------------------------------------------------------------------------

void PutValue(QDataStream& Out, const QVariant& Value) {
    // Tested before the type, so a null of any type is stored as the bare tag and comes back as an
    // invalid QVariant without its former type.
    if (Value.isNull()) {
        Out << vNull;
        return;
    }
    switch (Value.typeId()) {
    case QMetaType::Bool:
        Out << vBool << Value.toBool();
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        // All integer types share one 64-bit form, so a value that went in as a short is bound as
        // a qint64 when the statement runs again.
        Out << vInt << static_cast<qint64>(Value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        Out << vDouble << Value.toDouble();
        return;
    case QMetaType::QByteArray:
        Out << vBytes << Value.toByteArray();
        return;
    case QMetaType::QDateTime:
        Out << vDateTime << Value.toDateTime();
        return;
    case QMetaType::QDate:
        Out << vDate << Value.toDate();
        return;
    case QMetaType::QTime:
        Out << vTime << Value.toTime();
        return;
    // A type without a tag of its own is reduced to its text form and read back as a QString.
    default:
        Out << vText << Value.toString();
        return;
    }
}

void PutEvent(QDataStream& Out, const TWaitingEvent& E) {
    Out << qint32(E.DeviceID) << qint32(E.Extra) << qint32(E.EventCode) << E.Time << E.Payload;
}

void PutDetection(QDataStream& Out, const TKeptDetection& D) {
    Out << qint32(D.DeviceID) << qint64(D.DropSum) << qint32(D.LogCount) << qint32(D.DetectDay) << D.Created
        << quint32(D.LastSeen) << quint8(D.State) << qint32(D.LogType) << qint64(D.MinuteDropSum)
        << quint32(D.MinuteIndex) << D.Area;
}

void PutHost(QDataStream& Out, const TKeptHost& H) {
    Out << qint32(H.DeviceID);
    // The address goes out as six bare bytes without a length, so GetHost must take exactly six at
    // this place.
    Out.writeRawData(reinterpret_cast<const char*>(H.Entry.MacAddr.data()), 6);
    Out << qint64(H.Entry.Mac) << qint64(H.Entry.IPv4) << quint16(H.Entry.VLAN) << quint32(H.Entry.UpSeconds)
        << quint8(H.Entry.Unit) << quint8(H.Entry.Port) << quint8(H.Entry.Status) << qint64(H.Now);
}

void PutAlert(QDataStream& Out, const TAlertRow& A) {
    Out << qint32(A.Ticket) << qint32(A.LogDate) << qint32(A.LogTime) << qint32(A.DeviceID) << qint32(A.LogType)
        << qint32(A.LogCode) << qint32(A.LogCode2) << qint32(A.LogCode3) << A.UpdateTime << A.Msg;
}

void PutWrites(QDataStream& Out, const TAgentEventWrites& W) {
    // The statements come first, then the three row maps, each behind its own count; GetWrites
    // reads them in this order.
    Out << qint32(W.Messages) << quint32(W.Writes.size());
    for (const TRecordedStatement& s : W.Writes) {
        Out << s.Text << s.Direct << quint32(s.Values.size());
        for (const QVariant& v : s.Values) {
            PutValue(Out, v);
        }
    }
    Out << quint32(W.Rows.LocalIP.Size());
    for (const auto& [id, text] : W.Rows.LocalIP.Rows()) {
        Out << qint64(id) << text;
    }
    Out << quint32(W.Rows.Versions.Size());
    for (const auto& [id, v] : W.Rows.Versions.Rows()) {
        Out << qint64(id) << v.HW << v.SW << v.Serial;
    }
    Out << quint32(W.Rows.Logs.Size());
    for (const auto& [id, rows] : W.Rows.Logs.Rows()) {
        Out << qint64(id) << quint32(rows.Alerts.size());
        for (const TAlertRow& a : rows.Alerts) {
            PutAlert(Out, a);
        }
        Out << quint32(rows.TrafficHours.size());
        for (const TTrafficHourRow& t : rows.TrafficHours) {
            Out << t.Table << qint32(t.DeviceID) << qint32(t.Hour) << t.Traffic;
        }
    }
}

// ---- reading --------------------------------------------------------------------------------------------------

// Reads the content and refuses (throws TRefused) at the first value that is missing or out of its bounds.
class TSpoolReader {
public:
    // Size is the length of the content without the digest; Count measures the bytes left against
    // it.
    explicit TSpoolReader(QDataStream& In, qint64 Size) : FIn(In), FSize(Size) {}

    template <class T> T Get() {
        T value{};
        FIn >> value;
        // QDataStream does not throw on a short read but sets its status and yields an empty
        // value, so the status is tested before the value is used.
        Check();
        return value;
    }
    // A count of items of at least MinBytes each: no more than the bytes left can hold.
    quint32 Count(int MinBytes, const char* What) {
        // A count is tested before anything is looped over or reserved for it. With 100 bytes left
        // and 20 bytes per item, 5 passes and 6 is refused. The product is taken in 64 bits, so a
        // count near the 32-bit limit cannot wrap to a small number. MinBytes may be lower than an
        // item's real size but never higher, or whole files would be refused.
        const auto n = Get<quint32>();
        const qint64 left = FSize - FIn.device()->pos();
        if (static_cast<qint64>(n) * MinBytes > left) {
            throw TRefused(std::string("a count of ") + What + " larger than the file");
        }
        return n;
    }
    QString Text() {
        const auto value = Get<QString>();
        // The bound counts UTF-16 units, not bytes, and is tested once the text has been read.
        if (value.size() > kMaxText) {
            throw TRefused("a text longer than any row holds");
        }
        return value;
    }
    QByteArray Blob(qsizetype Max) {
        const auto value = Get<QByteArray>();
        if (value.size() > Max) {
            throw TRefused("a block longer than its bound");
        }
        return value;
    }
    void Raw(void* Into, int Size) {
        // Raw reads bypass Get and its status test, so a short read is recognised by the returned
        // length.
        if (FIn.readRawData(static_cast<char*>(Into), Size) != Size) {
            throw TRefused("the file ends early");
        }
    }

private:
    void Check() {
        if (FIn.status() != QDataStream::Ok) {
            throw TRefused("the file ends early or holds an unreadable value");
        }
    }
    QDataStream& FIn;
    qint64 FSize;
};

QVariant GetValue(TSpoolReader& R) {
    // The tag decides how many bytes follow. After an unknown tag the place of the next value
    // cannot be found, so the whole file is refused.
    switch (R.Get<quint8>()) {
    case vNull:
        return QVariant();
    case vBool:
        return R.Get<bool>();
    case vInt:
        return QVariant::fromValue(R.Get<qint64>());
    case vDouble:
        return R.Get<double>();
    case vText:
        return R.Text();
    case vBytes:
        return R.Blob(kMaxBlob);
    case vDateTime:
        return R.Get<QDateTime>();
    case vDate:
        return R.Get<QDate>();
    case vTime:
        return R.Get<QTime>();
    default:
        throw TRefused("a value of an unknown kind");
    }
}

TWaitingEvent GetEvent(TSpoolReader& R) {
    TWaitingEvent e;
    e.DeviceID = R.Get<qint32>();
    e.Extra = R.Get<qint32>();
    e.EventCode = R.Get<qint32>();
    e.Time = R.Get<double>();
    // A payload shorter than kEventPayloadSize is accepted with the length it has; only a longer
    // one is refused.
    e.Payload = R.Blob(kEventPayloadSize);
    // Any eight bytes read as a double, including NaN and infinity, which name no moment.
    if (!std::isfinite(e.Time)) {
        throw TRefused("an event without a time");
    }
    return e;
}

TKeptDetection GetDetection(TSpoolReader& R) {
    TKeptDetection d;
    d.DeviceID = R.Get<qint32>();
    d.DropSum = R.Get<qint64>();
    d.LogCount = R.Get<qint32>();
    d.DetectDay = R.Get<qint32>();
    d.Created = R.Get<double>();
    d.LastSeen = R.Get<quint32>();
    d.State = R.Get<quint8>();
    d.LogType = R.Get<qint32>();
    d.MinuteDropSum = R.Get<qint64>();
    d.MinuteIndex = R.Get<quint32>();
    // The detection record's size is only an upper bound here; whoever copies the area into a
    // record must look at its length.
    d.Area = R.Blob(static_cast<qsizetype>(sizeof(TMDSDetectionRec)));
    return d;
}

TKeptHost GetHost(TSpoolReader& R) {
    TKeptHost h;
    h.DeviceID = R.Get<qint32>();
    R.Raw(h.Entry.MacAddr.data(), 6);
    h.Entry.Mac = R.Get<qint64>();
    h.Entry.IPv4 = R.Get<qint64>();
    h.Entry.VLAN = R.Get<quint16>();
    h.Entry.UpSeconds = R.Get<quint32>();
    h.Entry.Unit = R.Get<quint8>();
    h.Entry.Port = R.Get<quint8>();
    h.Entry.Status = R.Get<quint8>();
    h.Now = R.Get<qint64>();
    return h;
}

TAlertRow GetAlert(TSpoolReader& R) {
    TAlertRow a;
    a.Ticket = R.Get<qint32>();
    a.LogDate = R.Get<qint32>();
    a.LogTime = R.Get<qint32>();
    a.DeviceID = R.Get<qint32>();
    a.LogType = R.Get<qint32>();
    a.LogCode = R.Get<qint32>();
    a.LogCode2 = R.Get<qint32>();
    a.LogCode3 = R.Get<qint32>();
    a.UpdateTime = R.Get<QDateTime>();
    a.Msg = R.Text();
    return a;
}

// A kept statement runs again as it is: only the writes a drain makes (no statement that reads, makes or drops a
// table, and one statement each).
void CheckStatement(const QString& Text) {
    // Each entry is a keyword plus its space, seven characters in all, so "insert into" gives
    // "INSERT " and passes, while "INSERTED" gives "INSERTE" and fails. A tab or line break after
    // the keyword fails too. A semicolon is refused wherever it stands, even inside a quoted text,
    // so texts belong in the bound values.
    static const QStringList kWrites{QStringLiteral("INSERT "), QStringLiteral("UPDATE "), QStringLiteral("DELETE ")};
    const QString head = Text.trimmed().left(7).toUpper();
    if (!kWrites.contains(head) || Text.contains(QLatin1Char(';'))) {
        throw TRefused("a kept write that is no single insert, update or delete");
    }
}

TAgentEventWrites GetWrites(TSpoolReader& R) {
    TAgentEventWrites w;
    w.Messages = R.Get<qint32>();
    // Append adds these counts up, so a negative one would lower the total of the other events.
    if (w.Messages < 0) {
        throw TRefused("a negative count of events");
    }
    // Nine bytes is the smallest write: 4 for the length of the text, 1 for Direct and 4 for the
    // count of values. A null value takes just its tag, hence the 1 for the values below.
    for (quint32 n = R.Count(9, "writes"); n > 0; --n) {
        TRecordedStatement s;
        s.Text = R.Text();
        CheckStatement(s.Text);
        s.Direct = R.Get<bool>();
        const quint32 values = R.Count(1, "values");
        // The count is limited before the reserve, because a QVariant in memory is far larger than
        // the single byte a value may take in the file.
        if (values > kMaxValues) {
            throw TRefused("a write with more values than a statement takes");
        }
        s.Values.reserve(values);
        for (quint32 i = 0; i < values; ++i) {
            s.Values.push_back(GetValue(R));
        }
        w.Writes.push_back(std::move(s));
    }
    // An id of 8 bytes and a text length of 4 make 12; a version row has three texts and so needs
    // 20.
    for (quint32 n = R.Count(12, "local addresses"); n > 0; --n) {
        const auto id = R.Get<qint64>();
        w.Rows.LocalIP.Add(id, R.Text());
    }
    for (quint32 n = R.Count(20, "versions"); n > 0; --n) {
        const auto id = R.Get<qint64>();
        TDeviceVersionRow v;
        v.HW = R.Text();
        v.SW = R.Text();
        v.Serial = R.Text();
        w.Rows.Versions.Add(id, std::move(v));
    }
    // The smallest entry is an id of 8 bytes with two counts of 4, that is, a device with neither
    // alerts nor traffic hours.
    for (quint32 n = R.Count(16, "gathered rows"); n > 0; --n) {
        const auto id = R.Get<qint64>();
        TGatheredRows rows;
        for (quint32 a = R.Count(40, "alerts"); a > 0; --a) {
            rows.Alerts.push_back(GetAlert(R));
        }
        for (quint32 t = R.Count(16, "traffic hours"); t > 0; --t) {
            TTrafficHourRow row;
            row.Table = R.Text();
            // The name comes from the file and says which table the row belongs to, so it must
            // already be in its canonical spelling and start with Trf_ in any letter case. A name
            // that Canonical would change is refused, not corrected.
            if (TableNames::Canonical(row.Table) != row.Table ||
                !row.Table.startsWith(QLatin1String("Trf_"), Qt::CaseInsensitive)) {
                throw TRefused("a traffic hour of no traffic table");
            }
            row.DeviceID = R.Get<qint32>();
            row.Hour = R.Get<qint32>();
            row.Traffic = R.Blob(kMaxBlob);
            rows.TrafficHours.push_back(std::move(row));
        }
        w.Rows.Logs.Add(id, std::move(rows));
    }
    return w;
}

QString Plural(std::size_t N, const char* One, const char* Many) {
    return QStringLiteral("%1 %2").arg(N).arg(QLatin1String(N == 1 ? One : Many));
}

} // namespace

// Engine is left out of the test: a spool that names an engine but holds no work counts as empty.
bool TStopSpool::Empty() const {
    for (const auto& events : Events) {
        if (!events.empty()) {
            return false;
        }
    }
    return Detections.empty() && Hosts.empty() && UserLog.empty() && Writes.Empty();
}

// Builds the summary from the lists that hold something, such as "2 agent events, 1 new host". The
// position in Events is what tells the queues apart: 0 agent events, 1 SNMP events, 2 host
// reports.
QString TStopSpool::Counts() const {
    QStringList parts;
    const auto add = [&parts](std::size_t N, const char* One, const char* Many) {
        if (N > 0) {
            parts << Plural(N, One, Many);
        }
    };
    add(Events[0].size(), "agent event", "agent events");
    add(Events[1].size(), "SNMP event", "SNMP events");
    add(Events[2].size(), "host report", "host reports");
    add(Detections.size(), "open detection", "open detections");
    add(Hosts.size(), "new host", "new hosts");
    add(UserLog.size(), "operators' log row", "operators' log rows");
    add(Writes.Writes.size(), "write of handled events", "writes of handled events");
    add(static_cast<std::size_t>(Writes.Rows.Size()), "gathered device row", "gathered device rows");
    return parts.isEmpty() ? QStringLiteral("nothing") : parts.join(QStringLiteral(", "));
}

// Other's entries go behind the ones already here, so the older spool must be the one appended to
// if statements and events are to keep their order. Other is taken by value, which lets its events
// and statements be moved out.
void TStopSpool::Append(TStopSpool Other) {
    // The engine already named here wins; Other's is taken only when there is none, and a
    // difference between the two is not reported.
    if (Engine.isEmpty()) {
        Engine = Other.Engine;
    }
    for (int q = 0; q < kStopSpoolQueues; ++q) {
        auto& into = Events[static_cast<std::size_t>(q)];
        auto& from = Other.Events[static_cast<std::size_t>(q)];
        into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    }
    Detections.insert(Detections.end(), Other.Detections.begin(), Other.Detections.end());
    Hosts.insert(Hosts.end(), Other.Hosts.begin(), Other.Hosts.end());
    UserLog.insert(UserLog.end(), Other.UserLog.begin(), Other.UserLog.end());
    Writes.Writes.insert(Writes.Writes.end(), std::make_move_iterator(Other.Writes.Writes.begin()),
                         std::make_move_iterator(Other.Writes.Writes.end()));
    Writes.Messages += Other.Writes.Messages;
    // The row maps are merged entry by entry through Add, the same call GetWrites fills them with,
    // so ids present on both sides are handled by the maps themselves.
    for (const auto& [id, v] : Other.Writes.Rows.LocalIP.Rows()) {
        Writes.Rows.LocalIP.Add(id, v);
    }
    for (const auto& [id, v] : Other.Writes.Rows.Versions.Rows()) {
        Writes.Rows.Versions.Add(id, v);
    }
    for (const auto& [id, v] : Other.Writes.Rows.Logs.Rows()) {
        Writes.Rows.Logs.Add(id, v);
    }
}

QByteArray EncodeStopSpool(const TStopSpool& Spool) {
    QByteArray bytes;
    {
        // The inner scope ends the stream before the digest is appended to the array it writes
        // into.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out.writeRawData(kMagic, sizeof(kMagic));
        out << kVersion << Spool.Engine;
        // The number of queues is not written. Changing kStopSpoolQueues therefore shifts
        // everything after the events and needs a new kVersion.
        for (const auto& events : Spool.Events) {
            out << quint32(events.size());
            for (const TWaitingEvent& e : events) {
                PutEvent(out, e);
            }
        }
        out << quint32(Spool.Detections.size());
        for (const TKeptDetection& d : Spool.Detections) {
            PutDetection(out, d);
        }
        out << quint32(Spool.Hosts.size());
        for (const TKeptHost& h : Spool.Hosts) {
            PutHost(out, h);
        }
        out << quint32(Spool.UserLog.size());
        for (const TUserLogRow& r : Spool.UserLog) {
            out << r.Time << r.UserID << r.Peer << r.LoggedIn;
        }
        PutWrites(out, Spool.Writes);
    }
    // The digest covers the magic and the version as well; it is computed in full before the array
    // grows by its 32 bytes.
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    return bytes;
}

std::optional<TStopSpool> DecodeStopSpool(QByteArrayView Bytes, QString* Error) {
    const auto refuse = [Error](const QString& Why) -> std::optional<TStopSpool> {
        if (Error != nullptr) {
            *Error = Why;
        }
        return std::nullopt;
    };
    // At least 8 bytes of magic and 32 of digest must be there, 40 in all; this also keeps the
    // slices below within the buffer.
    if (Bytes.size() < static_cast<qsizetype>(sizeof(kMagic)) + kDigestSize ||
        Bytes.first(sizeof(kMagic)) != QByteArrayView(kMagic, sizeof(kMagic))) {
        return refuse(QStringLiteral("not a file of waiting writes"));
    }
    const QByteArrayView body = Bytes.first(Bytes.size() - kDigestSize);
    // Tested before any parsing, so a file cut short or damaged is reported as such and not as
    // some odd value inside it.
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != Bytes.last(kDigestSize)) {
        return refuse(QStringLiteral("the file is not whole (its digest does not match)"));
    }
    // The stream gets the content without the digest, so its end is the end of the last list; both
    // Count and the atEnd test rely on that.
    QByteArray copy = body.toByteArray();
    QDataStream in(&copy, QIODevice::ReadOnly);
    in.setVersion(kStreamVersion);
    in.skipRawData(sizeof(kMagic));
    TSpoolReader r(in, copy.size());
    try {
        // Comes before all other fields, because their layout is known only for this version.
        if (const auto version = r.Get<quint32>(); version != kVersion) {
            return refuse(QStringLiteral("version %1 of the file, %2 expected").arg(version).arg(kVersion));
        }
        TStopSpool spool;
        spool.Engine = r.Text();
        for (auto& events : spool.Events) {
            for (quint32 n = r.Count(20, "events"); n > 0; --n) {
                events.push_back(GetEvent(r));
            }
        }
        for (quint32 n = r.Count(40, "detections"); n > 0; --n) {
            spool.Detections.push_back(GetDetection(r));
        }
        for (quint32 n = r.Count(40, "hosts"); n > 0; --n) {
            spool.Hosts.push_back(GetHost(r));
        }
        for (quint32 n = r.Count(12, "log rows"); n > 0; --n) {
            TUserLogRow row;
            row.Time = r.Get<QDateTime>();
            row.UserID = r.Text();
            row.Peer = r.Text();
            row.LoggedIn = r.Get<bool>();
            spool.UserLog.push_back(std::move(row));
        }
        spool.Writes = GetWrites(r);
        // Content that reads well but leaves bytes over does not have the layout expected here, so
        // nothing of it is used.
        if (!in.atEnd()) {
            return refuse(QStringLiteral("bytes after the content"));
        }
        return spool;
    } catch (const TRefused& e) {
        return refuse(QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        // Running out of memory while the lists are filled refuses the file like any other bad
        // content instead of ending the start with an exception.
        return refuse(QStringLiteral("the file announces more than can be held"));
    }
}

QString StopSpoolFileName(const QString& DataFolder) {
    return QDir(DataFolder).filePath(QStringLiteral("KRO_Server.waiting"));
}

bool WriteStopSpool(const QString& FileName, const TStopSpool& Spool, QString* Error) {
    QString why;
    if (!WritePrivateFile(FileName, EncodeStopSpool(Spool), why)) {
        if (Error != nullptr) {
            *Error = why;
        }
        return false;
    }
    return true;
}

// An empty result has two meanings: with Error untouched there was no file, with Error set the
// file was refused. Callers that must tell them apart pass an empty Error. A file that decodes
// stays where it is, and removing it is left to the caller.
std::optional<TStopSpool> ReadStopSpool(const QString& FileName, QString* Error, QString* Aside) {
    // exists follows links and is false for one whose target is gone; the second test sends such a
    // link on to the read instead of reporting no file.
    if (!QFileInfo::exists(FileName) && !QFileInfo(FileName).isSymLink()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QString why;
    std::optional<TStopSpool> spool;
    if (ReadPrivateFile(FileName, kStopSpoolMaxBytes, bytes, why)) {
        // Decoding reuses why, so the message below gives the reason of whichever step failed, the
        // reading or the decoding.
        spool = DecodeStopSpool(bytes, &why);
    }
    if (!spool) {
        // A refused file is kept under a new name, which frees the usual one. The milliseconds
        // keep the names of successive refusals apart, and QFile::rename fails rather than
        // overwrite an existing file.
        const QString aside = FileName + QStringLiteral(".refused-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
        if (QFile::rename(FileName, aside)) {
            if (Aside != nullptr) {
                *Aside = aside;
            }
        } else {
            // The spool is refused all the same; Aside stays unset, and the error text says that
            // the file is still in its old place.
            why += QStringLiteral("; it could not be moved aside to %1").arg(aside);
        }
        if (Error != nullptr) {
            *Error = why;
        }
    }
    return spool;
}

} // namespace kro
