// Which image's symbols name code in diagnostics while GDB loads code of its
// own: the one loaded at start, or one given by monitor symbols, and only
// while flash holds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "efr32sim/board/debugger.hpp"

namespace efr32 {

class ImageSymbols {
public:
    explicit ImageSymbols(Debugger& board) : board_(board) {}

    // GDB wrote into flash: the symbols follow what it holds now.
    void check_flash();
    // "monitor symbols FILE": what to tell GDB's user.
    std::string use(const std::string& file);

private:
    struct KnownImage {
        std::string name;
        ElfImage image;
    };
    void know_start_image();
    std::optional<uint32_t> first_difference(const ElfImage& image) const;
    void note(const std::string& text);

    Debugger& board_;
    std::vector<KnownImage> known_;
    int in_use_ = 0;  // of known_; -1: none names code
};

}  // namespace efr32
