// The texts of the driver's own status codes.
#include "core/status_table.h"

#include "platform/visa.h"

namespace vqd4k18 {

// Maps status codes to fixed English texts, for the VISA parameter and identification errors the
// driver returns and for its own codes. status_message walks the table from the top until a code
// matches or the end marker is reached.
const StatusText kStatusTable[] = {
    {VI_ERROR_PARAMETER1, "ERROR: Parameter 1 out of range"},
    {VI_ERROR_PARAMETER2, "ERROR: Parameter 2 out of range"},
    {VI_ERROR_PARAMETER3, "ERROR: Parameter 3 out of range"},
    {VI_ERROR_PARAMETER4, "ERROR: Parameter 4 out of range"},
    {VI_ERROR_PARAMETER5, "ERROR: Parameter 5 out of range"},
    {VI_ERROR_PARAMETER6, "ERROR: Parameter 6 out of range"},
    {VI_ERROR_PARAMETER7, "ERROR: Parameter 7 out of range"},
    {VI_ERROR_PARAMETER8, "ERROR: Parameter 8 out of range"},
    {VQD4K18_ERROR_PARAMETER9, "ERROR: Parameter 9 out of range"},
    {VI_ERROR_FAIL_ID_QUERY, "ERROR: Identification query failed"},
    {VQD4K18_ERROR_FILE_OPEN, "ERROR: Opening the specified file"},
    {VQD4K18_ERROR_FILE_WRITE, "ERROR: Writing to the specified file"},
    {VQD4K18_ERROR_INTERPRETING_RESPONSE, "ERROR: Interpreting the instrument's response"},
    {VQD4K18_ERROR_INSTRUMENT, "ERROR: Instrument specific error"},
    {VQD4K18_ERROR_PARAM3_INCONSISTENT, "ERROR: Parameter 3 is INCONSISTENT"},
    {VQD4K18_ERROR_PARAM5_INCONSISTENT, "ERROR: Parameter 5 is INCONSISTENT"},
    {VQD4K18_ERROR_PARAM6_INCONSISTENT, "ERROR: Parameter 6 is INCONSISTENT"},
    {VQD4K18_ERROR_PARAM7_INCONSISTENT, "ERROR: Parameter 7 is INCONSISTENT"},
    {VQD4K18_ERROR_SELF_TEST, "ERROR: Performing a self-test"},
    {VQD4K18_ERROR_CHANNEL_NOT_ACTIVE, "ERROR: Channel is not active"},
    {VQD4K18_ERROR_NO_CHANNEL_ENABLED, "ERROR: No channel is enabled"},
    {VQD4K18_ERROR_FILE_NOT_AVAILABLE, "ERROR: File not available on support"},
    {VQD4K18_ERROR_FILENAME_USED, "ERROR: Filename already used"},
    {VQD4K18_ERROR_FILE_CONTENT_INVALID, "ERROR: File content is invalid"},
    {VI_NULL, nullptr},
};

// Catches a row added or lost by accident. A new code raises the number to 26, and the row with
// the null message must stay last.
static_assert(sizeof kStatusTable / sizeof kStatusTable[0] == 25, "24 codes and the end marker");

// The text returned is a string literal, which the caller must neither change nor free.
const char *status_message(ViStatus code) {
    // The null message ends the walk, not the code beside it, so code 0 matches no row and gives
    // nullptr.
    for (const StatusText *entry = kStatusTable; entry->message; ++entry)
        if (entry->code == code) return entry->message;
    // Null tells the caller that the code has no text here.
    return nullptr;
}

}  // namespace vqd4k18
