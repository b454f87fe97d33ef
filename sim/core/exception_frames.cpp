#include "exception_frames.hpp"

#include <iterator>

#include "efr32sim/core/cpu.hpp"
#include "efr32sim/core/ram_write_map.hpp"
#include "efr32sim/core/text.hpp"

namespace efr32 {
namespace {

constexpr uint32_t STKALIGN = 1u << 9;  // xPSR bit 9 in a frame: 4 bytes of padding above it
constexpr uint32_t THUMB = 1u << 24;    // xPSR's T bit

}  // namespace

std::optional<uint32_t> ExceptionFrames::stack(uint32_t return_address, std::string* why) {
    const uint32_t xpsr = cpu_.reg(Reg::XPSR);
    const uint32_t sp = cpu_.reg(Reg::SP);
    uint32_t frame = sp - FRAME_BYTES;
    const bool realign = (frame & 4) != 0;
    if (realign) frame -= 4;
    const uint32_t words[8] = {cpu_.reg(Reg::R0), cpu_.reg(Reg::R1), cpu_.reg(Reg::R2),   cpu_.reg(Reg::R3),
                               cpu_.reg(Reg::R12), cpu_.reg(Reg::LR), return_address & ~1u,
                               (xpsr & ~STKALIGN) | (realign ? STKALIGN : 0) | THUMB};
    if (!cpu_.write_memory(frame, words, sizeof words)) {
        if (why) *why = "the exception frame at " + hex32(frame) + " is outside RAM (SP " + hex32(sp) + ")";
        return std::nullopt;
    }
    if (writes_.tracking()) writes_.record(frame, FRAME_BYTES, sp);
    return frame;
}

std::optional<uint32_t> ExceptionFrames::handler(unsigned number, std::string* why) const {
    uint32_t vector = 0;
    if (!cpu_.read_memory(4 * number, &vector, 4) || (vector & 1) == 0) {
        if (why) *why = "vector word " + std::to_string(number) + " holds no Thumb handler address";
        return std::nullopt;
    }
    return vector & ~1u;
}

bool ExceptionFrames::enter(unsigned number, uint32_t return_address, std::string* why) {
    const bool from_handler = (cpu_.reg(Reg::XPSR) & 0x1FF) != 0;
    const std::optional<uint32_t> frame = stack(return_address, why);
    if (!frame) return false;
    const std::optional<uint32_t> pc = handler(number, why);
    if (!pc) return false;
    cpu_.set_reg(Reg::SP, *frame);
    cpu_.set_reg(Reg::LR, from_handler ? 0xFFFFFFF1 : 0xFFFFFFF9);
    cpu_.set_reg(Reg::XPSR, THUMB | number);
    cpu_.set_reg(Reg::PC, *pc);
    return true;
}

bool ExceptionFrames::unstack(uint32_t sp, uint32_t (&words)[8]) {
    if (!cpu_.read_memory(sp, words, sizeof words)) return false;
    constexpr Reg STACKED[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::LR};
    for (unsigned i = 0; i < std::size(STACKED); ++i) cpu_.set_reg(STACKED[i], words[i]);
    cpu_.set_reg(Reg::XPSR, (words[7] & ~STKALIGN) | THUMB);
    cpu_.set_reg(Reg::SP, sp + FRAME_BYTES + ((words[7] & STKALIGN) != 0 ? 4 : 0));
    return true;
}

}  // namespace efr32
