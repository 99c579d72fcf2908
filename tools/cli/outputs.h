// The computer files the program writes, under one rule: an existing file is kept and the
// command refused before anything is sent, unless --overwrite is given; two outputs of one
// command naming the same file are refused; "-" names standard output where a subcommand
// takes it. Files are written whole or not at all.
#pragma once

#include "platform/atomic_file.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vqd4k18::cli {

constexpr const char *kOverwriteHint = "give --overwrite to replace it";

// Throws when the file exists and overwrite is false, naming --overwrite.
void refuse_existing(const std::string &path, bool overwrite);
// Throws when two of the paths (standard output counted as one) are the same file.
void refuse_same_file(const std::vector<std::string> &paths);
// "wave.csv" with frame 3 is "wave-3.csv".
std::string numbered_path(const std::string &path, int number);
// Throws with the system's reason when the file cannot be read.
void require_readable(const std::string &path);
// The destination's folder exists and takes new files; throws with the system's reason.
void require_writable_folder(const std::string &path);

// A destination being written: standard output for "-", else a file that appears whole when
// committed and not at all when the destination is dropped uncommitted; a file that another
// program makes at the destination meanwhile is kept, and the commit fails. Local failures carry
// the system's reason.
class Output {
public:
    explicit Output(const std::string &path);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    std::FILE *stream() const;
    const std::string &path() const { return path_; }
    bool is_standard_output() const { return !file_; }
    void commit();

private:
    std::string path_;
    std::unique_ptr<rt::AtomicFile> file_;
    bool replace_ = false;  // the destination existed when the output began
    int slot_ = -1;         // where its temporary file is known to remove_temporary_files_now
};

// Removes the temporary file of every Output being written, from a signal handler (it calls
// unlink alone): a second Ctrl-C ends the program at once and leaves none behind.
void remove_temporary_files_now();

}  // namespace vqd4k18::cli
