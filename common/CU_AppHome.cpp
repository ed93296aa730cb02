/*
 * Keeps one home folder for the whole process behind a mutex and builds paths from it.
 * InitFromArgs or Set stores the folder; failing that, the first call of Path fills it from the
 * environment or the executable's folder and later calls return that same text. A later Set still
 * replaces it. The shipped-file lookups take the home as a parameter and do not read the stored
 * one.
 */
#include "common/CU_AppHome.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace kro {

namespace {

std::mutex g_homeLock;
QString g_home; // empty until chosen

QString SelfExe() {
    const QFileInfo fi(QStringLiteral("/proc/self/exe"));
    return fi.exists() ? fi.canonicalFilePath() : QString();
}

QString DefaultHome() {
    const QByteArray env = qgetenv("KRO_HOME");
    if (!env.isEmpty()) {
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    }
    return AppHome::ExecutableFolder();
}

} // namespace

QString AppHome::InitFromArgs(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--")) {
            break; // every word after it is an argument
        }
        // A "--home" that is the last word has no folder after it and is passed over here, so the
        // default applies.
        if (a == QLatin1String("--home") && i + 1 < argc) {
            Set(QString::fromLocal8Bit(argv[i + 1]));
            return Path();
        }
        if (a.startsWith(QLatin1String("--home="))) {
            Set(a.mid(7));
            return Path();
        }
    }
    return Path();
}

void AppHome::Set(const QString& Folder) {
    std::lock_guard lock(g_homeLock);
    g_home = QDir::cleanPath(QDir(Folder).absolutePath());
}

QString AppHome::Path() {
    std::lock_guard lock(g_homeLock);
    if (g_home.isEmpty()) {
        // Runs with g_homeLock held, and the mutex is not recursive: nothing DefaultHome calls may
        // use Path or Set.
        g_home = DefaultHome();
    }
    return g_home;
}

QString AppHome::FilePath(const QString& Relative) {
    return QDir(Path()).filePath(Relative);
}

QString AppHome::ExecutableName() {
    return QFileInfo(SelfExe()).fileName();
}

QString AppHome::ExecutableFolder() {
    const QString exe = SelfExe();
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

QStringList AppHome::ShippedPaths(const QString& Home, const QString& Relative) {
    QStringList paths;
    if (!Home.isEmpty()) {
        paths << QDir::cleanPath(QDir(Home).filePath(Relative));
    }
    const QString beside = QDir::cleanPath(QDir(ExecutableFolder()).filePath(Relative));
    // Both paths went through cleanPath, so the same folder compares equal as text.
    if (!paths.contains(beside)) {
        paths << beside;
    }
    return paths;
}

QString AppHome::ShippedFile(const QString& Home, const QString& Relative) {
    const QStringList paths = ShippedPaths(Home, Relative);
    for (const QString& path : paths) {
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    // Never an empty list: without Home, the path beside the executable is still added.
    return paths.front();
}

QString AppHome::NotServerHome(const QString& Home, const QString& IniName) {
    if (QFileInfo(QDir(Home).filePath(IniName)).isFile()) {
        return QString();
    }
    return Home +
           (QFileInfo(Home).isDir() ? QStringLiteral(" holds no ") + IniName : QStringLiteral(" does not exist")) +
           QStringLiteral(": it is not the server's home folder (--home DIR)");
}

} // namespace kro
