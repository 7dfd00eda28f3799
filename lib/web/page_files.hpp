// The page's files, built into the program from lib/web/page/ at build
// time: nothing is read from the disk when it is served.
#pragma once

#include <span>
#include <string_view>

namespace skedtone {

struct PageFile {
    std::string_view path;  // as requested: "/index.html"
    std::string_view type;  // its Content-Type
    std::string_view body;
};

std::span<const PageFile> page_files();

}  // namespace skedtone
