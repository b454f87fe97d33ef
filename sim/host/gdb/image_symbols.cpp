#include "image_symbols.hpp"

#include <algorithm>

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {

void ImageSymbols::know_start_image() {
    if (known_.empty()) known_.push_back({"the image loaded at start", board_.image()});
}

void ImageSymbols::note(const std::string& text) { board_.diagnostics().report(board_.cycles(), "gdb.symbols", text); }

// What flash holds of the image, compared with its file: the first address that differs.
std::optional<uint32_t> ImageSymbols::first_difference(const ElfImage& image) const {
    for (const Segment& s : image.segments()) {
        if (s.bytes.empty() || !in_flash(s.address)) continue;
        const std::string now = board_.read(s.address, static_cast<uint32_t>(s.bytes.size()));
        for (size_t i = 0; i < s.bytes.size(); ++i)
            if (i >= now.size() || static_cast<uint8_t>(now[i]) != s.bytes[i]) return s.address + static_cast<uint32_t>(i);
    }
    return std::nullopt;
}

// Diagnostics name code by an image's symbols only while flash holds that
// image: once GDB has written other code there, they name none (GDB's file is
// its own) until monitor symbols gives the new one, or a known image is back.
// The note goes out as a diagnostic: GDB takes console text only with a stop
// or a monitor reply, not in answer to a write.
void ImageSymbols::check_flash() {
    know_start_image();
    int found = -1;
    for (size_t i = 0; i < known_.size() && found < 0; ++i)
        if (!known_[i].image.segments().empty() && !first_difference(known_[i].image)) found = static_cast<int>(i);
    if (found == in_use_) return;
    in_use_ = found;
    if (found < 0) {
        board_.set_symbols({});
        note("GDB wrote other code into flash: diagnostics name no symbols until \"monitor symbols FILE\" gives "
             "those of the image it loaded");
        return;
    }
    board_.set_symbols(known_[static_cast<size_t>(found)].image);
    note("flash holds " + known_[static_cast<size_t>(found)].name + " again: diagnostics name its symbols");
}

std::string ImageSymbols::use(const std::string& file) {
    try {
        ElfImage image = ElfImage::load(file);
        if (const auto at = first_difference(image))
            return file + ": its code is not what flash holds (first difference at " + hex32(*at) +
                   "); the symbols stay as they were\n";
        know_start_image();
        auto known = std::find_if(known_.begin(), known_.end(), [&file](const KnownImage& k) { return k.name == file; });
        if (known == known_.end()) known = known_.insert(known, {file, {}});
        known->image = image;
        in_use_ = static_cast<int>(known - known_.begin());
        board_.set_symbols(std::move(image));
        return "Diagnostics name code by the symbols of " + file + "\n";
    } catch (const LoadError& e) {
        return std::string(e.what()) + "\n";
    }
}

}  // namespace efr32
