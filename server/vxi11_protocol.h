// The arguments and results of the VXI-11 procedures the server answers, in XDR, with the
// numbers of the protocol description (vxi11.x). Strings and opaque data are views into the
// call's record, bounded by the link's limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vqd4k18::server::vxi11 {

struct CreateLinkArgs {
    std::int32_t client_id = 0;
    bool lock_device = false;
    std::uint32_t lock_timeout = 0;
    std::string_view device;
};
struct WriteArgs {
    std::int32_t link = 0;
    std::uint32_t io_timeout = 0, lock_timeout = 0;
    std::int32_t flags = 0;
    std::string_view data;
};
struct ReadArgs {
    std::int32_t link = 0;
    std::uint32_t request_size = 0, io_timeout = 0, lock_timeout = 0;
    std::int32_t flags = 0;
    char term_char = 0;
};
struct GenericArgs {  // device_readstb, _trigger, _clear, _remote, _local
    std::int32_t link = 0;
    std::int32_t flags = 0;
    std::uint32_t lock_timeout = 0, io_timeout = 0;
};
struct LockArgs {
    std::int32_t link = 0;
    std::int32_t flags = 0;
    std::uint32_t lock_timeout = 0;
};

// Each false when the arguments are malformed or a length exceeds max_data.
bool decode(std::string_view in, std::size_t max_data, CreateLinkArgs *args);
bool decode(std::string_view in, std::size_t max_data, WriteArgs *args);
bool decode(std::string_view in, ReadArgs *args);
bool decode(std::string_view in, GenericArgs *args);
bool decode(std::string_view in, LockArgs *args);
bool decode_link(std::string_view in, std::int32_t *link);  // device_unlock, destroy_link, device_abort

std::string create_link_result(std::int32_t error, std::int32_t link, std::uint16_t abort_port, std::uint32_t max_receive);
std::string write_result(std::int32_t error, std::uint32_t size);
// A read result up to its data's length word, for data sent apart (StreamReply).
std::string read_result_head(std::int32_t error, std::int32_t reason, std::size_t data_size);
std::string read_stb_result(std::int32_t error, std::uint8_t stb);
std::string error_result(std::int32_t error);
// The result of a procedure that fails with error before doing anything.
std::string failed_result(std::uint32_t procedure, std::int32_t error);

// Portmapper version 2 (RFC 1833).
struct Mapping {
    std::uint32_t program = 0, version = 0, protocol = 0, port = 0;
};
bool decode(std::string_view in, Mapping *mapping);
std::string mapping_list(const Mapping *mappings, std::size_t count);  // PMAPPROC_DUMP's result

}  // namespace vqd4k18::server::vxi11
