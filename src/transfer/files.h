// What the file operations share beyond the transfer procedures, defined in file_transfer.cpp: the
// two forms of a file on the computer and the copy of an instrument file to the computer.
#pragma once

#include "core/driver.h"

#include <cstddef>

namespace vqd4k18::transfer {

// Trace and setup files ("TRC" or "CFG" anywhere in the name, any case) keep their block header
// on the computer; every other file is its bare content.
bool keeps_block_header(const char *name);

// Copies the instrument file to the computer file computer_path, which is replaced only once
// the copy is complete; with overwrite 0 a file there, found at the start or made meanwhile, is
// kept (VQD4K18_ERROR_FILENAME_USED). Ends with the instrument status check.
ViStatus copy_from_instrument(ViSession vi, const char *instrument_name, const char *computer_path,
                              ViBoolean overwrite);

}  // namespace vqd4k18::transfer
