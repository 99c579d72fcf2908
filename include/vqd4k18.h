/*
 * vqd4k18 -- instrument driver for the VQD4k18 family of digital storage oscilloscopes.
 *
 * Every function returns a ViStatus: 0 is VI_SUCCESS, negative values are errors, positive
 * values are warnings or VISA completion codes (treat them as success). Turn any status into
 * text with vqd4k18_errorMessage.
 *
 * Threads: every operation holds its session for its whole duration, so calls on one session
 * from several threads run one after the other, never interleaved (each gets its own answers);
 * calls on different sessions run in parallel.
 *
 * Numbers go to and come from the instrument and files in the C locale's form (a decimal
 * point), whatever locale the calling program has set.
 */
#ifndef VQD4K18_H
#define VQD4K18_H

#ifndef VQD4K18_VISA_TYPES
#define VQD4K18_VISA_TYPES
/* The standard VISA widths (LP64: 32-bit values are int, never long). */
typedef int ViInt32;
typedef unsigned int ViUInt32;
typedef short ViInt16;
typedef unsigned short ViUInt16;
typedef signed char ViInt8;
typedef unsigned char ViUInt8;
typedef char ViChar;
typedef unsigned char ViByte;
typedef ViUInt16 ViBoolean;
typedef double ViReal64;
typedef float ViReal32;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViChar *ViString;
typedef const ViChar *ViConstString;
typedef ViString ViRsrc;
typedef ViByte *ViBuf;
#endif

#if defined(VQD4K18_BUILDING)
#define VQD4K18_API __attribute__((visibility("default")))
#else
#define VQD4K18_API
#endif

#ifndef VI_NULL
#define VI_NULL 0
#endif
#ifndef VI_TRUE
#define VI_TRUE 1
#define VI_FALSE 0
#endif

/* Status codes returned by the driver itself. */
#ifndef VI_SUCCESS
#define VI_SUCCESS ((ViStatus)0)
#endif
#ifndef VI_ERROR_TMO
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015UL)
#endif
#ifndef VI_WARN_UNKNOWN_STATUS
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085UL)
#endif
#ifndef VI_ERROR_PARAMETER1
#define VI_ERROR_PARAMETER1 ((ViStatus)0xBFFC0001UL)
#define VI_ERROR_PARAMETER2 ((ViStatus)0xBFFC0002UL)
#define VI_ERROR_PARAMETER3 ((ViStatus)0xBFFC0003UL)
#define VI_ERROR_PARAMETER4 ((ViStatus)0xBFFC0004UL)
#define VI_ERROR_PARAMETER5 ((ViStatus)0xBFFC0005UL)
#define VI_ERROR_PARAMETER6 ((ViStatus)0xBFFC0006UL)
#define VI_ERROR_PARAMETER7 ((ViStatus)0xBFFC0007UL)
#define VI_ERROR_PARAMETER8 ((ViStatus)0xBFFC0008UL)
#endif
#ifndef VI_ERROR_FAIL_ID_QUERY
#define VI_ERROR_FAIL_ID_QUERY ((ViStatus)0xBFFC0011UL)
#endif

#define VQD4K18_ERROR_PARAMETER9 ((ViStatus)0xBFFC0809UL)
#define VQD4K18_ERROR_FILE_OPEN ((ViStatus)0xBFFC0800UL)
#define VQD4K18_ERROR_FILE_WRITE ((ViStatus)0xBFFC0801UL)
#define VQD4K18_ERROR_INTERPRETING_RESPONSE ((ViStatus)0xBFFC0803UL)
#define VQD4K18_ERROR_INSTRUMENT ((ViStatus)0xBFFC0900UL)
#define VQD4K18_ERROR_PARAM3_INCONSISTENT ((ViStatus)0xBFFC0903UL)
#define VQD4K18_ERROR_PARAM5_INCONSISTENT ((ViStatus)0xBFFC0905UL)
#define VQD4K18_ERROR_PARAM6_INCONSISTENT ((ViStatus)0xBFFC0906UL)
#define VQD4K18_ERROR_PARAM7_INCONSISTENT ((ViStatus)0xBFFC0907UL)
#define VQD4K18_ERROR_SELF_TEST ((ViStatus)0xBFFC090BUL)
#define VQD4K18_ERROR_CHANNEL_NOT_ACTIVE ((ViStatus)0xBFFC090CUL)
#define VQD4K18_ERROR_NO_CHANNEL_ENABLED ((ViStatus)0xBFFC090FUL)
#define VQD4K18_ERROR_FILE_NOT_AVAILABLE ((ViStatus)0xBFFC090DUL)
#define VQD4K18_ERROR_FILENAME_USED ((ViStatus)0xBFFC090EUL)
#define VQD4K18_ERROR_FILE_CONTENT_INVALID ((ViStatus)0xBFFC0910UL)

/* Room the caller provides for text and array results. */
#define VQD4K18_SELF_TEST_MESSAGE_SIZE 17
#define VQD4K18_ERROR_QUERY_MESSAGE_SIZE 512
#define VQD4K18_ERROR_MESSAGE_SIZE 256
#define VQD4K18_DRIVER_REVISION_SIZE 25
#define VQD4K18_INSTRUMENT_REVISION_SIZE 513
#define VQD4K18_READ_BUFFER_SIZE 512
#define VQD4K18_TRACE_SAMPLES 50000

#ifdef __cplusplus
extern "C" {
#endif

/* Sessions. A resourceName beginning with "USB" (any case) searches serial ports 2..19. */
/* Most failures close everything and leave *instrSession VI_NULL. Two leave both the session and
 * its resource manager open, *instrSession holding the session, for the caller to close with
 * vqd4k18_close: an identity answer that cannot be read (VI_ERROR_TMO, for example), and a failed
 * status check at the very end (VQD4K18_ERROR_INSTRUMENT, VQD4K18_ERROR_INTERPRETING_RESPONSE, or
 * the status of its read). */
VQD4K18_API ViStatus vqd4k18_init(ViRsrc resourceName, ViBoolean IDQuery, ViSession *instrSession);
VQD4K18_API ViStatus vqd4k18_close(ViSession instrSession);

/* Utility operations. */
VQD4K18_API ViStatus vqd4k18_reset(ViSession instrSession);
VQD4K18_API ViStatus vqd4k18_selfTest(ViSession instrSession, ViInt16 *testResult, ViChar testMessage[]);
VQD4K18_API ViStatus vqd4k18_errorQuery(ViSession instrSession, ViInt32 *errCode, ViChar errMessage[]);
VQD4K18_API ViStatus vqd4k18_errorMessage(ViSession instrSession, ViStatus errorCode, ViChar errMessage[]);
VQD4K18_API ViStatus vqd4k18_revisionQuery(ViSession instrSession, ViChar driverRev[], ViChar instrRev[]);
/* Sends writeBuffer as it stands: end a command with its carriage return. */
VQD4K18_API ViStatus vqd4k18_writeInstrData(ViSession instrSession, ViString writeBuffer);
/* Always asks for up to VQD4K18_READ_BUFFER_SIZE (512) bytes, whatever numBytes says: rdBuf must
 * hold 512. The count goes to *bytesRead; nothing ends the bytes with a NUL. */
VQD4K18_API ViStatus vqd4k18_readInstrData(ViSession instrSession, ViInt32 numBytes, ViChar rdBuf[],
                                           ViInt32 *bytesRead);

/* Channels, timebase and display. */
VQD4K18_API ViStatus vqd4k18_verticalSetup(ViSession instrSession, ViInt16 input, ViBoolean state,
                                           ViInt16 coupling, ViInt16 probe, ViInt16 sense, ViReal64 offset,
                                           ViReal64 band);
/* pretrg is in the unit the timebase's name is written in (ns, us, ms or s) and lies from -10 to
 * +25 times its number (-1250 to 3125 for 125 ns). It is checked only after the timebase command
 * was sent: a refused pretrg (VI_ERROR_PARAMETER3) leaves the new timebase set. */
VQD4K18_API ViStatus vqd4k18_horizontalSetup(ViSession instrSession, ViInt16 range, ViReal64 pretrg);
VQD4K18_API ViStatus vqd4k18_horizontalDisplay(ViSession instrSession, ViInt16 trace, ViInt16 x, ViInt16 y);
VQD4K18_API ViStatus vqd4k18_setWaveformDisplay(ViSession instrSession, ViInt16 acquisition,
                                                ViInt16 average_rate, ViInt16 mode, ViBoolean repet);
VQD4K18_API ViStatus vqd4k18_setOptionDisplay(ViSession instrSession, ViBoolean grid, ViInt16 device_mode,
                                              ViBoolean avanced_mode, ViInt16 language, ViInt16 standby,
                                              ViInt16 screen_saver, ViInt16 brightness, ViInt16 contrast);
/* No status check of the instrument: the result is the status of the last write. */
VQD4K18_API ViStatus vqd4k18_setSPOOptions(ViSession instrSession, ViInt16 palette, ViInt16 timing);
VQD4K18_API ViStatus vqd4k18_FFT(ViSession instrSession, ViBoolean fftvalid, ViInt16 calculate, ViBoolean scale);

/* Triggers, acquisition control and hardcopy. */
/* type (0 continuous, 1 automatic, 2 single) is one trigger mode for the whole process, every
 * session included. It is kept once the slope and signal settings are sent, even when the mode's
 * own command or the status check then fails, and it decides how the pulse, delayed, count and
 * video triggers select their trigger type: in automatic mode they send their settings and select
 * none. */
VQD4K18_API ViStatus vqd4k18_setGeneralTrigger(ViSession instrSession, ViInt16 channel, ViBoolean slope,
                                               ViInt16 coupling, ViBoolean noiseReject, ViInt16 type,
                                               ViReal64 level, ViReal64 hold);
VQD4K18_API ViStatus vqd4k18_setPulsTrigger(ViSession instrSession, ViInt16 pulsType, ViReal64 pulse);
VQD4K18_API ViStatus vqd4k18_setDelayedTrigger(ViSession instrSession, ViInt16 auxi_source, ViBoolean edge,
                                               ViInt16 coupling, ViInt16 noiseReject, ViReal64 level,
                                               ViReal64 delay, ViReal64 hold);
VQD4K18_API ViStatus vqd4k18_setCountTrigger(ViSession instrSession, ViInt16 auxi_source, ViBoolean edge,
                                             ViInt16 coupling, ViInt16 noiseReject, ViReal64 level,
                                             ViInt32 events, ViReal64 hold);
VQD4K18_API ViStatus vqd4k18_setVideoTrigger(ViSession instrSession, ViBoolean standard, ViBoolean polarity,
                                             ViInt16 line, ViReal64 hold);
VQD4K18_API ViStatus vqd4k18_runAcquisition(ViSession instrSession, ViBoolean run);
VQD4K18_API ViStatus vqd4k18_runAutoset(ViSession instrSession);
VQD4K18_API ViStatus vqd4k18_setHardcopy(ViSession instrSession, ViInt16 device, ViInt16 port, ViString filename,
                                         ViBoolean type);
/* Only the write is reported: the hardcopy runs on after the call, and no status check follows. */
VQD4K18_API ViStatus vqd4k18_runHardcopy(ViSession instrSession, ViBoolean action);

/* Cursors and measurements. */
VQD4K18_API ViStatus vqd4k18_setCursors(ViSession instrSession, ViInt16 cursor, ViInt16 reference,
                                        ViBoolean unattcur, ViReal64 t1, ViReal64 t2, ViReal64 tphase);
/* On a failure part-way, the values read before it are already stored. */
VQD4K18_API ViStatus vqd4k18_readCursors(ViSession instrSession, ViInt16 reference, ViReal64 *t1, ViReal64 *t2,
                                         ViReal64 *dt, ViReal64 *tphase, ViReal64 *v1, ViReal64 *v2,
                                         ViReal64 *dv, ViReal64 *vphase);
/* *reading is stored before the status check: an instrument error (VQD4K18_ERROR_INSTRUMENT, a
 * measurement it cannot take) comes with the reading already written. */
VQD4K18_API ViStatus vqd4k18_readMeasurement(ViSession instrSession, ViInt16 measure, ViInt16 reference,
                                             ViReal64 *reading);

/* Waveforms and instrument files. Drive 0 is the computer, 1 the instrument's file store.
 * Arrays of volts hold VQD4K18_TRACE_SAMPLES values. Whether an instrument file exists is learnt
 * from the instrument's catalog ("MMEM:CAT?"), so VQD4K18_ERROR_FILE_NOT_AVAILABLE and
 * VQD4K18_ERROR_FILENAME_USED for an instrument file come after that query. Copies to the
 * instrument and traces stored as files stop a running acquisition and restart it only when they
 * succeed: after a failure it stays stopped. */
VQD4K18_API ViStatus vqd4k18_readChToArr(ViSession instrSession, ViInt16 source, ViReal64 waveformArray[],
                                         ViInt32 *numberOfSamples, ViReal64 *XStart, ViReal64 *XIncrement);
VQD4K18_API ViStatus vqd4k18_readFileToArr(ViSession instrSession, ViInt16 drive, ViString filename,
                                           ViReal64 waveformArray[], ViInt32 *numberOfSamples, ViReal64 *XStart,
                                           ViReal64 *XIncrement);
VQD4K18_API ViStatus vqd4k18_saveSetup(ViSession instrSession, ViBoolean mode, ViInt16 drive, ViString filename,
                                       ViBoolean overwrite);
VQD4K18_API ViStatus vqd4k18_writeFileToMem(ViSession instrSession, ViString filename, ViInt16 memory);
/* The one-call acquisition, with fixed settings: input channel + 1 shown, with `coupling`, range
 * `voltageRange`, probe x1, no offset and full bandwidth (vqd4k18_verticalSetup); timebase
 * `timebase` with the trigger position at -250 in its unit (vqd4k18_horizontalSetup); an edge
 * trigger on the same input, rising, AC coupled, no noise rejection, level 0 V, hold-off 40 ns, in
 * automatic mode (vqd4k18_setGeneralTrigger, which sets the process's trigger mode); the
 * acquisition started; the trace read as vqd4k18_readChToArr reads it. The first step that fails
 * ends the call, the earlier settings staying made. timebase 34 is refused, and voltageRange 12-17
 * give VQD4K18_ERROR_PARAM6_INCONSISTENT (too large for probe x1), both before anything is sent.
 * Only the timebases whose number is 25 or more (4-8, 13-17, 23-26, 32, 33) hold -250 in their
 * window: at the others the call fails with VI_ERROR_PARAMETER3 after the channel settings and the
 * timebase were sent. */
VQD4K18_API ViStatus vqd4k18_example(ViSession instrSession, ViInt16 channel, ViInt16 timebase,
                                     ViInt16 voltageRange, ViInt16 coupling, ViReal64 data[],
                                     ViInt32 *numberOfSamples, ViReal64 *XStart, ViReal64 *XIncrement);
/* The channel is asked whether it is shown (":DISP:TRAC:STAT<n>?") before filename is checked: a
 * hidden channel gives VQD4K18_ERROR_CHANNEL_NOT_ACTIVE whatever the name, and a refused name
 * (VI_ERROR_PARAMETER4) comes after the query. On the computer, an existing file with overwrite 0
 * (VQD4K18_ERROR_FILENAME_USED) is found only after a running acquisition was stopped. */
VQD4K18_API ViStatus vqd4k18_readChToFile(ViSession instrSession, ViInt16 channel, ViInt16 drive,
                                          ViString filename, ViBoolean overwrite);
/* From the instrument, an existing computer file with overwrite 0 (VQD4K18_ERROR_FILENAME_USED) is
 * refused after the catalog query. */
VQD4K18_API ViStatus vqd4k18_fileTransfer(ViSession instrSession, ViString filename, ViInt16 srcDrive,
                                          ViBoolean overwrite);

#ifdef __cplusplus
}
#endif

#endif
