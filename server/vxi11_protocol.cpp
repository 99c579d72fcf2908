/*
 * Turns XDR argument bytes into plain structs and results into XDR strings, field by field in wire
 * order. The chains of && stop at the first field that fails, which leaves the struct partly
 * filled, so a caller discards it on false. Result builders fill a local writer and move its
 * string out.
 */
#include "server/vxi11_protocol.h"

#include "server/xdr.h"

#include "vxi11.h"

namespace vqd4k18::server::vxi11 {

bool decode(std::string_view bytes, std::size_t max_data, CreateLinkArgs *args) {
    XdrReader in(bytes);
    return in.i32(&args->client_id) && in.boolean(&args->lock_device) && in.u32(&args->lock_timeout) &&
           in.opaque(max_data, &args->device);
}

bool decode(std::string_view bytes, std::size_t max_data, WriteArgs *args) {
    XdrReader in(bytes);
    return in.i32(&args->link) && in.u32(&args->io_timeout) && in.u32(&args->lock_timeout) &&
           in.i32(&args->flags) && in.opaque(max_data, &args->data);
}

bool decode(std::string_view bytes, ReadArgs *args) {
    XdrReader in(bytes);
    // The character travels as a whole 32-bit word; it is read into a local and cut to its low
    // byte.
    std::int32_t term = 0;
    const bool ok = in.i32(&args->link) && in.u32(&args->request_size) && in.u32(&args->io_timeout) &&
                    in.u32(&args->lock_timeout) && in.i32(&args->flags) && in.i32(&term);
    args->term_char = static_cast<char>(term);
    return ok;
}

bool decode(std::string_view bytes, GenericArgs *args) {
    XdrReader in(bytes);
    // Here the lock's time-out comes before the I/O time-out, the reverse of write and read.
    return in.i32(&args->link) && in.i32(&args->flags) && in.u32(&args->lock_timeout) && in.u32(&args->io_timeout);
}

bool decode(std::string_view bytes, LockArgs *args) {
    XdrReader in(bytes);
    return in.i32(&args->link) && in.i32(&args->flags) && in.u32(&args->lock_timeout);
}

bool decode_link(std::string_view bytes, std::int32_t *link) {
    XdrReader in(bytes);
    return in.i32(link);
}

bool decode(std::string_view bytes, Mapping *mapping) {
    XdrReader in(bytes);
    return in.u32(&mapping->program) && in.u32(&mapping->version) && in.u32(&mapping->protocol) &&
           in.u32(&mapping->port);
}

std::string create_link_result(std::int32_t error, std::int32_t link, std::uint16_t abort_port, std::uint32_t max_receive) {
    XdrWriter out;
    out.i32(error);
    out.i32(link);
    out.u32(abort_port);
    out.u32(max_receive);
    // bytes() names the writer's own string, so without the move the return would copy it.
    return std::move(out.bytes());
}

std::string write_result(std::int32_t error, std::uint32_t size) {
    XdrWriter out;
    out.i32(error);
    out.u32(size);
    return std::move(out.bytes());
}

std::string read_result_head(std::int32_t error, std::int32_t reason, std::size_t data_size) {
    XdrWriter out;
    out.i32(error);
    out.i32(reason);
    // The length word ends the head; the caller must send exactly that many bytes after it, then
    // the padding.
    out.u32(static_cast<std::uint32_t>(data_size));
    return std::move(out.bytes());
}

std::string read_stb_result(std::int32_t error, std::uint8_t stb) {
    XdrWriter out;
    out.i32(error);
    out.u32(stb);
    return std::move(out.bytes());
}

std::string error_result(std::int32_t error) {
    XdrWriter out;
    out.i32(error);
    return std::move(out.bytes());
}

std::string failed_result(std::uint32_t procedure, std::int32_t error) {
    // Each procedure's result has its own shape, and a client decodes that shape even on failure:
    // a failed write takes 8 bytes (error, size 0), the default 4.
    switch (procedure) {
    case create_link: return create_link_result(error, 0, 0, 0);
    case device_write: return write_result(error, 0);
    case device_read: return read_result_head(error, 0, 0);  // no data: the head is the whole result
    case device_readstb: return read_stb_result(error, 0);
    default: return error_result(error);
    }
}

std::string mapping_list(const Mapping *mappings, std::size_t count) {
    XdrWriter out;
    for (std::size_t i = 0; i < count; ++i) {
        // XDR sends a linked list as a flag before each entry and a 0 at the end: four mappings
        // take 4 * 20 + 4 = 84 bytes, none just the closing 4.
        out.u32(1);  // another entry follows
        out.u32(mappings[i].program);
        out.u32(mappings[i].version);
        out.u32(mappings[i].protocol);
        out.u32(mappings[i].port);
    }
    out.u32(0);
    return std::move(out.bytes());
}

}  // namespace vqd4k18::server::vxi11
