// The file store kept in a folder across runs (vqd4k18-sim --state DIR): one file per stored
// file, under its 8.3 name in capitals. Each is written whole under a temporary name in the
// folder and then renamed over the old one, so the folder never holds a half-written file.
#pragma once

#include <map>
#include <string>

namespace vqd4k18::sim {

// Creates the folder when it is missing (its parent must exist), takes it for this process
// alone (*lock_fd, held until closed) and reads the files it holds: *files gets every regular
// file whose name is a stored file's name. Temporary files left by a run that was killed are
// removed; anything else is left alone and named in *ignored (one name a line). False, with
// *message, when the folder cannot be made, is in use by another process or cannot be read.
bool load_store_folder(const std::string &folder, int *lock_fd, std::map<std::string, std::string> *files,
                       std::string *ignored, std::string *message);

// One change of the store, made in its folder; false when the system refuses it.
bool write_store_file(const std::string &folder, const std::string &name, const std::string &content);
bool remove_store_file(const std::string &folder, const std::string &name);

}  // namespace vqd4k18::sim
