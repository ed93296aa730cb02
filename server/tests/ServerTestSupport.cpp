/*
 * Reads a shared block as a separate program would. The parent forks, the child opens and maps the
 * block by its system name and writes the bytes into a pipe, and the parent collects them until
 * end of file and then checks the exit status.
 */
#include "server/tests/ServerTestSupport.h"

#include "common/CU_ShareMem.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kro::test {

QByteArray ReadSharedBlockInChild(const QString& Name, std::size_t Size) {
    const std::string sysName = TSharedMem::SystemName(Name);
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls here: the parent may have had other threads at the fork.
        close(fds[0]);
        const int fd = shm_open(sysName.c_str(), O_RDONLY, 0);
        if (fd < 0) {
            _exit(1);
        }
        void* p = mmap(nullptr, Size, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            _exit(2);
        }
        const char* bytes = static_cast<const char*>(p);
        std::size_t done = 0;
        while (done < Size) {
            const ssize_t n = write(fds[1], bytes + done, Size - done);
            if (n <= 0) {
                _exit(3);
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    // The parent's write end must go first, or read would never see end of file.
    close(fds[1]);
    QByteArray out;
    if (pid > 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
            out.append(buf, n);
        }
        // Waiting comes after the reading: a child blocked on a full pipe would never exit.
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            out.clear();
        }
    }
    close(fds[0]);
    return out;
}

} // namespace kro::test
