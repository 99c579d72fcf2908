/*
 * The C side of the Python package's comparisons: reads a channel's trace READS times through
 * the C API on a session that is opened but not set up (whatever the instrument holds is read),
 * prints the seconds each read took, one a line, then the interval, and writes the last
 * trace's volts to OUT as raw doubles.
 *
 *   trace_reader RESOURCE SOURCE READS OUT
 */
#include <vqd4k18.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    static ViReal64 volts[VQD4K18_TRACE_SAMPLES];
    ViSession vi = VI_NULL;
    ViInt32 samples = 0;
    ViReal64 start = 0.0, interval = 0.0;
    ViStatus status;
    ViChar message[VQD4K18_ERROR_MESSAGE_SIZE];
    FILE *out;
    int source, reads, i;

    if (argc != 5) {
        fprintf(stderr, "usage: trace_reader RESOURCE SOURCE READS OUT\n");
        return 2;
    }
    source = atoi(argv[2]);
    reads = atoi(argv[3]);
    status = vqd4k18_init(argv[1], VI_TRUE, &vi);
    for (i = 0; i < reads && status >= VI_SUCCESS; ++i) {
        const double begun = now();
        status = vqd4k18_readChToArr(vi, (ViInt16)source, volts, &samples, &start, &interval);
        printf("%.9f\n", now() - begun);
    }
    if (status < VI_SUCCESS) {
        vqd4k18_errorMessage(vi, status, message);
        fprintf(stderr, "trace_reader: %s\n", message);
        if (vi != VI_NULL) vqd4k18_close(vi);
        return 1;
    }
    printf("interval %.17g\n", interval);
    vqd4k18_close(vi);
    out = fopen(argv[4], "wb");
    if (!out || fwrite(volts, sizeof volts[0], (size_t)samples, out) != (size_t)samples || fclose(out) != 0) {
        perror(argv[4]);
        return 1;
    }
    return 0;
}
