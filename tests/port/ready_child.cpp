// A small program that the launch tests start in place of a real one. The test drives it through the FIFO
// named by HIVEMESH_TEST_GATE, one command byte at a time:
//   'r'  write the ready byte to the descriptor named by HIVEMESH_READY_FD
//   'c'  close that descriptor without writing
//   'a'  write a report to the file named by HIVEMESH_TEST_REPORT: "arg=<text>" per argument, then
//        "fd=<number>" per open descriptor (the FIFO's own aside)
//   'x'  exit; so does the end of the FIFO
// The program opens the FIFO at once, so a test that can open its writing end knows the program runs.
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> openDescriptors(int except) {
    std::vector<int> descriptors;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) {
        return descriptors;
    }
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::stoi(entry->d_name);
        if (fd != except && fd != dirfd(folder)) {
            descriptors.push_back(fd);
        }
    }
    closedir(folder);
    return descriptors;
}

void writeReport(int argc, char** argv, int gateFd) {
    std::string report;
    for (int index = 1; index < argc; ++index) {
        report += std::string("arg=") + argv[index] + "\n";
    }
    for (int fd : openDescriptors(gateFd)) {
        report += "fd=" + std::to_string(fd) + "\n";
    }
    const char* reportPath = std::getenv("HIVEMESH_TEST_REPORT");
    const int out = reportPath ? open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (out >= 0) {
        (void)!write(out, report.data(), report.size());
        close(out);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* gatePath = std::getenv("HIVEMESH_TEST_GATE");
    const char* readyText = std::getenv("HIVEMESH_READY_FD");
    if (!gatePath) {
        return 2;
    }
    const int readyFd = readyText ? std::stoi(readyText) : -1;
    const int gate = open(gatePath, O_RDONLY | O_CLOEXEC);
    if (gate < 0) {
        return 2;
    }
    char command = 0;
    while (read(gate, &command, 1) == 1) {
        switch (command) {
        case 'r':
            (void)!write(readyFd, "1", 1);
            break;
        case 'c':
            close(readyFd);
            break;
        case 'a':
            writeReport(argc, argv, gate);
            break;
        case 'x':
            return 0;
        default:
            break;
        }
    }
    return 0;
}
