#pragma once
// The firmware image server's FTP session through libcurl: the detailed listing of its current folder, a binary
// upload that lands under its own name only when complete, and deletion. Each call blocks; callers run it on a
// worker thread, and may end it early through a cancel flag that libcurl looks at while it waits (about once a
// second). The password goes to libcurl as its own option, never into a URL, a log or an error text.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace kro::console {

struct TFtpSite {
    QString Host;
    int Port = 21;
    QString User;
    QString Password;
    int ConnectTimeoutMs = 5000;   // the connection and the login
    int ResponseTimeoutMs = 10000; // each answer of the server
};

class TFtpTransfer {
public:
    // Done and total bytes of an upload; may be called on the worker thread.
    using TProgress = std::function<void(std::int64_t Done, std::int64_t Total)>;

    explicit TFtpTransfer(TFtpSite Site);
    // A call under way ends, failed, soon after Cancel is set; it must outlive the calls.
    void SetCancel(const std::atomic<bool>* Cancel) { FCancel = Cancel; }

    // Logs in and out again: true when the server takes the user.
    bool Probe();
    // The lines of a detailed LIST of the current folder.
    bool List(QStringList& Lines);
    // Sends LocalFile in binary under a temporary name and renames it to RemoteName when it is complete, so that
    // a failed upload leaves an image of that name as it was.
    bool Upload(const QString& LocalFile, const QString& RemoteName, const TProgress& Progress = {});
    bool Delete(const QString& RemoteName);

    // What went wrong in the last call.
    const QString& Error() const { return FError; }
    // The last call failed because the server did not answer: nothing listens at its address and port, or it
    // stayed silent past a time-out. A server that answered with a refusal did answer.
    bool NoAnswer() const { return FNoAnswer; }

    // A name that may travel in an FTP command: not empty, no folder and no control character.
    static bool IsSafeRemoteName(const QString& Name);
    // The temporary name of an upload of Name: one that the image listing never shows.
    static QString UploadName(const QString& Name);

private:
    // Points libcurl's progress calls at Progress and the cancel flag.
    void Watch(void* Handle, const TProgress* Progress);
    // Keeps why libcurl's call failed (its code Code and text Error).
    void Failed(int Code, const char* Error);

    TFtpSite FSite;
    QString FError;
    bool FNoAnswer = false;
    const std::atomic<bool>* FCancel = nullptr;
    struct TWatch {
        const TProgress* Progress = nullptr;
        const std::atomic<bool>* Cancel = nullptr;
    } FWatch;
};

} // namespace kro::console
