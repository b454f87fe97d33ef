// Whether two names on the command line are one file: an output written over
// the image, the input or another output would destroy it, so the run is
// refused before any file is made.
#pragma once

#include <string>
#include <vector>

namespace efr32 {

struct NamedFile {
    std::string option;  // "--vcd", or "the ELF" for the image
    std::string path;    // as given
    bool written;
};

// The line that says which output is the same file as something named
// before it, or "" if none is. Character devices (/dev/null, a terminal)
// take any number of writers and never collide.
std::string same_file_clash(const std::vector<NamedFile>& files);

}  // namespace efr32
