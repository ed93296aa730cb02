/*
 * Lists, uploads and deletes files in the root folder of an FTP server through libcurl. List,
 * Upload and Delete each open their own handle with OpenSession, attach the cancel check with
 * Watch and leave the reason of a failure in FError. An upload arrives under a temporary name and
 * is renamed once complete, so a broken transfer does not replace an existing image. FWatch,
 * FError and FNoAnswer are shared by the calls on one object, so these have to run one after
 * another.
 */
#include "console/fwupgrade/U_FtpTransfer.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kro::console {

namespace {

struct CurlDeleter {
    void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};
using TCurl = std::unique_ptr<CURL, CurlDeleter>;
using TSlist = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl wants its global set-up done before handles are used; call_once keeps it to one run even
// when several threads create transfers together.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TSlist Commands(const QStringList& Lines) {
    curl_slist* list = nullptr;
    for (const QString& line : Lines) {
        // curl_slist_append copies the text, so the temporary UTF-8 buffer may vanish after the
        // call.
        list = curl_slist_append(list, line.toUtf8().constData());
    }
    return TSlist(list);
}

size_t CollectText(char* Data, size_t Size, size_t Count, void* Target) {
    // The full count has to be returned, because libcurl takes any other number as a write error
    // and ends the transfer.
    static_cast<QByteArray*>(Target)->append(Data, static_cast<qsizetype>(Size * Count));
    return Size * Count;
}

size_t ReadFile(char* Buffer, size_t Size, size_t Count, void* Source) {
    const qint64 n = static_cast<QFile*>(Source)->read(Buffer, static_cast<qint64>(Size * Count));
    // A result of 0 tells libcurl that the file has ended. A read error is -1 and must become the
    // abort code, as a plain cast would turn it into a huge size.
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

} // namespace

void TFtpTransfer::Watch(void* Handle, const TProgress* Progress) {
    // libcurl keeps the address of FWatch, and FWatch that of Progress, so both must stay in place
    // until curl_easy_perform returns.
    FWatch = {Progress, FCancel};
    // The lambda captures nothing, which lets it convert to the plain function pointer libcurl
    // needs; its state comes through Target.
    const auto report = [](void* Target, curl_off_t, curl_off_t, curl_off_t UploadTotal, curl_off_t UploadDone) -> int {
        const auto* watch = static_cast<const TWatch*>(Target);
        if (watch->Cancel != nullptr && watch->Cancel->load()) {
            return 1; // ends the call as aborted
        }
        if (watch->Progress != nullptr && *watch->Progress) {
            (*watch->Progress)(UploadDone, UploadTotal);
        }
        return 0;
    };
    CURL* h = static_cast<CURL*>(Handle);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(report));
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &FWatch);
    // libcurl calls the progress function only with this option at 0; otherwise neither progress
    // nor a cancel request would be noticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

TFtpTransfer::TFtpTransfer(TFtpSite Site) : FSite(std::move(Site)) {
    GlobalInit();
}

// Names go into the RNFR, RNTO and DELE lines as they stand, so a line break would split the
// command and a slash would point to another folder.
bool TFtpTransfer::IsSafeRemoteName(const QString& Name) {
    if (Name.isEmpty() || Name == QLatin1String(".") || Name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : Name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            return false;
        }
    }
    return true;
}

QString TFtpTransfer::UploadName(const QString& Name) {
    return QStringLiteral(".upload.") + Name;
}

namespace {

// A handle set up for the site's root folder with the session's options; the error text goes to ErrorBuffer.
TCurl OpenSession(const TFtpSite& Site, char* ErrorBuffer, const QString& Path = QString()) {
    TCurl curl(curl_easy_init());
    if (!curl) {
        return curl;
    }
    // With an empty Path the URL ends in "/", which libcurl treats as a directory to list; an
    // upload passes its file name instead.
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(Site.Host);
    url.setPort(Site.Port);
    url.setPath(QLatin1Char('/') + Path);
    const QByteArray address = url.toEncoded();
    const QByteArray user = Site.User.toUtf8();
    const QByteArray password = Site.Password.toUtf8();
    CURL* h = curl.get();
    // libcurl copies these strings, so the local byte arrays may go out of scope. It does not copy
    // ErrorBuffer, which must outlive the handle.
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ErrorBuffer);
    // Keeps libcurl from using signals for its time-outs, which matters in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // The "*" turns off proxies for all hosts, including those set through environment variables.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Site.ConnectTimeoutMs));
    // The option takes whole seconds, so the time is rounded up: 1500 ms gives 2, and 500 ms gives
    // 1 instead of 0.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((Site.ResponseTimeoutMs + 999) / 1000));
    // A transfer that stalls for the response time-out ends.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((Site.ResponseTimeoutMs + 999) / 1000));
    // Passive connections are opened with PASV directly, without trying EPSV first.
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
    // Images need binary mode, since a text transfer may convert line ends and so change the file.
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    return curl;
}

} // namespace

// The buffer holds the more precise message but can be empty, in which case the general text of
// the code is used.
void TFtpTransfer::Failed(int Code, const char* Error) {
    const auto rc = static_cast<CURLcode>(Code);
    FError = QString::fromUtf8(Error[0] != '\0' ? Error : curl_easy_strerror(rc));
    // A time-out in the middle of a transfer counts as no answer too, while a refused login does
    // not.
    FNoAnswer = rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_GOT_NOTHING;
}

// Succeeds only if connecting, logging in and listing the folder all work.
bool TFtpTransfer::Probe() {
    QStringList ignored;
    return List(ignored);
}

bool TFtpTransfer::List(QStringList& Lines) {
    Lines.clear();
    char error[CURL_ERROR_SIZE] = {};
    TCurl curl = OpenSession(FSite, error);
    if (!curl) {
        FError = QStringLiteral("no FTP session");
        FNoAnswer = false;
        return false;
    }
    QByteArray listing;
    Watch(curl.get(), nullptr);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &listing);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
        Failed(rc, error);
        return false;
    }
    for (const QByteArray& line : listing.split('\n')) {
        // Trimming also removes the carriage return that FTP listings have before each line feed.
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty()) {
            Lines << text;
        }
    }
    FError.clear();
    FNoAnswer = false;
    return true;
}

bool TFtpTransfer::Upload(const QString& LocalFile, const QString& RemoteName, const TProgress& Progress) {
    if (!IsSafeRemoteName(RemoteName)) {
        FError = QStringLiteral("not a file name the server can take: %1").arg(RemoteName);
        return false;
    }
    QFile file(LocalFile);
    if (!file.open(QIODevice::ReadOnly)) {
        FError = QStringLiteral("cannot read %1: %2").arg(LocalFile, file.errorString());
        return false;
    }
    const QString temporary = UploadName(RemoteName);
    char error[CURL_ERROR_SIZE] = {};
    TCurl curl = OpenSession(FSite, error, temporary);
    if (!curl) {
        FError = QStringLiteral("no FTP session");
        FNoAnswer = false;
        return false;
    }
    CURL* h = curl.get();
    // libcurl sends these commands in order after a transfer without error, so RNFR must precede
    // RNTO. It does not copy the list, which has to live until the call ends.
    const TSlist rename = Commands({QStringLiteral("RNFR ") + temporary, QStringLiteral("RNTO ") + RemoteName});
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFile);
    curl_easy_setopt(h, CURLOPT_READDATA, &file);
    // The size gives the progress function its total and lets libcurl report an upload that ended
    // short.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size()));
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, rename.get());
    Watch(h, &Progress);
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        FError.clear();
        FNoAnswer = false;
        return true;
    }
    Failed(rc, error);
    // A part that arrived is removed; the image of that name was never touched.
    const QString kept = FError;
    const bool noAnswer = FNoAnswer;
    Delete(temporary);
    // Delete sets both fields itself and clears them on success, so the reason of the failed
    // upload is put back afterwards.
    FError = kept;
    FNoAnswer = noAnswer;
    return false;
}

bool TFtpTransfer::Delete(const QString& RemoteName) {
    if (!IsSafeRemoteName(RemoteName)) {
        FError = QStringLiteral("not a file name the server can take: %1").arg(RemoteName);
        return false;
    }
    char error[CURL_ERROR_SIZE] = {};
    TCurl curl = OpenSession(FSite, error);
    if (!curl) {
        FError = QStringLiteral("no FTP session");
        FNoAnswer = false;
        return false;
    }
    Watch(curl.get(), nullptr);
    const TSlist command = Commands({QStringLiteral("DELE ") + RemoteName});
    curl_easy_setopt(curl.get(), CURLOPT_QUOTE, command.get());
    // The command does the work by itself; without this option libcurl would go on to fetch the
    // folder's listing.
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
        Failed(rc, error);
        return false;
    }
    FError.clear();
    FNoAnswer = false;
    return true;
}

} // namespace kro::console
