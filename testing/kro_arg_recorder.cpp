// A stand-in for the programs that the server starts and does not wait for (report generator, configuration
// sorter, phone-list updater, backup program): it appends one record of its arguments and of everything on its
// standard input to the file named after itself with ".rec" added, then ends. Tests read the records with
// testing/ArgRecorder.h. The record of a run is written with one append, so runs never interleave.
//
// Record: "run <argument count>\n", per argument "a <bytes>\n" followed by the bytes and "\n", then
// "i <bytes>\n" followed by the input and "\n", then "end\n".

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void Field(std::string& Out, char Kind, const std::string& Bytes) {
    Out += Kind;
    Out += ' ';
    Out += std::to_string(Bytes.size());
    Out += '\n';
    Out += Bytes;
    Out += '\n';
}

} // namespace

int main(int argc, char** argv) {
    std::string input;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        input.append(buffer, static_cast<size_t>(n));
    }
    std::string record = "run " + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) {
        Field(record, 'a', argv[i]);
    }
    Field(record, 'i', input);
    record += "end\n";

    const std::string name = std::string(argv[0]) + ".rec";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(name.c_str());
        return 1;
    }
    const ssize_t written = ::write(fd, record.data(), record.size());
    ::close(fd);
    return written == static_cast<ssize_t>(record.size()) ? 0 : 1;
}
