#pragma once
// What the connection intake and the consoles' sessions reach of the server's other parts, as small interfaces:
// the session loop that takes over a console's connection after login, and the firmware task list.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace kro {

// What a logged-in console's session is to the connection that carries it.
class TConnectionSession {
public:
    virtual ~TConnectionSession() = default;
    // The session's receive loop, on the connection's thread; returns when the connection ends, with the text
    // that says why (empty for an orderly end).
    virtual QString Execute() = 0;
    // The login proof the console was given with its login (before Execute).
    virtual void KeepLoginProof(const QByteArray& Proof) { static_cast<void>(Proof); }
};

// The firmware upgrade tasks as the sessions reach them (commands 1008, 1281 to 1285 and 1288).
class TFirmwareTaskService {
public:
    virtual ~TFirmwareTaskService() = default;
    // Appends a task made from a 323-byte task record.
    virtual int AddTask(QByteArrayView Record) = 0;
    // Deletes the task with the record's identifier and, when one was deleted, adds the record anew.
    virtual bool RetryTask(QByteArrayView Record) = 0;
    virtual bool DeleteTask(std::int64_t TaskID) = 0;
    virtual bool PauseTask(std::int64_t TaskID) = 0;
    // Attaches the target devices of a 1285 frame to its task and queues them: the inflated length, or -1 when
    // the frame is malformed or names no task.
    virtual int SetTaskDevices(QByteArrayView Frame) = 0;
    // Every task record in list order, taken under the task lock and compressed (zlib, level 9); Count receives
    // the number of tasks. No tasks: empty and 0. False when compressing failed.
    virtual bool GetTaskStates(QByteArray& Compressed, int& Count) = 0;
    // The number of simultaneous upgrades that command 1008 sends; the pool keeps the upgraders it has.
    virtual void SetPoolSize(int Size) = 0;
};

} // namespace kro
