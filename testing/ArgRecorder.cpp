/*
 * Installs the recorder in place of a program and reads back what it wrote. RecordedRuns parses
 * the record from its start, using ReadField for the sized fields, and WaitForRecordedRuns repeats
 * that until enough runs are complete.
 */
#include "testing/ArgRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>

namespace kro::test {

QString ArgRecorderProgram() {
    return QStringLiteral(KRO_ARG_RECORDER_PATH);
}

bool InstallArgRecorder(const QString& FileName) {
    QFile::remove(FileName);
    QDir().mkpath(QFileInfo(FileName).absolutePath());
    return QFile::copy(ArgRecorderProgram(), FileName) &&
           QFile::setPermissions(FileName, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

namespace {

// Reads "<kind> <size>\n<bytes>\n" at Pos; false when the text ends before the field does.
bool ReadField(const QByteArray& Text, qsizetype& Pos, char& Kind, QByteArray& Bytes) {
    // The size, not the newline, ends a field, so arguments may contain line breaks. From "a
    // 5\nhello\n" at 0 it takes "hello" and moves Pos to 10. On failure Pos stays put.
    const qsizetype eol = Text.indexOf('\n', Pos);
    if (eol < 0 || eol - Pos < 3 || Text[Pos + 1] != ' ') {
        return false;
    }
    Kind = Text[Pos];
    bool ok = false;
    const qsizetype size = Text.mid(Pos + 2, eol - Pos - 2).toLongLong(&ok);
    if (!ok || size < 0 || eol + 1 + size + 1 > Text.size()) {
        return false;
    }
    Bytes = Text.mid(eol + 1, size);
    Pos = eol + 1 + size + 1;
    return true;
}

} // namespace

std::vector<RecordedRun> RecordedRuns(const QString& FileName) {
    QFile f(FileName + QStringLiteral(".rec"));
    std::vector<RecordedRun> runs;
    if (!f.open(QIODevice::ReadOnly)) {
        return runs;
    }
    const QByteArray text = f.readAll();
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype eol = text.indexOf('\n', pos);
        if (eol < 0 || !text.mid(pos, eol - pos).startsWith("run ")) {
            break;
        }
        pos = eol + 1;
        RecordedRun run;
        char kind = 0;
        QByteArray bytes;
        bool complete = false;
        while (ReadField(text, pos, kind, bytes)) {
            if (kind == 'a') {
                run.Arguments << QString::fromUtf8(bytes);
            } else if (kind == 'i') {
                run.Input = bytes;
                // The input is the last field of a run, and the end mark after it proves that the
                // run was written completely.
                complete = text.mid(pos, 4) == "end\n";
                pos += 4;
                break;
            }
        }
        // A half-written run ends the parse; a later call reads it again from the start.
        if (!complete) {
            break;
        }
        runs.push_back(run);
    }
    return runs;
}

// On time-out the list may hold fewer than Count runs, so callers check its size. The file is read
// at least once, even with a time-out of 0.
std::vector<RecordedRun> WaitForRecordedRuns(const QString& FileName, std::size_t Count, int TimeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        std::vector<RecordedRun> runs = RecordedRuns(FileName);
        if (runs.size() >= Count || std::chrono::steady_clock::now() >= until) {
            return runs;
        }
        QThread::msleep(10);
    }
}

} // namespace kro::test
