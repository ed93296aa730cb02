#pragma once
// Two home folders side by side, for the tests of where a program keeps a home's files: pairs whose paths the
// shared block's fixed code-page fields would confuse (a letter outside code page 949 reads "?", a 100-byte field
// cuts at 99 bytes), and a pair they keep apart.

#include <QDir>
#include <QString>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

namespace kro::test {

struct HomePairCase {
    const char* Name;
    QString First; // folder names below one parent, First sorting before Second
    QString Second;
};

inline void PrintTo(const HomePairCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// Names for INSTANTIATE_TEST_SUITE_P.
inline std::string HomePairName(const HomePairCase& Case) {
    return Case.Name;
}

// "hö b" and "hü b"; and names that make paths of about 200 bytes equal in their first 99 below a temporary folder.
inline std::vector<HomePairCase> ConfusedHomePairs() {
    const QString stem(170, QLatin1Char('k'));
    return {{"LettersOutsideCodePage949", QStringLiteral("hö b"), QStringLiteral("hü b")},
            {"LongPathsEqualInTheirFirst99Bytes", stem + QLatin1Char('1'), stem + QLatin1Char('2')}};
}

// Every entry of Root itself, hidden ones too, sorted by name: what was made beside the homes shows there.
inline QStringList EntriesOf(const QString& Root) {
    return QDir(Root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace kro::test
