// The VISA operations the driver calls, with their standard names, types and values (VPP-4.3).
// This is the project's own implementation; the declarations match the standard ones so the
// driver sources also build against an installed VISA library.
#pragma once

#include "vqd4k18.h"

#include <cstdint>

// Declares the slice of the VISA C interface that the driver calls: its types, attribute ids,
// option values, status codes and functions. A resource manager session from viOpenDefaultRM is
// what viOpen takes to open an instrument session, and the reading, writing and attribute calls
// then work on that handle until viClose. Each function returns a ViStatus: errors have the top
// bit set and so are negative, while the success codes are zero or positive. Callers therefore
// test for status < VI_SUCCESS rather than for inequality, or a read that ended at its termination
// character would look like a failure.
typedef ViUInt32 ViAttr;
// Wide enough to hold a pointer, for VI_ATTR_USER_DATA; narrower attributes travel in it too, so
// the setter has to check their range.
typedef std::uintptr_t ViAttrState;
typedef ViUInt32 ViAccessMode;
typedef ViObject *ViPSession;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0

// Attributes
#define VI_ATTR_RM_SESSION 0x3FFF00C4UL
#define VI_ATTR_USER_DATA 0x3FFF000AUL
#define VI_ATTR_SEND_END_EN 0x3FFF0016UL
#define VI_ATTR_TERMCHAR 0x3FFF0018UL
#define VI_ATTR_TMO_VALUE 0x3FFF001AUL
#define VI_ATTR_IO_PROT 0x3FFF001CUL
#define VI_ATTR_ASRL_BAUD 0x3FFF0021UL
#define VI_ATTR_ASRL_DATA_BITS 0x3FFF0022UL
#define VI_ATTR_ASRL_PARITY 0x3FFF0023UL
#define VI_ATTR_ASRL_STOP_BITS 0x3FFF0024UL
#define VI_ATTR_ASRL_FLOW_CNTRL 0x3FFF0025UL
#define VI_ATTR_RD_BUF_OPER_MODE 0x3FFF002AUL
#define VI_ATTR_WR_BUF_OPER_MODE 0x3FFF002DUL
#define VI_ATTR_SUPPRESS_END_EN 0x3FFF0036UL
#define VI_ATTR_TERMCHAR_EN 0x3FFF0038UL
#define VI_ATTR_ASRL_AVAIL_NUM 0x3FFF00ACUL
#define VI_ATTR_ASRL_END_IN 0x3FFF00B3UL
#define VI_ATTR_ASRL_END_OUT 0x3FFF00B4UL
#define VI_ATTR_INTF_TYPE 0x3FFF0171UL
#define VI_ATTR_INTF_NUM 0x3FFF0176UL
// The ids that start with 0xBFFF are the ones served as text: viGetAttribute writes up to 256
// bytes for them, terminator included.
#define VI_ATTR_INTF_INST_NAME 0xBFFF00E9UL
#define VI_ATTR_RSRC_CLASS 0xBFFF0001UL
#define VI_ATTR_TCPIP_ADDR 0xBFFF0195UL
#define VI_ATTR_TCPIP_HOSTNAME 0xBFFF0196UL
#define VI_ATTR_TCPIP_PORT 0x3FFF0197UL
#define VI_ATTR_TCPIP_DEVICE_NAME 0xBFFF0199UL
#define VI_ATTR_TCPIP_NODELAY 0x3FFF019AUL
#define VI_ATTR_TCPIP_KEEPALIVE 0x3FFF019BUL

// Values
#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7

#define VI_PROT_NORMAL 1

// Stop bits times ten, so that one and a half fits an integer.
#define VI_ASRL_STOP_ONE 10
#define VI_ASRL_STOP_ONE5 15
#define VI_ASRL_STOP_TWO 20

// The setter checks parity with a single upper bound, so these values must stay contiguous from 0
// to 4.
#define VI_ASRL_PAR_NONE 0
#define VI_ASRL_PAR_ODD 1
#define VI_ASRL_PAR_EVEN 2
#define VI_ASRL_PAR_MARK 3
#define VI_ASRL_PAR_SPACE 4

// Flow control values are bits and may be combined: 3 asks for XON/XOFF together with RTS/CTS.
#define VI_ASRL_FLOW_NONE 0
#define VI_ASRL_FLOW_XON_XOFF 1
#define VI_ASRL_FLOW_RTS_CTS 2
#define VI_ASRL_FLOW_DTR_DSR 4

#define VI_ASRL_END_NONE 0
#define VI_ASRL_END_LAST_BIT 1
#define VI_ASRL_END_TERMCHAR 2
#define VI_ASRL_END_BREAK 3

#define VI_FLUSH_ON_ACCESS 1
#define VI_FLUSH_WHEN_FULL 2
#define VI_FLUSH_DISABLE 3

// One bit per buffer, so a viSetBuf mask of 3 resizes both formatted buffers in one call.
#define VI_READ_BUF 0x01
#define VI_WRITE_BUF 0x02
#define VI_IO_IN_BUF 0x10
#define VI_IO_OUT_BUF 0x20

#define VI_TMO_IMMEDIATE 0UL
#define VI_TMO_INFINITE 0xFFFFFFFFUL

// Status codes (those the driver's header does not already give)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005UL)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006UL)
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000UL)
// The same value as VI_ERROR_INV_SESSION, so a switch cannot have a case for both.
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000EUL)
#define VI_ERROR_INV_SESSION ((ViStatus)0xBFFF000EUL)
#define VI_ERROR_RSRC_LOCKED ((ViStatus)0xBFFF000FUL)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011UL)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012UL)
#define VI_ERROR_CLOSING_FAILED ((ViStatus)0xBFFF0016UL)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001DUL)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001EUL)
#define VI_ERROR_ATTR_READONLY ((ViStatus)0xBFFF001FUL)
#define VI_ERROR_ABORT ((ViStatus)0xBFFF0030UL)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003CUL)
#define VI_ERROR_INV_MASK ((ViStatus)0xBFFF003DUL)
#define VI_ERROR_IO ((ViStatus)0xBFFF003EUL)
#define VI_ERROR_INV_FMT ((ViStatus)0xBFFF003FUL)
#define VI_ERROR_NSUP_FMT ((ViStatus)0xBFFF0041UL)
#define VI_ERROR_NSUP_OPER ((ViStatus)0xBFFF0067UL)
#define VI_ERROR_ASRL_PARITY ((ViStatus)0xBFFF006AUL)
#define VI_ERROR_ASRL_FRAMING ((ViStatus)0xBFFF006BUL)
#define VI_ERROR_ASRL_OVERRUN ((ViStatus)0xBFFF006CUL)
#define VI_ERROR_USER_BUF ((ViStatus)0xBFFF0071UL)
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072UL)
#define VI_ERROR_INV_PARAMETER ((ViStatus)0xBFFF0078UL)
#define VI_ERROR_INV_SIZE ((ViStatus)0xBFFF007BUL)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6UL)
#define VI_ERROR_NPERMISSION ((ViStatus)0xBFFF00A8UL)

extern "C" {
ViStatus viOpenDefaultRM(ViSession *rmSession);
ViStatus viOpen(ViSession rmSession, ViRsrc resourceName, ViAccessMode accessMode, ViUInt32 openTimeout,
                ViSession *vi);
ViStatus viClose(ViObject vi);
ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState);
// attrState must point to an object of the attribute's own width: one byte for VI_ATTR_TERMCHAR,
// two for a boolean, pointer size for VI_ATTR_USER_DATA.
ViStatus viGetAttribute(ViObject vi, ViAttr attribute, void *attrState);
ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);
ViStatus viWrite(ViSession vi, ViBuf buf, ViUInt32 count, ViUInt32 *retCount);
ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViUInt32 *retCount);
ViStatus viPrintf(ViSession vi, ViString writeFmt, ...);
// A %s needs a field width, and its target needs one byte more for the terminator: %15s fills up
// to 16 bytes.
ViStatus viScanf(ViSession vi, ViString readFmt, ...);
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);
ViStatus viClear(ViSession vi);
ViStatus viReadSTB(ViSession vi, ViUInt16 *status);
}
