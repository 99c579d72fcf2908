// viStatusDesc: the texts of the standard VISA status codes.
#include "platform/visa.h"

#include <cstdio>
#include <cstring>

namespace {

// One list of codes and texts (VPP-4.3); the driver's own codes are not VISA's to describe.
#define VQD4K18_VISA_STATUS_LIST(X)                                                                                \
    X(VI_SUCCESS, "Operation completed successfully.")                                                           \
    X(VI_SUCCESS_TERM_CHAR, "The specified termination character was read.")                                     \
    X(VI_SUCCESS_MAX_CNT,                                                                                          \
      "The number of bytes transferred is equal to the requested input count. More data may be available.")        \
    X(VI_WARN_UNKNOWN_STATUS, "The status code passed to the operation could not be interpreted.")                \
    X(VI_ERROR_SYSTEM_ERROR, "Unknown system error (miscellaneous error).")                                        \
    X(VI_ERROR_INV_OBJECT, "The given session or object reference is invalid.")                                   \
    X(VI_ERROR_RSRC_LOCKED,                                                                                        \
      "Specified type of lock cannot be obtained, or specified operation cannot be performed, because the "        \
      "resource is locked.")                                                                                       \
    X(VI_ERROR_RSRC_NFOUND,                                                                                        \
      "Insufficient location information or the requested device or resource is not present in the system.")      \
    X(VI_ERROR_INV_RSRC_NAME, "Invalid resource reference specified. Parsing error.")                             \
    X(VI_ERROR_TMO, "Timeout expired before operation completed.")                                                \
    X(VI_ERROR_CLOSING_FAILED, "The VISA driver failed to properly close the session or object reference.")        \
    X(VI_ERROR_NSUP_ATTR, "The specified attribute is not defined or supported by the referenced object.")        \
    X(VI_ERROR_NSUP_ATTR_STATE,                                                                                    \
      "The specified state of the attribute is not valid, or is not supported as defined by the object.")          \
    X(VI_ERROR_ATTR_READONLY, "The specified attribute is read-only.")                                            \
    X(VI_ERROR_ABORT, "User abort occurred during transfer.")                                                     \
    X(VI_ERROR_ALLOC, "Insufficient system resources to perform necessary memory allocation.")                   \
    X(VI_ERROR_INV_MASK, "Invalid buffer mask specified.")                                                        \
    X(VI_ERROR_IO, "Could not perform operation because of I/O error.")                                           \
    X(VI_ERROR_INV_FMT, "A format specifier in the format string is invalid.")                                    \
    X(VI_ERROR_NSUP_FMT, "A format specifier in the format string is not supported.")                             \
    X(VI_ERROR_NSUP_OPER, "The given session or object reference does not support this operation.")              \
    X(VI_ERROR_ASRL_PARITY, "A parity error occurred during transfer.")                                           \
    X(VI_ERROR_ASRL_FRAMING, "A framing error occurred during transfer.")                                         \
    X(VI_ERROR_ASRL_OVERRUN,                                                                                       \
      "An overrun error occurred during transfer. A character was not read from the hardware before the next "     \
      "character arrived.")                                                                                        \
    X(VI_ERROR_USER_BUF, "A specified user buffer is not valid or cannot be accessed for the required size.")     \
    X(VI_ERROR_RSRC_BUSY, "The resource is valid, but VISA cannot currently access it.")                          \
    X(VI_ERROR_INV_PARAMETER, "The value of some parameter (which parameter is not known) is invalid.")           \
    X(VI_ERROR_INV_SIZE, "Invalid size of window specified.")                                                     \
    X(VI_ERROR_CONN_LOST, "The connection for the given session has been lost.")                                \
    X(VI_ERROR_NPERMISSION, "Access to the resource or remote machine is denied.")

// One row of the lookup table that status_name and viStatusDesc both scan. Both strings are
// literals, so a row owns nothing and its pointers stay valid for the whole run.
struct StatusText {
    ViStatus code;
    // The constant's spelling in the source, such as "VI_ERROR_TMO"; status_name hands out this
    // pointer itself, not a copy.
    const char *name;
    const char *text;
};

// The # operator takes the argument as written, before macro expansion, so the name is
// "VI_SUCCESS" even where that constant is itself a macro. Passing the code through a further
// macro layer first could turn the name into its expanded value.
#define VQD4K18_STATUS_ENTRY(code, text) {code, #code, text},
// Each X(code, text) of the list becomes one row, in list order, so a code added there gains its
// name and its description together. The scans stop at the first match: if two constants shared a
// value, the earlier row would answer for both.
constexpr StatusText kStatusTexts[] = {VQD4K18_VISA_STATUS_LIST(VQD4K18_STATUS_ENTRY)};
#undef VQD4K18_STATUS_ENTRY

// Counts the terminating null, so at most 255 characters of text arrive. A longer entry in the
// list would be cut short without an error.
constexpr std::size_t kDescriptionSize = 256;  // the room VISA callers give a description

}  // namespace

namespace vqd4k18::platform {

// Compares by value, row by row, and returns a string with static lifetime that the caller must
// not free.
const char *status_name(ViStatus status) {
    for (const StatusText &entry : kStatusTexts)
        if (entry.code == status) return entry.name;
    // Null means the table has no such code, so a caller must test the result before printing it.
    return nullptr;
}

}  // namespace vqd4k18::platform

// Any handle is accepted, VI_NULL included: a caller asks for the text of a failed open too.
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
    (void)vi;
    // Checked before the lookup, since both paths below write to desc.
    if (!desc) return VI_ERROR_USER_BUF;
    for (const StatusText &entry : kStatusTexts) {
        if (entry.code == status) {
            // The text goes in as an argument to "%s", so a percent sign in a description would be
            // copied, not read as a conversion.
            std::snprintf(desc, kDescriptionSize, "%s", entry.text);
            // Reports that the lookup worked, not the status asked about: describing VI_ERROR_TMO
            // also returns VI_SUCCESS.
            return VI_SUCCESS;
        }
    }
    // ViStatus is signed and %X expects an unsigned value, hence the cast: 5 prints as 0x00000005
    // and -1 as 0xFFFFFFFF.
    std::snprintf(desc, kDescriptionSize, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
    // A warning is positive, so a caller testing for less than VI_SUCCESS sees no failure, and
    // desc holds usable text here too.
    return VI_WARN_UNKNOWN_STATUS;
}
