// The JSON object of the --json outputs.
#include "json.h"

#include "text.h"

#include <cmath>
#include <cstdio>

namespace vqd4k18::cli {

// Builds JSON by appending text: strings are quoted and escaped, numbers are printed or become
// null, and each field of an object passes through add, which expects a value already in JSON. The
// object keeps its fields without the braces, so it can be read out and still be added to.
// Repeated keys are not looked for.
std::string json_text(const std::string &value) {
    std::string out = "\"";
    // JSON is UTF-8: bytes of the instrument that are not become U+FFFD.
    for (const char c : valid_utf8(value)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    // Ten significant digits at most: a third is written 0.3333333333.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string json_array(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// An empty body means this is the first field and needs no comma before it. Returning the object
// lets calls be chained.
JsonObject &JsonObject::add(const char *key, const std::string &value) {
    if (!body_.empty()) body_ += ',';
    body_ += json_text(key) + ":" + value;
    return *this;
}

JsonObject &JsonObject::text(const char *key, const std::string &value) { return add(key, json_text(value)); }
JsonObject &JsonObject::number(const char *key, double value) { return add(key, json_number(value)); }
JsonObject &JsonObject::integer(const char *key, long long value) { return add(key, std::to_string(value)); }
JsonObject &JsonObject::json(const char *key, const std::string &value) { return add(key, value); }

}  // namespace vqd4k18::cli
