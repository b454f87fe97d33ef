#include "elf_check.hpp"

#include <stdexcept>

#include "efr32sim/board/simulator.hpp"

namespace rel {
namespace {

bool one_line(const std::string& s) { return !s.empty() && s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

std::optional<efr32::ElfImage> check_parse(std::vector<uint8_t> bytes, const std::string& name, ElfOutcome& out) {
    std::optional<efr32::ElfImage> image;
    try {
        image = efr32::ElfImage::parse(std::move(bytes), name);
    } catch (const efr32::LoadError& e) {
        out.error = e.what();
        if (!one_line(out.error)) throw std::logic_error("LoadError is not one line: " + out.error);
        if (out.error.rfind(name + ": ", 0) != 0) throw std::logic_error("LoadError does not name the file: " + out.error);
        return std::nullopt;
    }
    // What the debugger and the diagnostics ask of an image, on symbols straight from the file.
    for (const efr32::Symbol& s : image->symbols()) {
        (void)image->symbolize(s.value);
        (void)image->symbolize(s.value + s.size);
        (void)image->address_of(s.name);
    }
    (void)image->symbolize(image->entry());
    (void)image->section(".text");
    return image;
}

ElfOutcome check_elf(std::vector<uint8_t> bytes, const std::string& name) {
    ElfOutcome out;
    std::optional<efr32::ElfImage> image = check_parse(std::move(bytes), name, out);
    if (!image) return out;
    // What parses must load and run without harm; a short run keeps a fuzzer fast.
    efr32::Simulator sim;
    sim.load(std::move(*image));
    out.loaded = true;
    out.run_end = efr32::run_end_name(sim.run(20'000));
    if (sim.trap().trapped) {
        out.trap = sim.trap().text;
        if (!one_line(out.trap)) throw std::logic_error("trap text is not one line: " + out.trap);
    }
    return out;
}

}  // namespace rel
