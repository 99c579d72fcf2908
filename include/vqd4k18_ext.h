/*
 * vqd4k18 extensions -- what programs built on the driver need beyond its 35 operations.
 *
 * The conventions of vqd4k18.h hold here: every function returns a ViStatus (0 success,
 * negative an error, positive a warning or VISA completion code), sessions are those that
 * vqd4k18_init opened, vqd4k18_errorMessage turns a status into text, and a call on one session
 * is never interleaved with another call on it from a second thread.
 *
 * Text results go into room the caller gives, with its size in bytes (the NUL included). A
 * result that does not fit is not cut: the call fails with the parameter status of the size,
 * leaving "" in the room.
 *
 * Each section below is the part of the library that one source extends; new sections are
 * appended at the end, each with its own functions and constants.
 */
#ifndef VQD4K18_EXT_H
#define VQD4K18_EXT_H

#include "vqd4k18.h"

/* Standard VISA statuses the extensions return, by their standard values. */
#ifndef VI_SUCCESS_TERM_CHAR
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005UL)
#endif
#ifndef VI_SUCCESS_MAX_CNT
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006UL)
#endif
#ifndef VI_ERROR_RSRC_NFOUND
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011UL)
#endif
#ifndef VI_ERROR_INV_RSRC_NAME
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012UL)
#endif
#ifndef VI_ERROR_RSRC_BUSY
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072UL)
#endif
#ifndef VI_ERROR_CONN_LOST
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6UL)
#endif
#ifndef VI_ERROR_NPERMISSION
#define VI_ERROR_NPERMISSION ((ViStatus)0xBFFF00A8UL)
#endif
#ifndef VI_TMO_INFINITE
#define VI_TMO_INFINITE 0xFFFFFFFFUL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sessions (src/core/ext_session.cpp) ---------------------------------------------------- */

/* The resource name the session opened, in canonical form: "ASRL7::INSTR" for the port a search
 * ("USB...") settled on, "TCPIP0::host::5025::SOCKET", "TCPIP0::host::inst0::INSTR". Any of these
 * opens the same instrument again with vqd4k18_init. nameSize: room in name (VI_ERROR_PARAMETER3
 * when too small or below 1). */
VQD4K18_API ViStatus vqd4k18ext_resourceName(ViSession instrSession, ViChar name[], ViInt32 nameSize);

/* vqd4k18_init for an instrument slower to answer than its 4000 ms allow: the same opening, with
 * timeoutMs (1 or more, VI_TMO_INFINITE waits without limit) as the session's time-out from the
 * start, for the identity and status queries of the opening and after it. Statuses and what a
 * failure leaves behind as vqd4k18_init; VI_ERROR_PARAMETER3 for a timeoutMs of 0,
 * VI_ERROR_PARAMETER4 for a VI_NULL instrSession. */
VQD4K18_API ViStatus vqd4k18ext_initWithTimeout(ViRsrc resourceName, ViBoolean IDQuery, ViUInt32 timeoutMs,
                                                ViSession *instrSession);

/* The session's I/O time-out in milliseconds: how long one read or write may wait. A session
 * opens with 4000 ms (vqd4k18ext_initWithTimeout: the time-out it was given). VI_TMO_INFINITE waits without limit; 0 returns at once with what has
 * arrived. Operations that need longer (trace and file transfers) raise it for their own
 * duration and put this value back on every path. */
VQD4K18_API ViStatus vqd4k18ext_getTimeout(ViSession instrSession, ViUInt32 *milliseconds);
VQD4K18_API ViStatus vqd4k18ext_setTimeout(ViSession instrSession, ViUInt32 milliseconds);

/* ---- Raw I/O and device clear (src/transfer/ext_raw_io.cpp) ---------------------------------- */

/* Device clear: the rescue of a session whose line is stuck. A VXI-11 link sends the device
 * clear of its protocol; a serial line or a raw socket, which have none, gets a lone carriage
 * return (ending any half-received command) and is then read until quiet, for at most the
 * session's time-out. Every byte the session kept is dropped with what waited on the line, so the
 * next query gets its own answer. */
VQD4K18_API ViStatus vqd4k18ext_clear(ViSession instrSession);

/* Sends count bytes exactly as given (NUL and carriage return bytes included; nothing is added):
 * end a command with its carriage return. *written (may be VI_NULL) receives the bytes sent,
 * failures included. */
VQD4K18_API ViStatus vqd4k18ext_write(ViSession instrSession, const ViByte data[], ViUInt32 count,
                                      ViUInt32 *written);

/* Why vqd4k18ext_read stopped. */
#define VQD4K18EXT_READ_END 1     /* the message ended: END, or the carriage return of a text read */
#define VQD4K18EXT_READ_COUNT 2   /* count bytes were stored; more of the message may follow */
#define VQD4K18EXT_READ_TIMEOUT 3 /* the time-out passed (VI_ERROR_TMO), *got bytes stored before it */
#define VQD4K18EXT_READ_FAILED 4  /* the line failed or went away (the status says how) */

/* Reads at most count bytes into buffer, waiting up to the session's time-out for each piece.
 * binary VI_FALSE: a text read, ended on a serial line or raw socket by the carriage return
 * (kept in the bytes), on VXI-11 by END. binary VI_TRUE: a carriage return is data, the read
 * ends at count, at END (VXI-11) or at the time-out. *got receives the bytes stored and
 * *stopReason (may be VI_NULL) one of VQD4K18EXT_READ_*, failures included. Nothing ends the bytes
 * with a NUL. Bytes of the message past count stay for the next read. */
VQD4K18_API ViStatus vqd4k18ext_read(ViSession instrSession, ViByte buffer[], ViUInt32 count, ViBoolean binary,
                                     ViUInt32 *got, ViInt32 *stopReason);

/* Reads an answer that is one definite-length block, "#" then a digit n (1-9), n digits of
 * length and that many bytes of data (IEEE 488.2 8.7.9): the data alone go to buffer, then the
 * bytes that close the answer (its line end, a trace's five bytes) are read away until the line is
 * quiet. *length receives the data length the header announced, also on failure once the header
 * was read.
 * VQD4K18_ERROR_INTERPRETING_RESPONSE: no '#' at the start, a digit count outside 1-9, a length
 * that is not digits, or a block longer than bufferSize (then *length > bufferSize and nothing
 * is stored), or an answer that ended before its block did. VI_ERROR_TMO: the time-out passed
 * before the block was whole (*length still the announced length). After any failure the rest
 * of the answer is read away, bounded by the session's time-out, so the next query gets its own
 * answer. Each read waits up to the session's time-out. */
VQD4K18_API ViStatus vqd4k18ext_readBlock(ViSession instrSession, ViByte buffer[], ViUInt32 bufferSize,
                                          ViUInt32 *length);

/* Reads one whole response message as the instrument sends it: text to the carriage return that
 * ends it (END on VXI-11), each definite-length block in it (the whole answer, or a unit after
 * ',' or ';') read by its length, so a carriage return inside a block is data. The bytes go to
 * buffer as they came, the line end included; *got receives their count and *stopReason (may be
 * VI_NULL) why the read stopped. Line ends before the answer (what an earlier block answer sent
 * after its own, as a trace does) are passed over. *dataOffset and *dataLength (either may be VI_NULL) say where the
 * answer's content lies in buffer: for an answer that is one block, its data; for any other, the
 * bytes less the line end. Bounded in room and time: once bufferSize bytes are stored the read
 * stops with VI_SUCCESS_MAX_CNT and VQD4K18EXT_READ_COUNT, and the rest of the message is read
 * away (so the next query gets its own answer); the whole read ends within the session's
 * time-out, with VI_ERROR_TMO and VQD4K18EXT_READ_TIMEOUT and the bytes received so far. Such a
 * read can go on: call again with the same buffer and resumeFrom the count it returned (0 starts
 * a new response), so that a caller may wait in slices (to show progress, to stop on Ctrl-C). */
VQD4K18_API ViStatus vqd4k18ext_readResponse(ViSession instrSession, ViByte buffer[], ViUInt32 bufferSize,
                                             ViUInt32 resumeFrom, ViUInt32 *got, ViInt32 *stopReason, ViUInt32 *dataOffset,
                                             ViUInt32 *dataLength);

/* ---- Serial lines (src/core/ext_line.cpp) ---------------------------------------------------- */

/* The device a serial resource name opens: "ASRL<n>[::INSTR]" by the port table ($VQD4K18_ASRL<n>,
 * else 1-4 /dev/ttyS0-3, 5-12 /dev/ttyUSB0-7, 13-20 /dev/ttyACM0-7), "ASRL<path>::INSTR" that
 * path. VI_ERROR_INV_RSRC_NAME for a name that is not a serial one (VI_ERROR_PARAMETER1 for
 * VI_NULL), VI_ERROR_RSRC_NFOUND for a port without a device. deviceSize: room in device
 * (VI_ERROR_PARAMETER3 when too small). */
VQD4K18_API ViStatus vqd4k18ext_serialDevice(ViConstString resourceName, ViChar device[], ViInt32 deviceSize);

/* Who holds the line of a serial resource name: *ownerPid the process that holds it (this
 * process included), 0 when no process holds it or the holder cannot be seen (another program
 * that takes no lock, or a process this one cannot see); program the holder's name ("" when
 * *ownerPid is 0). Statuses as vqd4k18ext_serialDevice; programSize: room in program
 * (VI_ERROR_PARAMETER4 when too small). */
VQD4K18_API ViStatus vqd4k18ext_lineOwner(ViConstString resourceName, ViInt32 *ownerPid, ViChar program[],
                                          ViInt32 programSize);

/* ---- Network instruments (src/core/ext_lan.cpp) -------------------------------------------- */

/* Asks the portmapper of host (a name or an IPv4 address; port 111, or $VQD4K18_PORTMAPPER_PORT)
 * whether it serves VXI-11, within timeoutMs. On success resource holds the name to open,
 * "TCPIP::<host>::INSTR", and *corePort (may be VI_NULL) the port of its core channel.
 * VI_ERROR_RSRC_NFOUND when the host has no address or its portmapper does not answer in time or
 * knows no VXI-11 service (vqd4k18ext_openCause then says which, as after an open);
 * VI_ERROR_PARAMETER1 for VI_NULL or ""; resourceSize: room in resource (VI_ERROR_PARAMETER4 when
 * too small). */
VQD4K18_API ViStatus vqd4k18ext_lanInstrument(ViConstString host, ViUInt32 timeoutMs, ViChar resource[],
                                              ViInt32 resourceSize, ViUInt16 *corePort);

/* ---- Files (src/transfer/ext_file.cpp) ---------------------------------------------------- */

/* Copies the instrument file instrumentName to the computer file computerPath, as
 * vqd4k18_fileTransfer copies it (trace and setup files keep their block header on the
 * computer, other files are their bare content), but to the path the caller names, never the
 * current folder. instrumentName is a bare 8.3 name: one holding '/', '\\', "..", a double quote
 * or a control character is refused with VI_ERROR_PARAMETER2 before anything is sent. computerPath
 * VI_NULL or "": VI_ERROR_PARAMETER3. VQD4K18_ERROR_FILE_NOT_AVAILABLE when the catalog lacks the
 * file; with overwrite VI_FALSE an existing computer file gives VQD4K18_ERROR_FILENAME_USED and is
 * kept. The file is written whole or not at all (VQD4K18_ERROR_FILE_WRITE). */
VQD4K18_API ViStatus vqd4k18ext_fileToPath(ViSession instrSession, ViConstString instrumentName,
                                           ViConstString computerPath, ViBoolean overwrite);

/* ---- Network opens (src/core/ext_open_cause.cpp) ---------------------------------------------- */

/* Why a network resource could not be opened. */
#define VQD4K18EXT_OPEN_CAUSE_NONE 0            /* nothing known: the open did not fail on the network */
#define VQD4K18EXT_OPEN_CAUSE_NO_SUCH_HOST 1    /* the host name does not resolve */
#define VQD4K18EXT_OPEN_CAUSE_REFUSED 2         /* the host refused the connection: nothing serves that port */
#define VQD4K18EXT_OPEN_CAUSE_NO_ANSWER 3       /* the host (or the resolver) did not answer within the open time-out */
#define VQD4K18EXT_OPEN_CAUSE_NO_VXI11 4        /* the host's portmapper knows no VXI-11 service */
#define VQD4K18EXT_OPEN_CAUSE_LINK_REFUSED 5    /* the VXI-11 server refused the link: out of resources */
#define VQD4K18EXT_OPEN_CAUSE_DEVICE_LOCKED 6   /* the VXI-11 server refused the link: another client holds the lock */
#define VQD4K18EXT_OPEN_CAUSE_NO_SUCH_DEVICE 7  /* the VXI-11 server knows no device by the name's device part */
#define VQD4K18EXT_OPEN_CAUSE_CONNECTION_LOST 8 /* the connection failed, or the server answered nonsense */

/* The cause of the last failure to open a network resource ("TCPIP...") in a vqd4k18_init, or to
 * find one in a vqd4k18ext_lanInstrument, of the calling thread: the status that call returned
 * stays the standard VISA one (VI_ERROR_RSRC_NFOUND, VI_ERROR_RSRC_BUSY, VI_ERROR_RSRC_LOCKED),
 * this says what happened. Each opening starts afresh: after one that reached the instrument,
 * *cause is VQD4K18EXT_OPEN_CAUSE_NONE. description (may be VI_NULL) receives a short English
 * text of the cause ("connection refused"; "" for none); descriptionSize: its room
 * (VI_ERROR_PARAMETER3 when too small). The I/O trace (VQD4K18_TRACE) logs the same text on an
 * "open" line. */
VQD4K18_API ViStatus vqd4k18ext_openCause(ViInt32 *cause, ViChar description[], ViInt32 descriptionSize);

/* ---- Instruments on the local networks (src/core/ext_discover.cpp) ------------------------- */

/* Looks for VXI-11 instruments on every local network: the discovery broadcast (a portmapper
 * GETPORT for the VXI-11 core channel, over UDP to port 111 or $VQD4K18_PORTMAPPER_PORT, on every
 * interface that is up with an IPv4 broadcast address), answers gathered for waitMs; then each
 * host that answered is asked for its identity ("*IDN?", over VXI-11, within waitMs). list
 * receives one line per host, "TCPIP::<address>::INSTR", a tab, its identity ("" when it did not
 * answer) and a line feed, in the order the hosts answered; *found (may be VI_NULL) their number.
 * Nothing found is VI_SUCCESS with "" and 0. listSize: room in list (VI_ERROR_PARAMETER3 when
 * too small or below 1). Control characters of an identity are shown as blanks. */
VQD4K18_API ViStatus vqd4k18ext_discoverLan(ViUInt32 waitMs, ViChar list[], ViInt32 listSize, ViInt32 *found);

/* ---- Serial search (src/core/session.cpp, src/core/ext_line.cpp) ----------------------------- */

/* The ports a serial search (vqd4k18_init with a name beginning with "USB") tries, in order.
 * A serial line that this user may not open fails vqd4k18_init with VI_ERROR_NPERMISSION (the
 * device belongs to a group, on most systems dialout, that the user is not in). */
#define VQD4K18EXT_FIRST_SEARCH_PORT 2
#define VQD4K18EXT_LAST_SEARCH_PORT 19

/* What a serial search made of one port. */
#define VQD4K18EXT_PORT_NOT_SEARCHED 0  /* no search on this thread yet, or it ended before the port */
#define VQD4K18EXT_PORT_MISSING 1       /* no device behind the port */
#define VQD4K18EXT_PORT_IN_USE 2        /* another session or program holds the line */
#define VQD4K18EXT_PORT_NO_PERMISSION 3 /* this user may not open the device */
#define VQD4K18EXT_PORT_NO_ANSWER 4     /* opened, but nothing answered as the instrument */
#define VQD4K18EXT_PORT_FOUND 5         /* the instrument answered there */

/* What the last serial search made on the calling thread found on port (VQD4K18EXT_FIRST_SEARCH_PORT
 * to VQD4K18EXT_LAST_SEARCH_PORT, else VI_ERROR_PARAMETER1): *outcome one of VQD4K18EXT_PORT_*
 * (VI_ERROR_PARAMETER2 for VI_NULL), device the device the port names now ("" when none);
 * deviceSize: room in device (VI_ERROR_PARAMETER4 when too small or below 1). So a program can
 * say which ports the search passed over and why. */
VQD4K18_API ViStatus vqd4k18ext_searchedPort(ViUInt16 port, ViInt32 *outcome, ViChar device[], ViInt32 deviceSize);

#ifdef __cplusplus
}
#endif

#endif
