// The page's files, built into the program from gateway/web/page.
#pragma once

#include <cstddef>
#include <vector>

namespace vqd4k18::web {

struct PageAsset {
    const char *path;          // "/index.html"
    const char *content_type;  // "text/html; charset=utf-8"
    const unsigned char *data;
    std::size_t size;
};

const std::vector<PageAsset> &page_assets();

}  // namespace vqd4k18::web
