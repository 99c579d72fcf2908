// The one way files get written. Nothing here touches the umask: a process-wide setting changed
// for a moment would give a file that another thread creates meanwhile the wrong permissions.
#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace vqd4k18::rt {
namespace {

std::atomic<FileFaultHook> fault_hook{nullptr};
std::atomic<unsigned long> temporary_serial{0};

// errno the tests' hook gives this step, 0 for none.
int injected_fault(FileStep step) {
    const FileFaultHook hook = fault_hook.load();
    return hook ? hook(step) : 0;
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr char kTemporaryPrefix[] = ".vqd4k18-";
constexpr char kTemporarySuffix[] = ".tmp";

// The writer's process id in a temporary file name of ours (".vqd4k18-PID-N.tmp"), else 0.
pid_t writer_of(const char *name) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1, suffix = sizeof kTemporarySuffix - 1;
    const std::size_t length = std::strlen(name);
    if (length <= prefix + suffix || std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
        std::strcmp(name + length - suffix, kTemporarySuffix) != 0)
        return 0;
    const char *const end = name + length - suffix;
    long pid = 0;
    const char *p = name + prefix;
    for (; p < end && *p >= '0' && *p <= '9' && pid < 1L << 30; ++p) pid = pid * 10 + (*p - '0');
    if (p == name + prefix || p >= end || *p != '-') return 0;
    for (++p; p < end; ++p)
        if (*p < '0' || *p > '9') return 0;
    return static_cast<pid_t>(pid);
}

// Temporary files of ours whose writer is gone (killed, or stopped by a second Ctrl-C) are
// removed from a folder the first time this process writes there; a process that exists, or
// that this user may not signal, is left alone.
void remove_abandoned_temporaries(const std::string &folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert(folder).second) return;
    }
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dir_fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t writer = writer_of(entry->d_name);
        if (writer <= 0 || writer == ::getpid()) continue;
        if (::kill(writer, 0) != 0 && errno == ESRCH) ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Moves the finished temporary file to path. Not replacing, the kernel decides at this very
// moment whether path exists (RENAME_NOREPLACE, or a hard link where the file system lacks it).
int move_into_place(const std::string &temporary, const std::string &path, bool replace) {
    if (replace) return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(temporary.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temporary.c_str());
    return 0;
}

// A temporary file under a name no other writer in this or another process picks: the process
// id and a serial number, and the next number when a file of a killed process has it already.
int create_temporary(const std::string &folder, std::string *name) {
    remove_abandoned_temporaries(folder);
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        *name = folder + "/" + kTemporaryPrefix + std::to_string(::getpid()) + "-" +
                std::to_string(temporary_serial++) + kTemporarySuffix;
        // 0666: the kernel takes the umask off, as for any new file.
        const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

void set_file_fault_hook(FileFaultHook hook) { fault_hook.store(hook); }

AtomicFile::~AtomicFile() {
    if (!temporary_.empty()) fail(failed_step_, ECANCELED);
    close_stream();  // what it still buffers goes nowhere
}

bool AtomicFile::fail(FileStep step, int error) {
    // The stream stays open for its user; its writes fail from here on.
    if (error_ == 0) {
        error_ = error != 0 ? error : EIO;
        failed_step_ = step;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    errno = error_;
    return false;
}

void AtomicFile::close_stream() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
}

bool AtomicFile::create(const std::string &path) {
    path_ = path;
    if (const int fault = injected_fault(FileStep::create)) return fail(FileStep::create, fault);
    fd_ = create_temporary(folder_of(path), &temporary_);
    if (fd_ < 0) {
        temporary_.clear();
        return fail(FileStep::create, errno);
    }
    return true;
}

bool AtomicFile::write(const void *data, std::size_t count) {
    if (error_ != 0 || fd_ < 0) return fail(FileStep::write, error_ != 0 ? error_ : EBADF);
    if (const int fault = injected_fault(FileStep::write)) return fail(FileStep::write, fault);
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd_, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(FileStep::write, n < 0 ? errno : ENOSPC);
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::FILE *AtomicFile::stream() {
    if (stream_ || error_ != 0) return stream_;
    cookie_io_functions_t functions{};
    // stdio takes 0 for an error here; the failure itself is kept by write().
    functions.write = [](void *self, const char *data, std::size_t count) -> ssize_t {
        return static_cast<AtomicFile *>(self)->write(data, count) ? static_cast<ssize_t>(count) : 0;
    };
    stream_ = ::fopencookie(this, "w", functions);
    if (!stream_) fail(FileStep::write, errno);
    return stream_;
}

bool AtomicFile::commit(bool replace) {
    if (stream_) {
        const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
        const int error = errno;
        close_stream();
        if (!flushed) return fail(FileStep::write, error_ != 0 ? error_ : error);
    }
    if (error_ != 0 || fd_ < 0) return fail(FileStep::write, error_ != 0 ? error_ : EBADF);
    if (const int fault = injected_fault(FileStep::sync)) return fail(FileStep::sync, fault);
    if (::fsync(fd_) != 0) return fail(FileStep::sync, errno);
    const int fault = injected_fault(FileStep::close);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || fault != 0) return fail(FileStep::close, fault != 0 ? fault : errno);
    if (const int rename_fault = injected_fault(FileStep::rename)) return fail(FileStep::rename, rename_fault);
    if (const int error = move_into_place(temporary_, path_, replace)) return fail(FileStep::rename, error);
    temporary_.clear();
    return true;
}

bool write_file_atomic(const char *path, const unsigned char *data, std::size_t count, bool replace) {
    int error = 0;
    {
        AtomicFile file;
        if (file.create(path) && file.write(data, count) && file.commit(replace)) return true;
        error = errno;
    }
    errno = error;
    return false;
}

}  // namespace vqd4k18::rt
