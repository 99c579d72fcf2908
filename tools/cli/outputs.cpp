// The computer files the program writes, and the rule they follow.
#include "outputs.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace vqd4k18::cli {

namespace {

std::string folder_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// One spelling per file: the folder resolved, the name as given.
std::string identity_of(const std::string &path) {
    if (path == "-") return path;
    char resolved[PATH_MAX];
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return ::realpath(folder_of(path).c_str(), resolved) ? std::string(resolved) + "/" + name : path;
}

// The temporary files of the Outputs being written, as fixed room a signal handler may read.
constexpr int kTemporarySlots = 16;
char temporary_files[kTemporarySlots][PATH_MAX];
volatile std::sig_atomic_t temporary_in_use[kTemporarySlots];

int remember_temporary(const std::string &path) {
    if (path.empty() || path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        if (temporary_in_use[slot]) continue;
        std::memcpy(temporary_files[slot], path.c_str(), path.size() + 1);
        temporary_in_use[slot] = 1;
        return slot;
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot >= 0) temporary_in_use[slot] = 0;
}

[[noreturn]] void fail_locally(const std::string &path, const char *doing) {
    throw std::runtime_error(std::string(doing) + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void refuse_existing(const std::string &path, bool overwrite) {
    struct stat info {};
    if (path == "-" || overwrite || ::stat(path.c_str(), &info) != 0) return;
    throw std::runtime_error("'" + path + "' exists: " + kOverwriteHint);
}

void refuse_same_file(const std::vector<std::string> &paths) {
    // One look-up per path: a run of thousands of frames plans its files in linear time.
    std::unordered_set<std::string> seen;
    seen.reserve(paths.size());
    for (const std::string &path : paths)
        if (!seen.insert(identity_of(path)).second)
            throw std::runtime_error(path == "-" ? std::string("two outputs name standard output")
                                                 : "two outputs name the same file '" + path + "'");
}

std::string numbered_path(const std::string &path, int number) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string suffix = "-" + std::to_string(number);
    return has_extension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

void require_readable(const std::string &path) {
    if (::access(path.c_str(), R_OK) != 0) fail_locally(path, "cannot read");
}

void require_writable_folder(const std::string &path) {
    const std::string folder = folder_of(path);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) fail_locally(path, "cannot write");
}

void remove_temporary_files_now() {
    for (int slot = 0; slot < kTemporarySlots; ++slot)
        if (temporary_in_use[slot]) ::unlink(temporary_files[slot]);
}

Output::Output(const std::string &path) : path_(path) {
    if (path == "-") return;
    // A file there now passed the overwrite rule; one that appears while this runs is another
    // program's, and is kept.
    struct stat info {};
    replace_ = ::stat(path.c_str(), &info) == 0;
    file_ = std::make_unique<rt::AtomicFile>();
    if (!file_->create(path) || !file_->stream()) fail_locally(path, "cannot write");
    slot_ = remember_temporary(file_->temporary_path());
}

Output::~Output() { forget_temporary(slot_); }

std::FILE *Output::stream() const { return file_ ? file_->stream() : stdout; }

void Output::commit() {
    if (!file_) {
        if (std::fflush(stdout) != 0) fail_locally("standard output", "cannot write");
        return;
    }
    // Renamed, or gone on failure: no longer a temporary file to remove.
    const bool committed = file_->commit(replace_);
    const int error = errno;
    forget_temporary(slot_);
    slot_ = -1;
    if (committed) return;
    errno = error;
    if (errno == EEXIST)
        throw std::runtime_error("'" + path_ + "' was made by another program while this ran: kept, and " +
                                 "nothing written there");
    fail_locally(path_, file_->failed_step() == rt::FileStep::rename ? "cannot replace" : "cannot write");
}

}  // namespace vqd4k18::cli
