// Files written to the instrument, deleted, loaded into trace memories, and the setup: saved
// into the file store, recalled from it, and exchanged whole as an opaque block.
#include "sim/commands.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vqd4k18::sim {

namespace {

// ---- the setup as the instrument keeps it ----
//
// An opaque image: a signature (with a carriage return, as binary setups have), the settings
// that differ from their defaults as length-prefixed key and value pairs, zero padding up to
// the image's size and a checksum. A recall puts the defaults back and then the saved values.

constexpr char kSignature[] = "VQDSETUP\r\n\x01";
constexpr std::size_t kSignatureLen = sizeof kSignature - 1;
constexpr std::size_t kChecksumLen = 4;
constexpr std::size_t kSmallestImage = 1024;
constexpr std::size_t kLargestImage = 1900;

std::uint32_t checksum(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

using Settings = std::map<std::string, std::string>;

Settings defaults_of(Context &c) {
    Settings current = c.state.settings;
    c.reset_settings();
    Settings defaults = std::move(c.state.settings);
    c.state.settings = std::move(current);
    return defaults;
}

// Empty when the changed settings would not fit an image.
std::optional<std::string> encode_setup(Context &c) {
    const Settings defaults = defaults_of(c);
    std::string image(kSignature, kSignatureLen);
    for (const auto &[key, value] : c.state.settings) {
        const auto standard = defaults.find(key);
        if (standard != defaults.end() && standard->second == value) continue;
        if (key.empty() || key.size() > 255 || value.size() > 255) return std::nullopt;
        image += static_cast<char>(key.size());
        image += key;
        image += static_cast<char>(value.size());
        image += value;
    }
    image += '\0';
    if (image.size() + kChecksumLen > kLargestImage) return std::nullopt;
    if (image.size() + kChecksumLen < kSmallestImage) image.resize(kSmallestImage - kChecksumLen, '\0');
    const std::uint32_t sum = checksum(image);
    for (int shift = 24; shift >= 0; shift -= 8) image += static_cast<char>((sum >> shift) & 0xFF);
    return image;
}

// False, with the settings untouched, for an image that is not one of ours or is damaged.
bool restore_setup(Context &c, std::string_view image) {
    if (image.size() < kSignatureLen + 1 + kChecksumLen || image.size() > kLargestImage ||
        image.substr(0, kSignatureLen) != std::string_view(kSignature, kSignatureLen))
        return false;
    const std::string_view body = image.substr(0, image.size() - kChecksumLen);
    std::uint32_t stored = 0;
    for (std::size_t i = body.size(); i < image.size(); ++i)
        stored = (stored << 8) | static_cast<unsigned char>(image[i]);
    if (stored != checksum(body)) return false;

    Settings restored = defaults_of(c);
    std::size_t at = kSignatureLen;
    while (at < body.size() && body[at] != '\0') {
        const std::size_t key_len = static_cast<unsigned char>(body[at++]);
        if (at + key_len >= body.size()) return false;
        std::string key(body.substr(at, key_len));
        at += key_len;
        const std::size_t value_len = static_cast<unsigned char>(body[at++]);
        if (at + value_len > body.size()) return false;
        if (!restored.count(key)) return false;  // not a setting of this instrument
        restored[key] = std::string(body.substr(at, value_len));
        at += value_len;
    }
    if (at >= body.size()) return false;
    c.state.settings = std::move(restored);
    return true;
}

// ---- the file store ----

// The stored file of that name, or the error reported.
const std::string *existing_file(Context &c, const std::string &name) {
    const std::string *file = c.state.find_file(name);
    if (!file) c.fail(Error::file_name_not_found);
    return file;
}

void write_file(Context &c) {
    if (!c.expect_arguments(2)) return;
    const auto name = file_name_argument(c, 0);
    if (!name) return;
    if (c.argument(1).kind != Argument::Kind::block) {
        c.fail(Error::data_type_error);
        return;
    }
    c.fail(c.state.store_file(*name, c.argument(1).text));
}

void delete_file(Context &c) {
    if (!c.expect_arguments(1)) return;
    const auto name = file_name_argument(c, 0);
    if (name) c.fail(c.state.remove_file(*name));
}

void store_state(Context &c) {
    if (!c.expect_arguments(1)) return;
    const auto name = file_name_argument(c, 0);
    if (!name) return;
    const auto image = encode_setup(c);
    if (!image) {
        c.fail(Error::out_of_memory);
        return;
    }
    c.fail(c.state.store_file(*name, *image));
}

void load_state(Context &c) {
    if (!c.expect_arguments(1)) return;
    const auto name = file_name_argument(c, 0);
    if (!name) return;
    const std::string *file = existing_file(c, *name);
    if (file && !restore_setup(c, *file)) c.fail(Error::data_corrupt_or_stale);
}

// TRACE1 .. TRACE4, the short form TRAC too, in any case.
std::optional<std::size_t> trace_memory(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
    std::string word(text.substr(0, at));
    for (char &ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (word != "TRAC" && word != "TRACE") return std::nullopt;
    const auto number = parse_integer(text.substr(at));
    if (!number || *number < 1 || *number > static_cast<long long>(State::trace_memory_count)) return std::nullopt;
    return static_cast<std::size_t>(*number - 1);
}

void load_trace(Context &c) {
    if (!c.expect_arguments(2)) return;
    const Argument &target = c.argument(0);
    const auto memory = target.kind == Argument::Kind::plain ? trace_memory(target.text) : std::nullopt;
    if (!memory) {
        c.fail(Error::illegal_parameter_value);
        return;
    }
    const auto name = file_name_argument(c, 1);
    if (!name) return;
    if (const std::string *file = existing_file(c, *name)) c.state.trace_memories[*memory] = *file;
}

// Two bytes close the block, as after a file.
constexpr char kSetupTrailer[] = "\r\n";

void query_setup(Context &c) {
    if (!c.expect_arguments(0)) return;
    const auto image = encode_setup(c);
    if (!image) {
        c.fail(Error::out_of_memory);
        return;
    }
    c.answer_block(*image, kSetupTrailer);
}

void set_setup(Context &c) {
    if (!c.expect_arguments(1)) return;
    if (c.argument(0).kind != Argument::Kind::block) {
        c.fail(Error::data_type_error);
        return;
    }
    if (!restore_setup(c, c.argument(0).text)) c.fail(Error::data_corrupt_or_stale);
}

constexpr Row kRows[] = {
    command_row("MMEMory:DATA", write_file),
    command_row("MMEMory:DELete", delete_file),
    command_row("MMEMory:STORe:STATe", store_state),
    command_row("MMEMory:LOAD:STATe", load_state),
    command_row("MMEMory:LOAD:TRACe", load_trace),
    command_query_row("SYSTem:SET", set_setup, query_setup),
};

}  // namespace

Table files_table() { return make_table(kRows); }

}  // namespace vqd4k18::sim
