/*
 * Builds and unwinds exception stack frames in simulated RAM and looks up handlers in the vector
 * table. Pushing and popping agree through bit 9 of the stacked xPSR, which records whether
 * alignment cost extra bytes. The new SP, PC and xPSR are left for the caller to set.
 */
#include "exception_frames.hpp"

#include <iterator>

#include "efr32sim/core/cpu.hpp"
#include "efr32sim/core/ram_write_map.hpp"
#include "efr32sim/core/text.hpp"

namespace efr32 {
namespace {

constexpr uint32_t THUMB = 1u << 24;  // xPSR's T bit

}  // namespace

uint32_t ExceptionFrames::place(uint32_t sp, Shape shape) {
    // Both frame sizes are multiples of 8, so rounding down costs 0 or 4 bytes: SP 0x20001004 with
    // a basic frame gives 0x20000FE4, then 0x20000FE0.
    const uint32_t frame = (sp & ~3u) - (shape.extended ? EXTENDED_BYTES : BASIC_BYTES);
    return shape.align8 ? frame & ~7u : frame;
}

bool ExceptionFrames::push(uint32_t sp, uint32_t return_address, Shape shape, std::string& why) {
    const uint32_t frame = place(sp, shape);
    const bool realigned = frame != (sp & ~3u) - (shape.extended ? EXTENDED_BYTES : BASIC_BYTES);
    const uint32_t xpsr = cpu_.reg(Reg::XPSR);
    const uint32_t words[8] = {cpu_.reg(Reg::R0), cpu_.reg(Reg::R1), cpu_.reg(Reg::R2),   cpu_.reg(Reg::R3),
                               cpu_.reg(Reg::R12), cpu_.reg(Reg::LR), return_address & ~1u,
                               (xpsr & ~XPSR_REALIGNED) | (realigned ? XPSR_REALIGNED : 0) | THUMB};
    const uint32_t bytes = shape.extended ? EXTENDED_BYTES : BASIC_BYTES;
    // The whole frame must fit, FP area included, though only the eight core words are written
    // here.
    if (cpu_.host_pointer(frame, bytes) == nullptr || !cpu_.write_memory(frame, words, sizeof words)) {
        why = "the exception frame at " + hex32(frame) + " is outside RAM (SP " + hex32(sp) + ")";
        return false;
    }
    if (writes_.tracking()) writes_.record(frame, bytes, sp);
    return true;
}

std::optional<ExceptionFrames::Popped> ExceptionFrames::pop(uint32_t frame, bool extended) {
    uint32_t words[8];
    const uint32_t bytes = extended ? EXTENDED_BYTES : BASIC_BYTES;
    if (cpu_.host_pointer(frame, bytes) == nullptr || !cpu_.read_memory(frame, words, sizeof words)) return std::nullopt;
    constexpr Reg STACKED[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::LR};
    // Registers change only once the read has succeeded, so a failed pop leaves them as they were.
    for (unsigned i = 0; i < std::size(STACKED); ++i) cpu_.set_reg(STACKED[i], words[i]);
    // From frame 0x20000FE0 with bit 9 set, 32 + 4 bytes lead back to SP 0x20001004.
    const uint32_t padding = (words[7] & XPSR_REALIGNED) != 0 ? 4 : 0;
    return Popped{frame + bytes + padding, words[6], words[7] & ~XPSR_REALIGNED};
}

std::optional<uint32_t> ExceptionFrames::handler(unsigned number, uint32_t vtor, std::string& why) const {
    uint32_t vector = 0;
    if (!cpu_.read_memory(vtor + 4 * number, &vector, 4) || (vector & 1) == 0) {
        why = "vector word " + std::to_string(number) + " holds no Thumb handler address";
        return std::nullopt;
    }
    return vector & ~1u;
}

}  // namespace efr32
