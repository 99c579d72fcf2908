// Every file that the driver and the command-line program write, written whole or not at all:
// a temporary file beside the destination, created exclusively with the permissions the umask
// gives any new file, written, synced, then renamed over the destination -- or, when the caller
// must not replace one, moved there only if no file has appeared there meanwhile. On every
// failure the destination is as it was and the temporary file is gone. A writer also removes the
// temporary files of its pattern that a process now gone left in the folder it writes to.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vqd4k18::rt {

// The steps of a write, in order: what failed, for messages and for the tests' failure seam.
enum class FileStep { create, write, sync, close, rename };

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();  // a file not committed is abandoned
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file beside path, so that an unwritable destination shows before
    // anything else is done. Every operation below returns false with errno set on failure, and
    // then keeps failing: the temporary file is already gone.
    bool create(const std::string &path);
    bool write(const void *data, std::size_t count);
    // A stdio stream whose output goes through write(), the same one at every call; null on
    // failure. commit() flushes and closes it.
    std::FILE *stream();
    // Syncs, closes and renames over the destination. replace false: a destination that exists
    // at this moment is kept and the commit fails with EEXIST.
    bool commit(bool replace = true);

    const std::string &path() const { return path_; }
    // The file being written, beside the destination; empty once it is gone or renamed.
    const std::string &temporary_path() const { return temporary_; }
    FileStep failed_step() const { return failed_step_; }

private:
    bool fail(FileStep step, int error);
    void close_stream();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::FILE *stream_ = nullptr;
    int error_ = 0;  // errno of the failure, once there was one
    FileStep failed_step_ = FileStep::create;
};

// The whole file in one call; false with errno set on failure (EEXIST: replace was false and the
// destination exists, kept as it was).
bool write_file_atomic(const char *path, const unsigned char *data, std::size_t count, bool replace = true);

// For tests: asked before each step; a non-zero answer fails that step with that errno.
using FileFaultHook = int (*)(FileStep step);
void set_file_fault_hook(FileFaultHook hook);  // nullptr: no faults

}  // namespace vqd4k18::rt
