// The fuzz harnesses. Each takes one input, drives the piece it names and checks what must hold
// for any input (only the statuses the piece can return, nothing written outside the caller's
// buffers, outputs untouched on refusal), ending the process through fail() when it does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqd4k18::fuzz {

using Harness = void (*)(const std::uint8_t *data, std::size_t size);

void scanners(const std::uint8_t *data, std::size_t size);
void viscanf(const std::uint8_t *data, std::size_t size);
void sim_parser(const std::uint8_t *data, std::size_t size);
void decoder(const std::uint8_t *data, std::size_t size);
void block_read(const std::uint8_t *data, std::size_t size);
void catalog(const std::uint8_t *data, std::size_t size);
void filename(const std::uint8_t *data, std::size_t size);
void setup_recall(const std::uint8_t *data, std::size_t size);
void resource_name(const std::uint8_t *data, std::size_t size);
void vxi11_reply(const std::uint8_t *data, std::size_t size);
void gateway_message(const std::uint8_t *data, std::size_t size);
void response_read(const std::uint8_t *data, std::size_t size);
void server_records(const std::uint8_t *data, std::size_t size);

struct NamedHarness {
    const char *name;  // also the folder of its corpus and regressions
    Harness run;
};

constexpr NamedHarness kHarnesses[] = {
    {"scanners", scanners},
    {"viscanf", viscanf},
    {"sim_parser", sim_parser},
    {"decoder", decoder},
    {"block_read", block_read},
    {"catalog", catalog},
    {"filename", filename},
    {"setup_recall", setup_recall},
    {"resource_name", resource_name},
    {"vxi11_reply", vxi11_reply},
    {"gateway_message", gateway_message},
    {"response_read", response_read},
    {"server_records", server_records},
};

}  // namespace vqd4k18::fuzz
