// Extension of the file copies: an instrument file to the computer path the caller names.
#include "core/names.h"
#include "transfer/files.h"
#include "vqd4k18_ext.h"

namespace {

// An instrument file name is a bare 8.3 name: a folder or a step up would put the copy
// elsewhere than the caller named, and a quote would change the command.
bool bare_instrument_name(const char *name) {
    return *name && vqd4k18::bare_name(name) && vqd4k18::quotable_name(name) && !vqd4k18::name_too_long(name);
}

}  // namespace

ViStatus vqd4k18ext_fileToPath(ViSession instrSession, ViConstString instrumentName, ViConstString computerPath,
                               ViBoolean overwrite) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (!instrumentName || !bare_instrument_name(instrumentName)) return VI_ERROR_PARAMETER2;
        if (!computerPath || !*computerPath) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(overwrite)) return VI_ERROR_PARAMETER4;
        return vqd4k18::transfer::copy_from_instrument(instrSession, instrumentName, computerPath, overwrite);
    });
}
