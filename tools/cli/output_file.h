// A file the program writes whole or not at all: a temporary file beside the destination,
// renamed over it once everything is written, removed when anything goes wrong.
#pragma once

#include <cstdio>
#include <string>

namespace vqd4k18::cli {

class OutputFile {
public:
    // Creates the temporary file at once, so that an unwritable destination is reported before
    // the instrument is touched. Throws DriverFailure (VQD4K18_ERROR_FILE_WRITE) on failure.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }
    const std::string &path() const { return path_; }
    // Flushes, closes and renames over the destination; throws DriverFailure on failure.
    void commit();

private:
    [[noreturn]] void fail(const char *doing);
    std::string path_;
    std::string temporary_;
    std::FILE *stream_ = nullptr;
};

}  // namespace vqd4k18::cli
