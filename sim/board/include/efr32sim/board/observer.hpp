// What a view of a run (a wave dump, a coverage or a profile writer) is told
// by the board. The board calls observers only while one is attached, so a
// plain run pays nothing for them.
#pragma once

#include <cstdint>
#include <vector>

#include "efr32sim/board/usart.hpp"
#include "efr32sim/core/block_counter.hpp"

namespace efr32 {

class Observer : public BlockObserver, public UsartObserver {  // blocks first: the most frequent, told without a thunk
public:
    // False: block_ran() is never called, and the core pays nothing per block.
    virtual bool wants_blocks() const { return true; }
    // False: frame() and signal() are never called, and the USART reports to
    // no one on this observer's account.
    virtual bool wants_usart() const { return true; }
    // True: block_ran(), frame() and signal() never throw, and the core or the
    // USART may tell this observer directly when it is the only one that wants
    // their reports.
    virtual bool never_throws() const { return false; }
    // Instructions whose every execution instruction_ran() hears of; each costs
    // a code hook. Asked when the observer is attached.
    virtual std::vector<uint32_t> watched_instructions() const { return {}; }
    virtual void instruction_ran(uint32_t /*address*/) {}
    // A block of code at `address` ran its first `instructions` instructions,
    // and the core went on to `next` (RUN_ENDED: the run ended there).
    void block_ran(uint32_t /*address*/, uint32_t /*instructions*/, uint32_t /*next*/) override {}
    // The core entered exception `number`, interrupting the code at `return_pc`.
    virtual void exception_entered(uint64_t /*cycle*/, unsigned /*number*/, uint32_t /*return_pc*/) {}
    // An exception return resumed the code at `pc`.
    virtual void exception_returned(uint64_t /*cycle*/, uint32_t /*pc*/) {}
    void frame(bool /*transmit*/, uint64_t /*start*/, uint64_t /*cycles*/, uint8_t /*byte*/) override {}
    void signal(UsartSignal /*which*/, uint64_t /*at*/, uint64_t /*value*/) override {}
};

}  // namespace efr32
