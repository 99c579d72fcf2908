/*
 * Output is collected in a temporary file in the destination's own folder and then renamed over
 * the destination, so a reader finds either the old content or the complete new one. The
 * constructor opens the stream, callers write through it, and commit comes last because it closes
 * the stream. An object destroyed without a successful commit removes its temporary file.
 */
#include "output_file.h"

#include "instrument.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vqd4k18::cli {

namespace {

std::string folder_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    std::string pattern = folder_of(path_) + "/.vqd4k18-XXXXXX";
    const int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) fail("cannot create a file beside");
    temporary_ = pattern;
    // mkstemp makes the file private; the result should have the permissions a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        ::close(fd);
        fail("cannot write");
    }
}

OutputFile::~OutputFile() {
    if (stream_) std::fclose(stream_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::commit() {
    const bool written = std::ferror(stream_) == 0 && std::fflush(stream_) == 0;
    // fclose may change errno, so the reason of a failed flush is kept for the message.
    const int saved = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        errno = written ? errno : saved;
        fail("cannot write");
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail("cannot replace");
    // An empty name tells the destructor that nothing is left to unlink.
    temporary_.clear();
}

void OutputFile::fail(const char *doing) {
    const std::string reason = std::strerror(errno);
    throw DriverFailure(std::string(doing) + " " + path_ + " (" + reason + ")", VQD4K18_ERROR_FILE_WRITE);
}

}  // namespace vqd4k18::cli
