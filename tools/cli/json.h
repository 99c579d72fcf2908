// One JSON object built field by field, for the --json output of the subcommands.
#pragma once

#include <string>
#include <vector>

namespace vqd4k18::cli {

class JsonObject {
public:
    JsonObject &text(const char *key, const std::string &value);
    // %.10g, as the CSV writes numbers; NaN and infinities have no JSON form and become null.
    JsonObject &number(const char *key, double value);
    JsonObject &integer(const char *key, long long value);
    // A value already in JSON: an object or an array.
    JsonObject &json(const char *key, const std::string &value);
    std::string str() const { return "{" + body_ + "}"; }

private:
    JsonObject &add(const char *key, const std::string &value);
    std::string body_;
};

std::string json_text(const std::string &value);
std::string json_number(double value);
// "[a,b]" from values already in JSON.
std::string json_array(const std::vector<std::string> &items);

}  // namespace vqd4k18::cli
