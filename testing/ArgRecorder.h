#pragma once
// The argument recorder (kro_arg_recorder) as a stand-in for a program that the code under test starts: put
// under the program's name into a folder, it appends what each run got (arguments and standard input) to the
// file of its name with ".rec" added.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kro::test {

struct RecordedRun {
    QStringList Arguments;
    QByteArray Input;
};

// The recorder program of this build.
QString ArgRecorderProgram();
// Copies the recorder to FileName (executable); false when that fails.
bool InstallArgRecorder(const QString& FileName);
// The complete runs recorded for the stand-in at FileName so far.
std::vector<RecordedRun> RecordedRuns(const QString& FileName);
// Waits until at least Count runs are recorded (up to TimeoutMs; a loaded machine is slow to start programs)
// and returns them.
std::vector<RecordedRun> WaitForRecordedRuns(const QString& FileName, std::size_t Count, int TimeoutMs = 30000);

} // namespace kro::test
