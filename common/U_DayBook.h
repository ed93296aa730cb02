#pragma once
// The journal of a daily log file and the writing of the sectioned day file from it.
//
// The journal beside each day file holds one line per record; lines are only ever appended:
//   "E <sizes> <time><section>=<value>"  an entry (sizes: of time, section and value); its "-n" suffix is given
//                                        when the entry is taken into its section, in journal order
//   "K <sizes> <key><section>=<value>"   an entry whose key is complete (taken over from a day file that had no
//                                        journal)
//   "M <offset> <dev> <ino> <size>"  a day file holding every entry before <offset> is about to become the day
//                                    file; <dev>, <ino> and <size> tell it apart from a file that someone else
//                                    put there
//   "C <offset>"                     the day file was deleted or replaced: the entries before <offset> went with it
// Every record is written as one append with a line end before and after it, so a record cut short by a crash
// stands alone on its line, fails its size check and is skipped; the records around it stay whole.
//
// The entries taken in so far wait in one body file per section in the folder "<day file>.sections", with an
// index that says how far the journal was taken in and how long each body is. Writing the day file streams the
// bodies into it behind their headers, so memory stays the same however long the day grows, and a new process
// goes on from the index instead of reading the day again.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace kro {

QByteArray DayJournalPath(const QByteArray& LogPath);
// One journal record of kind 'E' or 'K', with its line ends.
QByteArray DayJournalEntry(char Kind, const QByteArray& Key, const QByteArray& Section, const QByteArray& Value);
// Writes the entries of a sectioned day file to Fd as 'K' records, so a day file written before its journal
// existed keeps its entries. Any tells whether there was one; false when writing failed.
bool WriteDayFileSeed(const QByteArray& LogPath, int Fd, bool& Any);
bool WriteAllBytes(int Fd, const char* Data, qsizetype Size);

// What the day books held at most in memory and read from journals, since the last call.
struct DayBookUsage {
    qint64 PeakHeldBytes = 0;
    qint64 JournalBytesRead = 0;
};
DayBookUsage TakeDayBookUsage();

class DayBook {
public:
    enum class Result { Failed, Done, Incomplete };

    explicit DayBook(QByteArray LogPath);
    ~DayBook();
    DayBook(const DayBook&) = delete;
    DayBook& operator=(const DayBook&) = delete;

    const QByteArray& LogPath() const { return FLogPath; }

    // Takes in what the journal gained and writes the day file when it lacks entries or is gone. Failed (errno
    // set) when that failed; a day without journal needs nothing. When Hurry says so between two parts of a long
    // journal, what was taken in is kept for the next call and Incomplete returned.
    Result Materialise(const std::function<bool()>& Hurry = {});
    // Removes the journal and the section bodies of a day that is complete.
    void Retire();

private:
    struct Mark {
        bool Valid = false;
        qint64 Offset = 0;
        qint64 Dev = 0;
        qint64 Ino = 0;
        qint64 Size = 0;
        bool Is(qint64 StDev, qint64 StIno, qint64 StSize) const {
            return Valid && StDev == Dev && StIno == Ino && StSize == Size;
        }
    };
    struct Section {
        QByteArray Header; // "[name]\n"
        qint64 BodySize = 0;
        qint64 Floor = 0;   // above every "-n" suffix in the section
        QByteArray MaxTime; // the latest time among the section's keys
        // The last few times with their next free suffix; most recent first.
        std::vector<std::pair<QByteArray, qint64>> Recent;
        QByteArray Pending; // lines not yet in the body file
    };
    struct Record;

    void CloseJournal();
    bool OpenJournal();
    bool AppendRecord(const QByteArray& Line);
    void Reset();
    void LoadState();
    bool SaveState();
    bool ReadNew(const std::function<bool()>& Hurry, bool& Hurried);
    void Apply(const Record& R, qint64 Start, qint64 End, qint64& Restart);
    void AddEntry(const Record& R);
    QByteArray NextKey(Section& S, const QByteArray& Time);
    void NoteKey(Section& S, const QByteArray& Key);
    bool FlushBodies();
    QByteArray BodyPath(std::size_t Index) const;
    QByteArray JournalHead() const;
    bool WriteDayFile();
    void NoteHeld(qint64 Extra) const;

    QByteArray FLogPath;
    QByteArray FJournal;
    QByteArray FFolder; // the section bodies and the index
    int FFd = -1;
    qint64 FJournalDev = 0;
    qint64 FJournalIno = 0;
    qint64 FOffset = 0;     // journal bytes taken in
    qint64 FEntriesEnd = 0; // end of the last entry taken in
    qint64 FFloor = 0;      // entries before this journal offset went with a deleted day file
    std::vector<Section> FSections;
    QHash<QString, std::size_t> FIndex;       // by the folded name
    QHash<QByteArray, std::size_t> FRawIndex; // by the name as entries give it
    qint64 FPendingBytes = 0;
    Mark FMark;
    Mark FPrevMark;
};

} // namespace kro
