// The linked image: its symbols, memory layout, vector table, and what its
// code may and may not contain, read from the ELF and its disassembly.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_fixture.hpp"
#include "efr32sim/board/elf_image.hpp"

namespace fw {
namespace {

using efr32::ElfImage;

// The ELF is loaded once, on first use, and stays for the whole run, so tests can hold pointers to
// its symbols and sections.
const ElfImage& image() {
    static const ElfImage img = ElfImage::load(CALCULATOR_ELF);
    return img;
}

// Output of a program run without a shell.
std::string run_program(std::vector<std::string> argv) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe() failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork() failed");
    if (pid == 0) {
        // Only standard output is captured; error messages of the program still reach the test's
        // own stderr.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The pointers refer to the strings in argv, which must therefore outlive the execv call,
        // and the list must end in a null pointer.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // execv does not search PATH, so the first argument must be a path to the program.
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never report the end of the output.
    close(out[1]);
    std::string text;
    char buf[4096];
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // on writing and never exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " " + argv.back() + " failed (is the ARM toolchain installed?)");
    return text;
}

struct Insn {
    uint32_t address;
    std::string mnemonic;
    std::string operands;
};

// Empty fields are kept, so the field positions stay fixed: "a\t\tb" gives three fields, and an
// empty line gives one empty field.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = line.find(sep, from)) != std::string::npos; from = at + 1) out.push_back(line.substr(from, at - from));
    out.push_back(line.substr(from));
    return out;
}

// Instructions of every routine in the image's code, by routine, from lines
// "0000010c <main>:" and " 10c:\tb580      \tpush\t{r7, lr}". Data dumps
// have no second tab; literal words show as ".word".
const std::map<std::string, std::vector<Insn>>& disassembly() {
    static const auto routines = [] {
        std::map<std::string, std::vector<Insn>> out;
        // Points into the map, which is fine while routines are added because std::map does not
        // move its elements.
        std::vector<Insn>* current = nullptr;
        for (const std::string& line : split(run_program({ARM_OBJDUMP, "-d", CALCULATOR_ELF}), '\n')) {
            if (line.ends_with(">:") && line.find(" <") != std::string::npos) {
                const size_t open = line.find(" <");
                // In "0000010c <main>:" the " <" is at 8 and the length is 16, so the name starts
                // at 10 and has 16 - 8 - 4 = 4 characters.
                current = &out[line.substr(open + 2, line.size() - open - 4)];
                continue;
            }
            const std::vector<std::string> fields = split(line, '\t');
            // An instruction line has at least address, code and mnemonic; "nop" has no fourth
            // field. Lines before the first routine header are dropped.
            if (current == nullptr || fields.size() < 3 || !fields[0].ends_with(":")) continue;
            const std::string operands = fields.size() > 3 ? fields[3] : "";  // without the "@ ..." comment
            std::string mnemonic = fields[2];
            while (!mnemonic.empty() && mnemonic.back() == ' ') mnemonic.pop_back();
            // stoul skips the leading blanks and stops at the colon, so " 10c:" becomes 0x10C.
            current->push_back({static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16)), mnemonic, operands});
        }
        return out;
    }();
    return routines;
}

// An unknown name fails the test but still yields an empty list, so callers can loop over the
// result without a check of their own.
const std::vector<Insn>& routine(const std::string& name) {
    static const std::vector<Insn> none;
    const auto it = disassembly().find(name);
    EXPECT_NE(it, disassembly().end()) << "no routine " << name << " in the disassembly of " << CALCULATOR_ELF;
    return it == disassembly().end() ? none : it->second;
}

// Literal pool words show up as directives such as ".word" and must not be judged as instructions.
bool is_data(const Insn& i) { return i.mnemonic.starts_with("."); }

TEST(Image, EverySymbolStandsUnderItsOwnNameWithTheRightLinkage) {
    struct Expected {
        const char* name;
        bool global;
        bool function;
    };
    const Expected table[] = {
        {"WriteChar", true, true},     {"ReadChar", true, true},        {"NewLine", true, true},
        {"WriteString", true, true},   {"WriteDec", true, true},        {"WriteInt", true, true},
        {"ReadInt", true, true},       {"WriteHex", true, true},        {"ReadHex", true, true},
        {"ReadString", true, true},    {"Terminal_setup", true, true},  {"Reset_Handler", true, true},
        {"main", true, true},          {"__Vectors", true, false},      {"__Vectors_End", true, false},
        {"__Vectors_Size", true, false}, {"__initial_sp", true, false}, {"__heap_base", true, false},
        {"__heap_limit", true, false}, {"GCD", false, true},            {"Default_Handler", false, true},
        {"prompt1", false, false},     {"prompt2", false, false},       {"prompt3", false, false},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.name);
        const efr32::Symbol* s = image().find(e.name);
        ASSERT_NE(s, nullptr) << CALCULATOR_ELF << " has no symbol " << e.name;
        EXPECT_EQ(s->global, e.global) << (e.global ? "must be global" : "must stay local to its module");
        EXPECT_EQ(s->function, e.function);
        if (e.function) {
            // GCD is local, so the compiler would be free to inline it; a symbol with a size shows
            // that it kept its own body.
            EXPECT_GT(s->size, 0u) << "a routine of its own, not inlined away";
            // Bit 0 of a function symbol's value marks Thumb code and is not part of the address.
            EXPECT_EQ(s->value & 1, 1u) << "Thumb code";
        }
    }
}

TEST(Image, PromptsAreTheirTextsWithTheNul) {
    efr32::Simulator sim;
    sim.load(CALCULATOR_ELF);
    const std::pair<const char*, std::string> prompts[] = {
        {"prompt1", PROMPT1}, {"prompt2", PROMPT2}, {"prompt3", PROMPT3}};
    for (const auto& [name, text] : prompts) {
        SCOPED_TRACE(name);
        const efr32::Symbol* s = image().find(name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->size, text.size() + 1);
        // The buffer is filled with a byte other than zero, so a terminator that was not really
        // read cannot pass for the NUL.
        std::string stored(text.size() + 1, '\x55');
        ASSERT_TRUE(sim.cpu().read_memory(s->value, stored.data(), static_cast<uint32_t>(stored.size())));
        EXPECT_EQ(stored, text + '\0');
    }
}

// The table ends at 0x10C = 268 = 67 * 4 bytes, and the heap spans 0x1000 = 4096 bytes from the
// start of RAM.
TEST(Image, LayoutSymbolsAndEntry) {
    const std::pair<const char*, uint32_t> table[] = {
        {"__Vectors", 0},          {"__Vectors_End", 0x10C},      {"__Vectors_Size", 268},
        {"__initial_sp", STACK_TOP}, {"__heap_base", 0x20000000}, {"__heap_limit", 0x20001000},
    };
    for (const auto& [name, value] : table) {
        const efr32::Symbol* s = image().find(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->value, value) << name;
    }
    EXPECT_EQ(image().find("__Vectors")->size, 268u);
    EXPECT_EQ(image().entry(), image().find("Reset_Handler")->value) << "the entry point is Reset_Handler";
}

TEST(Image, RamHoldsHeapAndStackReservationsOnly) {
    const efr32::Section* heap = image().section("HEAP");
    const efr32::Section* stack = image().section("STACK");
    ASSERT_NE(heap, nullptr);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(heap->address, 0x20000000u);
    EXPECT_EQ(heap->size, 4096u);
    EXPECT_EQ(stack->address, STACK_BOTTOM);
    EXPECT_EQ(stack->size, 4096u);
    EXPECT_TRUE(heap->nobits && heap->alloc) << "a reservation without contents";
    EXPECT_TRUE(stack->nobits && stack->alloc) << "a reservation without contents";
    for (const auto& s : image().sections()) {
        // Sections that are not allocated, such as debug information, take no room on the target,
        // so their addresses do not matter. Any other section here, such as .data or .bss, would
        // need start-up code to fill or clear it.
        if (s.alloc && s.address >= RAM_BASE && s.address < RAM_END) {
            EXPECT_TRUE(s.name == "HEAP" || s.name == "STACK") << "RAM section " << s.name << " at " << s.address;
        }
    }
    for (const auto& seg : image().segments()) {
        if (seg.address >= RAM_BASE && seg.address < RAM_END) {
            EXPECT_TRUE(seg.bytes.empty()) << "a segment loads contents into RAM at " << seg.address;
        }
    }
}

// The words are read back through the simulator, so this checks the table as the core finds it at
// address 0, not just the section's size.
TEST(Image, VectorTableHasSixtySevenWords) {
    const efr32::Section* table = image().section("RESET");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size, 67u * 4);
    efr32::Simulator sim;
    sim.load(CALCULATOR_ELF);
    uint32_t words[67];
    ASSERT_TRUE(sim.cpu().read_memory(0, words, sizeof words));
    const uint32_t trap = image().find("Default_Handler")->value;
    // Every vector must have bit 0 set, since the core runs Thumb code only; checking it on the
    // handler covers all the words compared with it below.
    ASSERT_EQ(trap & 1, 1u);
    EXPECT_EQ(words[0], STACK_TOP);
    EXPECT_EQ(words[1], image().find("Reset_Handler")->value);
    for (unsigned w = 2; w < 67; ++w) {
        // Up to word 15 the index is the exception number, and 7 to 10 and 13 are reserved by the
        // core. Interrupts start at word 16, so word 66 belongs to interrupt 50.
        const bool reserved = (w >= 7 && w <= 10) || w == 13 || w == 66;
        EXPECT_EQ(words[w], reserved ? 0u : trap) << "vector word " << w;
    }
}

// A linker that drops unreferenced sections would remove these routines, as the calculator itself
// never uses them.
TEST(Image, OfferedRoutinesAreKeptAlthoughNothingCallsThem) {
    for (const char* name : {"WriteHex", "ReadHex", "ReadString"}) EXPECT_FALSE(routine(name).empty()) << name;
}

TEST(Image, ResetHandlerWritesNoRamAndJumpsToMain) {
    const auto& code = routine("Reset_Handler");
    ASSERT_FALSE(code.empty());
    // Ends up as the last real instruction, since literals and padding behind it are skipped; the
    // checks after the loop need it to be the jump to main.
    const Insn* last = nullptr;
    for (const auto& i : code) {
        if (is_data(i) || i.mnemonic == "nop") continue;  // a nop here only pads the literal pool
        last = &i;
        EXPECT_FALSE(i.mnemonic.starts_with("push") || i.mnemonic.starts_with("stm") ||
                     i.mnemonic.starts_with("srs"))
            << "stack write at " << std::hex << i.address << ": " << i.mnemonic << " " << i.operands;
        // Stores through other registers are allowed, as start-up may write device registers; only
        // those that name sp in their operands are rejected.
        if (i.mnemonic.starts_with("str")) {
            EXPECT_EQ(i.operands.find("sp"), std::string::npos)
                << "stack write at " << std::hex << i.address << ": " << i.mnemonic << " " << i.operands;
        }
        EXPECT_FALSE(i.mnemonic.starts_with("bl")) << "Reset_Handler calls nothing: " << i.mnemonic << " "
                                                   << i.operands;
    }
    ASSERT_NE(last, nullptr);
    // A plain branch leaves no return address, so main is entered for good and not called.
    EXPECT_TRUE(last->mnemonic == "b" || last->mnemonic == "b.w" || last->mnemonic == "b.n")
        << "ends in " << last->mnemonic << " " << last->operands;
    EXPECT_NE(last->operands.find("<main>"), std::string::npos) << "ends in " << last->mnemonic << " "
                                                                << last->operands;
}

TEST(Image, MainCallsItsOwnGcd) {
    bool calls = false;
    // The angle brackets make the match exact: a target inside the routine, such as <GCD+0x8>,
    // does not count as a call.
    for (const auto& i : routine("main")) calls |= i.mnemonic.starts_with("bl") && i.operands.find("<GCD>") != std::string::npos;
    EXPECT_TRUE(calls) << "main does not call GCD: it was inlined or bypassed";
}

TEST(Image, NoFloatingPointInstructionAnywhere) {
    size_t count = 0;
    for (const auto& [name, code] : disassembly()) {
        for (const auto& i : code) {
            if (is_data(i)) continue;
            ++count;
            // Floating-point instructions have mnemonics that begin with "v", such as vadd or
            // vldr.
            EXPECT_FALSE(i.mnemonic.starts_with("v"))
                << name << " at " << std::hex << i.address << ": " << i.mnemonic << " " << i.operands;
            // The same unit can also be reached by the generic coprocessor instructions, where it
            // answers as coprocessors 10 and 11. Either half alone is no offence: both the
            // mnemonic and the operand must match.
            const bool coprocessor = i.mnemonic.starts_with("cdp") || i.mnemonic.starts_with("ldc") ||
                                     i.mnemonic.starts_with("stc") || i.mnemonic.starts_with("mcr") ||
                                     i.mnemonic.starts_with("mrc");
            const bool fpu = i.operands.starts_with("p10") || i.operands.starts_with("p11") ||
                             i.operands.starts_with("cp10") || i.operands.starts_with("cp11");
            EXPECT_FALSE(coprocessor && fpu)
                << name << " at " << std::hex << i.address << ": " << i.mnemonic << " " << i.operands;
        }
    }
    // With an empty disassembly the loops would find nothing to reject and the test would pass, so
    // a minimum number of instructions is required.
    EXPECT_GT(count, 100u) << "the disassembly of " << CALCULATOR_ELF << " was not read";
}

}  // namespace
}  // namespace fw
