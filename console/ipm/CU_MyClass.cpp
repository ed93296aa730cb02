#include "console/ipm/CU_MyClass.h"

#include <QFile>

#include <algorithm>

namespace kro::console {
namespace {

// Case is not counted first, so the list sorts as the file's readers expect; among texts equal but for case the
// case decides, which keeps the binary search exact and makes a lower-case key miss an upper-case entry.
int CompareEntries(const QString& A, const QString& B) {
    const int folded = QString::compare(A, B, Qt::CaseInsensitive);
    return folded != 0 ? folded : QString::compare(A, B, Qt::CaseSensitive);
}

} // namespace

void CopyText(const QString& Text, int Start, int Count, QString& Result) {
    if (Text.isEmpty() || Start < 1 || Count < 1) {
        return;
    }
    Result = Start > Text.size() ? QString() : Text.mid(Start - 1, Count);
}

bool TSortedList::LoadFromFile(const QString& FileName) {
    FItems.clear();
    QFile file(FileName);
    if (!file.exists()) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    // Read to its end in one go, also where the file is a pipe whose writer has not written yet.
    const QByteArray bytes = file.readAll();
    QStringList lines;
    for (QByteArrayView rest(bytes); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        while (line.endsWith('\r')) {
            line.chop(1);
        }
        lines << QString::fromUtf8(line);
    }
    const auto less = [](const QString& A, const QString& B) { return CompareEntries(A, B) < 0; };
    // The shipped vendor list comes in order but for its section line on top: that line is moved to its place, so that
    // opening a list never sorts some 30,000 names again. Any other file is sorted.
    if (lines.size() > 1 && std::is_sorted(lines.begin() + 1, lines.end(), less)) {
        const auto place = std::lower_bound(lines.begin() + 1, lines.end(), lines.front(), less);
        std::rotate(lines.begin(), lines.begin() + 1, place);
    } else {
        std::sort(lines.begin(), lines.end(), less);
    }
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    FItems = std::move(lines);
    return true;
}

void TSortedList::Add(const QString& Entry) {
    const auto at = std::lower_bound(FItems.begin(), FItems.end(), Entry,
                                     [](const QString& A, const QString& B) { return CompareEntries(A, B) < 0; });
    if (at != FItems.end() && *at == Entry) {
        return;
    }
    FItems.insert(at, Entry);
}

bool TSortedList::FindPrefix(const QString& Key, int& Index) const {
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int middle = (low + high) / 2;
        QString head;
        CopyText(FItems.at(middle), 1, static_cast<int>(Key.size()), head);
        const int c = CompareEntries(head, Key);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                low = middle;
            }
        }
    }
    Index = low;
    return found;
}

QString TSortedList::GetVendor(const QString& MacText) const {
    QString digits = MacText;
    digits.remove(QLatin1Char('-')).remove(QLatin1Char(':'));
    digits.truncate(6);
    int index = 0;
    return !digits.isEmpty() && FindPrefix(digits, index) ? ValueAt(index) : QString();
}

QString TSortedList::ValueAt(int Index) const {
    if (Index < 0 || Index >= Count()) {
        return QString();
    }
    const QString& entry = FItems.at(Index);
    const auto eq = entry.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : entry.mid(eq + 1);
}

} // namespace kro::console
