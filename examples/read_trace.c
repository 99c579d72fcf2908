/*
 * Reads one trace of input 1 in volts through the vqd4k18 driver and prints a summary.
 *
 *   read_trace [RESOURCE]      RESOURCE defaults to USB: the serial search for the scope.
 */
#include <vqd4k18.h>

#include <stdio.h>
#include <stdlib.h>

static int failed(ViSession vi, ViStatus status, const char *what) {
    ViChar message[VQD4K18_ERROR_MESSAGE_SIZE];
    if (status >= VI_SUCCESS) return 0; /* warnings count as success */
    vqd4k18_errorMessage(vi, status, message);
    fprintf(stderr, "%s: %s (0x%08X)\n", what, message, (unsigned)status);
    return 1;
}

int main(int argc, char **argv) {
    enum { INPUT_1 = 1, SOURCE_1 = 0, DC = 1, PROBE_X1 = 1, RANGE_4V = 7, TIMEBASE_500US = 17 };
    static ViReal64 volts[VQD4K18_TRACE_SAMPLES];
    char resource[256];
    ViSession vi = VI_NULL;
    ViInt32 samples = 0, i;
    ViReal64 start = 0.0, interval = 0.0, low, high;
    int bad;

    snprintf(resource, sizeof resource, "%s", argc > 1 ? argv[1] : "USB");
    if (failed(VI_NULL, vqd4k18_init(resource, VI_TRUE, &vi), "open")) return 1;

    bad = failed(vi, vqd4k18_verticalSetup(vi, INPUT_1, VI_TRUE, DC, PROBE_X1, RANGE_4V, 0.0, 0.0), "channel") ||
          failed(vi, vqd4k18_horizontalSetup(vi, TIMEBASE_500US, 0.0), "timebase") ||
          /* automatic trigger on input 1, rising edge at 0 V, shortest hold-off */
          failed(vi, vqd4k18_setGeneralTrigger(vi, SOURCE_1, 1, 0, 0, 1, 0.0, 4e-8), "trigger") ||
          failed(vi, vqd4k18_runAcquisition(vi, VI_TRUE), "run") ||
          failed(vi, vqd4k18_readChToArr(vi, SOURCE_1, volts, &samples, &start, &interval), "read");
    if (!bad) {
        low = high = samples > 0 ? volts[0] : 0.0;
        for (i = 1; i < samples; ++i) {
            if (volts[i] < low) low = volts[i];
            if (volts[i] > high) high = volts[i];
        }
        printf("samples:  %ld\ninterval: %g s\nmin:      %g V\nmax:      %g V\n", (long)samples, interval, low, high);
    }
    vqd4k18_close(vi);
    return bad ? EXIT_FAILURE : EXIT_SUCCESS;
}
