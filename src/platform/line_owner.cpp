// Finding the holder of a serial line's lock in the kernel's list of file locks.
#include "platform/line_owner.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vqd4k18::platform {

namespace {

constexpr const char *kLockList = "/proc/locks";
// Far more locks than a machine holds: the list is read to its end or this many lines.
constexpr int kMostLockLines = 100000;

std::string program_of(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    std::FILE *file = std::fopen(path, "re");
    if (!file) return {};
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (!read) return {};
    name[std::strcspn(name, "\n")] = '\0';
    return name;
}

}  // namespace

bool find_line_owner(const std::string &device, int *pid, std::string *program) {
    *pid = 0;
    program->clear();
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return false;
    std::FILE *locks = std::fopen(kLockList, "re");
    if (!locks) return false;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF": the holder, then the inode as
    // major:minor:number of the file system that holds it. A line of a waiting lock ("->") is
    // passed over: it does not hold the line.
    char line[256];
    for (int n = 0; n < kMostLockLines && std::fgets(line, sizeof line, locks); ++n) {
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        int holder = 0;
        unsigned major_number = 0, minor_number = 0;
        std::uintmax_t inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%" SCNuMAX, kind, mode, access, &holder, &major_number,
                        &minor_number, &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0 || holder <= 0) continue;
        if (major_number != major(info.st_dev) || minor_number != minor(info.st_dev) || inode != info.st_ino) continue;
        *pid = holder;
        *program = program_of(holder);
        break;
    }
    std::fclose(locks);
    return *pid > 0;
}

}  // namespace vqd4k18::platform
