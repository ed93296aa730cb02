#pragma once
// A fake systemctl first on PATH while the object lives: it appends each call to a log and keeps one state file
// per unit ("enable" makes a unit known and stopped, "disable" forgets it). A stop or a start can be made to
// fail, leaving the unit's state as it was, or a stop to take a while. Beside it stand fakes of the account
// tools of an install (getent, useradd, chown), so that no test makes a real account.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kro::test {

// Writes getent, useradd and chown stand-ins into Folder (which the caller puts first on PATH): getent knows the
// accounts that useradd made there, chown changes nothing; a file "fail-useradd" in Folder makes useradd fail.
bool InstallFakeAccountTools(const QString& Folder);
// Their calls so far, one line each: the tool and its arguments.
QStringList FakeAccountCalls(const QString& Folder);

class FakeSystemctl {
public:
    FakeSystemctl();
    ~FakeSystemctl();
    FakeSystemctl(const FakeSystemctl&) = delete;
    FakeSystemctl& operator=(const FakeSystemctl&) = delete;

    // False when the script could not be written.
    bool Ok() const { return FOk; }
    QString Folder() const { return FBin.path(); }

    // The calls so far, one line each: the arguments joined by spaces.
    QStringList Calls() const;
    void ClearCalls() const;
    // Only the start and stop requests of the calls so far, such as "stop --no-block -- KRO_SERVER.service".
    QStringList Controls() const;

    // Makes Unit (e.g. "KRO_SERVER.service") known with the ActiveState given ("active", "inactive", ...);
    // an empty state forgets it.
    void SetUnitState(const QString& Unit, const QString& ActiveState) const;
    QString UnitState(const QString& Unit) const;
    // While set, "stop" ("start") answers with an error and leaves the unit as it is.
    void FailStop(bool Fail) const;
    void FailStart(bool Fail) const;
    // While Checks is above 0, a stop leaves the unit "deactivating" for that many state checks ("show"), then
    // "inactive".
    void SlowStop(int Checks) const;
    // The calls of the account tools so far ("useradd --system ...").
    QStringList AccountCalls() const;

    // The "show" call that CU_Service makes for Unit.
    static QString Show(const QString& Unit);

private:
    void SetFlag(const char* Name, bool On) const;

    QTemporaryDir FBin;
    QByteArray FOldPath;
    bool FOk = false;
};

} // namespace kro::test
