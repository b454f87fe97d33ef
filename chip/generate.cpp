// Files made from the chip's description at build time:
//   --asm FILE   the test images' assembler include: block bases, register
//                offsets from their block, field masks
//   --svd FILE   a CMSIS-SVD file, for debuggers that show registers by name
//   --list       the description as plain lines, for the tests to hold the SVD against
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "efr32mg12p/chip.hpp"

namespace chip = efr32mg12p::chip;

namespace {

std::string hex(uint32_t v, int digits = 8) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// The register's name within its block, as an SVD peripheral lists it: "CMD" of USART0.
std::string_view short_name(const chip::Block& b, const chip::Register& r) {
    const std::string_view name = r.name;
    const std::string prefix = std::string(b.name) + "_";
    return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

const char* svd_access(chip::Access a) {
    switch (a) {
        case chip::Access::read_only: return "read-only";
        case chip::Access::write_only: return "write-only";
        case chip::Access::read_write:
        case chip::Access::write_one_to_clear:
        case chip::Access::write_one_to_set: break;
    }
    return "read-write";
}

const char* list_access(chip::Access a) {
    switch (a) {
        case chip::Access::read_only: return "read-only";
        case chip::Access::write_only: return "write-only";
        case chip::Access::write_one_to_clear: return "write-one-to-clear";
        case chip::Access::write_one_to_set: return "write-one-to-set";
        case chip::Access::read_write: break;
    }
    return "read-write";
}

bool has_registers(const chip::Block& b) { return b.registers.count > 0; }

void write_asm(std::ostream& out) {
    out << "@ Made from the chip's description (efr32mg12p/chip.hpp) by the build: do not edit.\n"
           "@ Block bases, register offsets from their block, field masks.\n";
    for (const chip::Block& b : chip::BLOCKS) {
        out << "        .equ " << b.name << "_BASE, " << hex(b.base) << "\n";
        out << "        .equ " << b.name << "_SIZE, " << hex(b.size) << "\n";
        for (const chip::Register& r : b.registers) {
            out << "        .equ " << r.name << ", " << hex(r.offset, 3) << "\n";
            for (const chip::Field& f : r.fields)
                out << "        .equ " << r.name << "_" << f.name << ", " << hex(f.mask()) << "\n";
        }
    }
}

void write_fields(std::ostream& out, const chip::Register& r) {
    if (r.fields.count == 0) return;
    out << "          <fields>\n";
    for (const chip::Field& f : r.fields) {
        out << "            <field>\n"
            << "              <name>" << f.name << "</name>\n"
            << "              <bitOffset>" << f.offset << "</bitOffset>\n"
            << "              <bitWidth>" << f.width << "</bitWidth>\n";
        if (f.values.count > 0) {
            out << "              <enumeratedValues>\n";
            for (const chip::Value& v : f.values)
                out << "                <enumeratedValue><name>" << v.name << "</name><value>" << v.value
                    << "</value></enumeratedValue>\n";
            out << "              </enumeratedValues>\n";
        }
        out << "            </field>\n";
    }
    out << "          </fields>\n";
}

void write_register(std::ostream& out, const chip::Block& b, const chip::Register& r) {
    out << "        <register>\n"
        << "          <name>" << short_name(b, r) << "</name>\n"
        << "          <description>" << r.name << "</description>\n"
        << "          <addressOffset>" << hex(r.offset, 3) << "</addressOffset>\n"
        << "          <size>" << r.width << "</size>\n"
        << "          <access>" << svd_access(r.access) << "</access>\n"
        << "          <resetValue>" << hex(r.reset) << "</resetValue>\n";
    if (r.access == chip::Access::write_one_to_clear)
        out << "          <modifiedWriteValues>oneToClear</modifiedWriteValues>\n";
    if (r.access == chip::Access::write_one_to_set)
        out << "          <modifiedWriteValues>oneToSet</modifiedWriteValues>\n";
    write_fields(out, r);
    out << "        </register>\n";
}

void write_svd(std::ostream& out, const std::string& version) {
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<!-- Made from the chip's description (efr32mg12p/chip.hpp) by the build: do not edit. -->\n"
           "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n"
           "  <name>EFR32MG12P</name>\n"
        << "  <version>" << version << "</version>\n"
        << "  <description>EFR32MG12P, the registers the calculator and efr32sim know</description>\n"
           "  <cpu>\n"
           "    <name>CM4</name>\n"
           "    <revision>r0p1</revision>\n"
           "    <endian>little</endian>\n"
           "    <mpuPresent>true</mpuPresent>\n"
           "    <fpuPresent>true</fpuPresent>\n"
           "    <nvicPrioBits>3</nvicPrioBits>\n"
           "    <vendorSystickConfig>false</vendorSystickConfig>\n"
           "  </cpu>\n"
           "  <addressUnitBits>8</addressUnitBits>\n"
           "  <width>32</width>\n"
           "  <size>32</size>\n"
           "  <access>read-write</access>\n"
           "  <resetValue>0x00000000</resetValue>\n"
           "  <resetMask>0xFFFFFFFF</resetMask>\n"
           "  <peripherals>\n";
    for (const chip::Block& b : chip::BLOCKS) {
        if (!has_registers(b)) continue;
        out << "    <peripheral>\n"
            << "      <name>" << b.name << "</name>\n"
            << "      <description>" << b.description << "</description>\n"
            << "      <baseAddress>" << hex(b.base) << "</baseAddress>\n"
            << "      <addressBlock>\n"
            << "        <offset>0x0</offset>\n"
            << "        <size>" << hex(b.size) << "</size>\n"
            << "        <usage>registers</usage>\n"
            << "      </addressBlock>\n"
            << "      <registers>\n";
        for (const chip::Register& r : b.registers) write_register(out, b, r);
        out << "      </registers>\n"
            << "    </peripheral>\n";
    }
    out << "  </peripherals>\n"
           "</device>\n";
}

void write_list(std::ostream& out) {
    for (const chip::Block& b : chip::BLOCKS) {
        out << "block " << b.name << " " << hex(b.base) << " " << hex(b.size) << "\n";
        for (const chip::Register& r : b.registers) {
            out << "register " << short_name(b, r) << " " << hex(r.offset) << " " << r.width << " "
                << list_access(r.access) << " " << hex(r.reset) << "\n";
            for (const chip::Field& f : r.fields) {
                out << "field " << f.name << " " << f.offset << " " << f.width << "\n";
                for (const chip::Value& v : f.values) out << "value " << v.name << " " << v.value << "\n";
            }
        }
    }
}

template <typename Write>
bool to_file(const std::string& path, Write write) {
    std::ofstream out(path);
    write(out);
    out.close();
    if (out) return true;
    std::cerr << "efr32mg12p-files: cannot write " << path << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string version = "0";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--list") {
            write_list(std::cout);
        } else if (arg == "--version" && has_value) {
            version = argv[++i];
        } else if (arg == "--asm" && has_value) {
            if (!to_file(argv[++i], write_asm)) return 1;
        } else if (arg == "--svd" && has_value) {
            if (!to_file(argv[++i], [&version](std::ostream& out) { write_svd(out, version); })) return 1;
        } else {
            std::cerr << "efr32mg12p-files: unknown argument " << arg
                      << "; use --version V, --asm FILE, --svd FILE or --list\n";
            return 2;
        }
    }
    return 0;
}
