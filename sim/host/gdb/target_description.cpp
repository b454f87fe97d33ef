/*
 * Builds the two XML documents GDB reads and looks registers up by GDB's number. The target
 * description and the register packets rest on the same REGISTERS table, so both give registers in
 * the same order and size. The memory map comes from the debugger's regions.
 */
#include "target_description.hpp"

#include "rsp.hpp"

namespace efr32 {
namespace {

std::string register_xml(const RegisterSlot& r) {
    std::string x = "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" + std::to_string(32 * r.words) +
                    "\" regnum=\"" + std::to_string(r.number) + "\"";
    if (*r.type != '\0') x += " type=\"" + std::string(r.type) + "\"";
    if (*r.group != '\0') x += " group=\"" + std::string(r.group) + "\"";
    return x + "/>\n";
}

std::string make_target_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "<architecture>arm</architecture>\n";
    for (const TargetFeature& f : FEATURES) {
        x += "<feature name=\"" + std::string(f.name) + "\">\n";
        // The bounds are positions in REGISTERS, not GDB's numbers: 17 to 22 are msp to control,
        // numbered 26 to 31. A register put into the table shifts them.
        for (size_t i = f.first; i < f.end; ++i) x += register_xml(REGISTERS[i]);
        x += "</feature>\n";
    }
    return x + "</target>\n";
}

// Flash as flash with its erase page, so that GDB's load programs it as a probe does.
std::string make_memory_map_xml() {
    std::string x = "<?xml version=\"1.0\"?>\n<memory-map>\n";
    for (const MemoryRegion& r : Debugger::memory_regions()) {
        const std::string where = "start=\"0x" + rsp::hex_number(r.base) + "\" length=\"0x" + rsp::hex_number(r.size) + "\"";
        if (r.kind == MemoryRegion::Kind::Flash)
            x += "<memory type=\"flash\" " + where + "><property name=\"blocksize\">0x" + rsp::hex_number(r.page) +
                 "</property></memory>\n";
        else
            x += "<memory type=\"ram\" " + where + "/>\n";  // device registers read and write like RAM
    }
    return x + "</memory-map>\n";
}

}  // namespace

// Searches, since the numbers have gaps: 16 to 24 are absent and xpsr, number 25, sits at index
// 16.
const RegisterSlot* register_slot(unsigned number) {
    for (const RegisterSlot& r : REGISTERS)
        if (r.number == number) return &r;
    return nullptr;
}

const std::string& target_xml() {
    // Built at the first call and kept, so pieces read at different offsets come from one text.
    static const std::string xml = make_target_xml();
    return xml;
}

const std::string& memory_map_xml() {
    static const std::string xml = make_memory_map_xml();
    return xml;
}

}  // namespace efr32
