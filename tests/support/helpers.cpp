// Small helpers that test files of every kind share.
#include "support/helpers.h"

#include <fstream>
#include <sstream>

namespace vqd4k18::test {

std::string read_whole_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string block_of(const std::string &data) {
    const std::string length = std::to_string(data.size());
    return "#" + std::to_string(length.size()) + length + data;
}

}  // namespace vqd4k18::test
