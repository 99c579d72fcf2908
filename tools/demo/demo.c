/* Opens a session through the serial search and prints what the instrument says about itself. */
#include "vqd4k18.h"

#include <stdio.h>

/* Yields 1 for a failure and 0 otherwise, so main can use it both as a condition and as a bit to
   OR into its exit code. VISA errors are negative, so a positive status, a warning, passes
   silently as success. */
static int report(ViSession vi, ViStatus status, const char *what) {
    char message[VQD4K18_ERROR_MESSAGE_SIZE];
    if (status >= VI_SUCCESS) return 0;
    vqd4k18_errorMessage(vi, status, message);
    fprintf(stderr, "%s failed: %s (0x%08X)\n", what, message, (unsigned)status);
    return 1;
}

int main(int argc, char **argv) {
    char resource[256] = "USB";
    ViSession vi = 0;
    ViChar driver_rev[VQD4K18_DRIVER_REVISION_SIZE];
    ViChar instr_rev[VQD4K18_INSTRUMENT_REVISION_SIZE];
    ViInt16 test_result = 0;
    ViChar test_message[VQD4K18_SELF_TEST_MESSAGE_SIZE];
    ViInt32 error_code = 0;
    ViChar error_message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
    int failed = 0;

    /* An argument replaces the "USB" default; one longer than 255 characters is cut to fit and
       still terminated. */
    if (argc > 1) snprintf(resource, sizeof resource, "%s", argv[1]);
    /* No session exists yet, hence the 0 for report and the return without a close. */
    if (report(0, vqd4k18_init(resource, VI_TRUE, &vi), "open")) return 1;
    failed |= report(vi, vqd4k18_revisionQuery(vi, driver_rev, instr_rev), "revision query");
    /* The two strings are uninitialised unless the query succeeded. */
    if (!failed) printf("instrument: %s\ndriver:     %s\n", instr_rev, driver_rev);
    if (!report(vi, vqd4k18_selfTest(vi, &test_result, test_message), "self-test"))
        printf("self-test:  %d (%s)\n", test_result, test_message);
    else
        failed = 1;
    if (!report(vi, vqd4k18_errorQuery(vi, &error_code, error_message), "error query"))
        printf("error queue: %d,%s\n", (int)error_code, error_message);
    else
        failed = 1;
    /* Reached even when a query above failed, so an opened session is closed; the OR keeps the
       earlier failure in the exit code. */
    failed |= report(vi, vqd4k18_close(vi), "close");
    return failed;
}
