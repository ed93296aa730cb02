#pragma once
// A named block of memory shared by the processes of one host (POSIX shm_open/mmap), with an optional
// companion lock named after the block + "_Lock" (an empty shared-memory object held with flock, so the lock
// is released when its holder dies). Programs find each other's blocks by name and share nothing but the
// block's layout and, where used, the lock.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kro {

// Raised when a block cannot be created, opened or mapped; the message is also in "Log/ShareMem.Txt".
class EShareMemError : public std::runtime_error {
public:
    EShareMemError(const QString& Message, int Code);
    QString Message() const { return QString::fromStdString(what()); }
    // The system error number (errno) of the failed call; 0 when there was none.
    int Code() const { return FCode; }

private:
    int FCode;
};

// How a block is obtained.
enum class ShareMemMode : std::uint8_t {
    OpenOnly, // only an existing block; a missing one is a failure
    // An existing block, mapped for reading only: what the programs that only read a block use, so that
    // read permission (a group member of a 0640 block) is enough. Writing through Data() faults.
    OpenReadOnly,
    CreateOrOpen, // create the block, or open it when another process already made it
    // The owner's form: a block (and lock) of that name left by an earlier run that crashed is removed first,
    // so the owner starts from zeros; the owner removes the name again when it frees the object.
    CreateFresh,
};

class TSharedMem {
public:
    // CreateNew true: create or open; false: open only.
    TSharedMem(const QString& Name, bool CreateNew, bool UseLock, std::size_t Size);
    TSharedMem(const QString& Name, ShareMemMode Mode, bool UseLock, std::size_t Size);
    ~TSharedMem();
    TSharedMem(const TSharedMem&) = delete;
    TSharedMem& operator=(const TSharedMem&) = delete;

    // Start of the mapped bytes; a new block is zero-filled. Read-only in OpenReadOnly mode.
    std::uint8_t* Data() const { return FData; }
    std::size_t Size() const { return FSize; }
    // True when this object made the block (it did not exist before).
    bool Created() const { return FCreated; }
    // The block's name (and its lock's) is removed when this object is freed, as the owner's form does: for a
    // block that this object made and that nobody else should find after its maker ends.
    void RemoveNameWhenFreed() { FOwnsName = true; }
    bool UseLock() const { return FLockFd >= 0; }
    bool ReadOnly() const { return FReadOnly; }
    const QString& Name() const { return FName; }

    // Wait for the companion lock / release it; without lock both do nothing. The lock excludes other
    // objects of any process and the other threads using this object; the system drops a dead holder's hold.
    // Not re-entrant: a thread that holds the lock must not take it again; the taking thread releases it.
    void Lock();
    void Unlock();

    // The system name of a block ("/" + name; "/", "\" and "%" are written as "%2F", "%5C", "%25").
    static std::string SystemName(const QString& Name);

private:
    [[noreturn]] void Fail(const QString& Name, int Code, const QString& Extra = QString());
    void OpenLock(const QString& Name);

    QString FName;
    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    bool FCreated = false;
    bool FOwnsName = false;
    bool FReadOnly = false;
    bool FOpenOnly = false; // a block that only its owner makes: missing means "not found"
    int FLockFd = -1;
    std::mutex FThreadLock;
};

// Writes "Detet : yyyy.MM.dd HH:mm:ss -" + Message as the whole of "Log/ShareMem.Txt" under the home folder
// and raises EShareMemError with Message and Code.
[[noreturn]] void RaiseShareMemError(const QString& Message, int Code = 0);

} // namespace kro
