// A device_read reply decoded straight into the caller's buffer.
#pragma once

#include "vxi11.h"

namespace vqd4k18::platform {

// data.data_val points at the caller's room of `room` bytes before decoding: the reply's data
// goes there, and a reply carrying more fails the decode instead of writing past it.
struct ReadInto {
    Device_ReadResp reply;
    u_int room;
};

bool_t xdr_read_into(XDR *xdrs, ReadInto *into);

}  // namespace vqd4k18::platform
