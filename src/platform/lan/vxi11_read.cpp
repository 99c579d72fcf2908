// device_read's reply, decoded in place.
#include "platform/lan/vxi11_read.h"

namespace vqd4k18::platform {

bool_t xdr_read_into(XDR *xdrs, ReadInto *into) {
    return xdr_Device_ErrorCode(xdrs, &into->reply.error) && xdr_long(xdrs, &into->reply.reason) &&
           xdr_bytes(xdrs, &into->reply.data.data_val, &into->reply.data.data_len, into->room);
}

}  // namespace vqd4k18::platform
