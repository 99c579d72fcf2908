// Another program on a serial line, for the tests of one owner per line. Opens the resource its
// argument names and writes the status of the open to standard output (a decimal number and a
// newline); a line it got it holds until its standard input ends, or until it is killed.
#include "platform/visa.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 2;
    const ViStatus status = viOpen(rm, argv[1], 0, 0, &vi);
    std::printf("%ld\n", static_cast<long>(status));
    std::fflush(stdout);
    char byte;
    if (status >= VI_SUCCESS)
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    viClose(rm);
    return 0;
}
