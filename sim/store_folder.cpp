// The file store kept in a folder: each file written whole, the folder held by one simulator.
#include "sim/store_folder.h"

#include "sim/state.h"

#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqd4k18::sim {

namespace {

// How rt::AtomicFile's temporary files begin. No stored file's name begins with a dot, so a
// temporary file is never taken for one.
constexpr char kTemporaryPrefix[] = ".vqd4k18-";
// Differs from kTemporaryPrefix, so the clean-up in load_store_folder cannot match it, and its
// leading dot keeps it from being a valid stored name.
constexpr char kLockName[] = ".lock-vqd4k18-sim";

// The rename or unlink lasts once the folder itself is on disk.
void sync_folder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The change itself has already been made, so failing to open the folder is not reported.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool read_file(int folder_fd, const char *name, std::string *content) {
    // O_NOFOLLOW makes a symbolic link fail to open, so load_store_folder lists it as ignored.
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info {};
    // Checked on the open descriptor, so the file tested is the one read.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    content->clear();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // Reached at the end of the file with ok still true, or after a read error with ok false;
        // content may then hold only a part.
        if (n <= 0) break;
        content->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool load_store_folder(const std::string &folder, int *lock_fd, std::map<std::string, std::string> *files,
                       std::string *ignored, std::string *message) {
    // An existing path is accepted whatever it is; if it is not a folder, opening the lock file
    // below fails.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *message = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    *lock_fd = ::open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // The lock belongs to the open descriptor, so the system drops it when the process dies, and a
    // lock file left behind blocks nobody. LOCK_NB makes a second simulator fail at once instead
    // of waiting.
    if (*lock_fd < 0 || ::flock(*lock_fd, LOCK_EX | LOCK_NB) != 0) {
        *message = (errno == EWOULDBLOCK ? folder + " is in use by another vqd4k18-sim"
                                          : "cannot lock " + folder + ": " + std::strerror(errno));
        // The message is built first because close may change errno.
        if (*lock_fd >= 0) ::close(*lock_fd);
        *lock_fd = -1;
        return false;
    }
    DIR *listing = ::opendir(folder.c_str());
    if (!listing) {
        *message = "cannot read " + folder + ": " + std::strerror(errno);
        ::close(*lock_fd);
        *lock_fd = -1;
        return false;
    }
    files->clear();
    ignored->clear();
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == kLockName) continue;
        // With the lock held, no other simulator can be midway through writing this file, so it is
        // a leftover.
        if (name.rfind(kTemporaryPrefix, 0) == 0) {
            ::unlinkat(::dirfd(listing), name.c_str(), 0);
            continue;
        }
        std::string content;
        // The name is tested before anything is read. "trace.dat" is valid but its key is
        // "TRACE.DAT", so lookups by key would never find it; it is ignored.
        if (!State::valid_file_name(name) || State::file_key(name) != name ||
            !read_file(::dirfd(listing), name.c_str(), &content)) {
            *ignored += name + "\n";
            continue;
        }
        (*files)[name] = std::move(content);
    }
    ::closedir(listing);
    // The lock descriptor stays open on success, and closing it is up to the caller.
    return true;
}

bool write_store_file(const std::string &folder, const std::string &name, const std::string &content) {
    if (!rt::write_file_atomic((folder + "/" + name).c_str(), reinterpret_cast<const unsigned char *>(content.data()),
                               content.size()))
        return false;
    // Comes after the write, so that the sync covers the new directory entry.
    sync_folder(folder);
    return true;
}

bool remove_store_file(const std::string &folder, const std::string &name) {
    // A file already gone counts as removed, so State::remove_file can still drop its entry.
    if (::unlink((folder + "/" + name).c_str()) != 0 && errno != ENOENT) return false;
    sync_folder(folder);
    return true;
}

}  // namespace vqd4k18::sim
