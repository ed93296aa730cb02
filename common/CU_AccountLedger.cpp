/*
 * Holds each account's last version and signature in a map and mirrors that map to a text file.
 * Load fills a new ledger from the file; Seal and Withdraw change one entry under FLock, release
 * it, and then have Write store the whole map. Write takes FWriteLock first and FLock second,
 * through Text, so a caller that still held FLock would deadlock.
 */
#include "common/CU_AccountLedger.h"

#include "common/CU_KeyFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kro {

namespace {

QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::shared_ptr<TAccountLedger> TAccountLedger::Load(const QString& FileName, QString& Error) {
    std::shared_ptr<TAccountLedger> ledger(new TAccountLedger(FileName));
    QFile f(FileName);
    if (!f.exists()) {
        return ledger;
    }
    const auto fail = [&](const QString& Text) {
        Error = QStringLiteral("Account signatures %1: %2").arg(FileName, Text);
        return nullptr;
    };
    if (!f.open(QIODevice::ReadOnly)) {
        return fail(f.errorString());
    }
    // The mode is taken from the open handle, so it belongs to the very file that is read below,
    // even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(f.handle(), &st) != 0) {
        return fail(SystemError());
    }
    // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves 0.
    if ((st.st_mode & 077) != 0) {
        return fail(QStringLiteral("may be read by other accounts (mode %1); make it mode 0600 (chmod 600)")
                        .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    }
    // One line per account: key, version and signature.
    int number = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        ++number;
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool keyOk = false;
        bool versionOk = false;
        const std::uint32_t key = parts.value(0).toUInt(&keyOk);
        const std::uint64_t version = parts.value(1).toULongLong(&versionOk);
        // value() yields an empty array for a missing field, which fails the number parse;
        // parts[2] is reached only once the size is known to be 3. A doubled space makes a fourth,
        // empty part and is refused too.
        if (parts.size() != 3 || !keyOk || !versionOk || version == 0 || parts[2].size() != 64) {
            return fail(QStringLiteral("line %1 is not an account's signature").arg(number));
        }
        ledger->FEntries[key] = Entry{version, QString::fromLatin1(parts[2]).toLower()};
    }
    return ledger;
}

bool TAccountLedger::Empty() const {
    std::lock_guard lock(FLock);
    return FEntries.empty();
}

std::optional<TAccountLedger::Entry> TAccountLedger::Last(std::uint32_t Key) const {
    std::lock_guard lock(FLock);
    const auto it = FEntries.find(Key);
    if (it == FEntries.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<QString>
TAccountLedger::Seal(std::uint32_t Key, const std::function<QString(std::uint64_t Version)>& MacOf, QString& Error) {
    QString mac;
    {
        std::lock_guard lock(FLock);
        // A new key starts at version 0, so its first signature gets 1; Load refuses 0.
        Entry& entry = FEntries[Key];
        ++entry.Version;
        // MacOf runs with FLock held and must not call back into this ledger.
        entry.Mac = MacOf(entry.Version).toLower();
        mac = entry.Mac;
    }
    if (!Write(Error)) {
        return std::nullopt;
    }
    return mac;
}

bool TAccountLedger::Withdraw(std::uint32_t Key, const QString& Mac, const std::optional<Entry>& Before,
                              QString& Error) {
    {
        std::lock_guard lock(FLock);
        const auto it = FEntries.find(Key);
        // A later Seal has replaced Mac, so its entry stays and nothing is written.
        if (it == FEntries.end() || it->second.Mac != Mac.toLower()) {
            return true;
        }
        if (Before) {
            it->second = *Before;
        } else {
            FEntries.erase(it);
        }
    }
    return Write(Error);
}

QByteArray TAccountLedger::Text() const {
    std::lock_guard lock(FLock);
    QByteArray text;
    for (const auto& [key, entry] : FEntries) {
        text += QByteArray::number(key) + ' ' + QByteArray::number(static_cast<qulonglong>(entry.Version)) + ' ' +
                entry.Mac.toLatin1() + '\n';
    }
    return text;
}

// The ledger is whole or as it was.
bool TAccountLedger::Write(QString& Error) {
    // Taken before Text() copies the entries; otherwise a slower writer could put an older copy
    // over a newer one.
    std::lock_guard writing(FWriteLock);
    QString reason;
    if (!WritePrivateFile(FFileName, Text(), reason)) {
        Error = QStringLiteral("Account signatures %1: %2").arg(FFileName, reason);
        return false;
    }
    return true;
}

} // namespace kro
