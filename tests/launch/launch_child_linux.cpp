// The program that the launching tests start: each job shows the tests what
// the child was given.
//   args ARG...        each argument as "<length>:<bytes>\n", so that any byte shows
//   env NAME...        "NAME=value" or "NAME unset", a line each
//   cwd                the current directory
//   cat                stdin copied to stdout
//   spew BYTES         BYTES to stdout and to stderr, a chunk to each in turn
//   exit CODE          exits with CODE
//   raise SIGNAL       ends by that signal
//   fds                the open descriptors, one a line (but the one reading them)
//   signals            the lines SigBlk and SigIgn of /proc/self/status (exec keeps
//                      the mask and ignored signals; handlers it resets itself)
//   sleep              sleeps until ended
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int list_fds() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) != own) std::printf("%s\n", entry->d_name);
    }
    closedir(dir);
    return 0;
}

int spew(long bytes) {
    std::string chunk(65536, 'o');
    std::string err_chunk(65536, 'e');
    for (long left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<long>(left, 65536));
        if (std::fwrite(chunk.data(), 1, n, stdout) != n) return 2;
        if (std::fwrite(err_chunk.data(), 1, n, stderr) != n) return 2;
        left -= static_cast<long>(n);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string job = argv[1];
    if (job == "args") {
        for (int i = 2; i < argc; ++i) {
            std::printf("%zu:", std::strlen(argv[i]));
            std::fwrite(argv[i], 1, std::strlen(argv[i]), stdout);
            std::printf("\n");
        }
        return 0;
    }
    if (job == "env") {
        for (int i = 2; i < argc; ++i) {
            const char* value = std::getenv(argv[i]);
            if (value) std::printf("%s=%s\n", argv[i], value);
            else std::printf("%s unset\n", argv[i]);
        }
        return 0;
    }
    if (job == "cwd") {
        char path[PATH_MAX];
        if (getcwd(path, sizeof path) == nullptr) return 2;
        std::printf("%s\n", path);
        return 0;
    }
    if (job == "cat") {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
        return 0;
    }
    if (job == "spew" && argc == 3) return spew(std::atol(argv[2]));
    if (job == "exit" && argc == 3) return std::atoi(argv[2]);
    if (job == "raise" && argc == 3) {
        signal(std::atoi(argv[2]), SIG_DFL);
        raise(std::atoi(argv[2]));
        return 101;
    }
    if (job == "fds") return list_fds();
    if (job == "signals") {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
                std::printf("%s\n", line.c_str());
            }
        }
        return 0;
    }
    if (job == "sleep") {
        for (;;) pause();
    }
    return 100;
}
