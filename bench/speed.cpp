// Emulation speed, in host time: the simulator against bare Unicorn on the
// same compute-bound image, and the simulator through a dialogue paced by the
// real 115 200-baud line.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "measure.hpp"
#include "efr32sim/board/memory_map.hpp"

namespace bench {

using efr32::BoardOptions;
using efr32::RunEnd;
using efr32::Simulator;
using Clock = std::chrono::steady_clock;

namespace {

// Budget of a timed run: unlimited in practice, and no overflow when added to the count.
constexpr uint64_t NO_BUDGET = uint64_t{1} << 60;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Turns a Unicorn status into an exception that names the failed step, so setup and runs stop at
// the first error.
void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("bare Unicorn: ") + what + ": " + uc_strerror(err));
}

// The same image on Unicorn with nothing added, or with the least an exact
// count needs: a block hook that counts (no MMIO, no checks).
class BareUnicorn {
public:
    // Builds a machine with only flash, RAM and the loaded image. The CPU model has to be chosen
    // before the first mapping, because Unicorn sets up its engine then and refuses a change of
    // model afterwards.
    BareUnicorn(const efr32::ElfImage& img, bool counting) {
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "uc_open");
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4");
        check(uc_mem_map(uc_, efr32::FLASH_BASE, efr32::FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC), "mapping flash");
        check(uc_mem_map(uc_, efr32::RAM_BASE, efr32::RAM_SIZE, UC_PROT_ALL), "mapping RAM");
        // Flash is mapped without write permission, which binds the emulated code but not
        // uc_mem_write, so loading still works. Empty segments have nothing to write.
        for (const efr32::Segment& s : img.segments())
            if (!s.bytes.empty()) check(uc_mem_write(uc_, s.address, s.bytes.data(), s.bytes.size()), "loading");
        entry_ = need(img, "gcd_loop");
        done_ = need(img, "gcd_done");
        if (counting) {
            uc_hook h;
            // A begin of 1 above an end of 0 makes the hook apply to every address. Unicorn keeps
            // the pointer to blocks_, so the object must stay where it is while the engine lives;
            // copying is deleted below.
            check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(count_block), &blocks_, 1, 0), "block hook");
        }
    }
    ~BareUnicorn() { uc_close(uc_); }
    BareUnicorn(const BareUnicorn&) = delete;
    BareUnicorn& operator=(const BareUnicorn&) = delete;

    // Calls gcd_loop by hand, with the repetitions in R0 and LR pointing at gcd_done, the address
    // at which emulation stops. Bit 0 is set in the start address and in LR to select Thumb state,
    // while the stop address goes without it. Registers are written anew each time, so one object
    // can serve many rounds.
    void run(uint32_t repetitions) {
        uint32_t sp = 0x20002000, lr = done_ | 1;
        check(uc_reg_write(uc_, UC_ARM_REG_SP, &sp), "setting SP");
        check(uc_reg_write(uc_, UC_ARM_REG_LR, &lr), "setting LR");
        check(uc_reg_write(uc_, UC_ARM_REG_R0, &repetitions), "setting R0");
        // The two zeros mean no time limit and no instruction limit; a limit on instructions would
        // add work of its own to the timing.
        check(uc_emu_start(uc_, entry_ | 1, done_, 0, 0), "running gcd_loop");
        uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        // A status of UC_ERR_OK does not tell where the run stopped, so the PC is compared too; a
        // run that ended early would otherwise look fast.
        if (pc != done_) throw std::runtime_error("bare Unicorn: gcd_loop ended at the wrong place");
    }

private:
    static void count_block(uc_engine*, uint64_t, uint32_t, void* blocks) { ++*static_cast<uint64_t*>(blocks); }
    static uint32_t need(const efr32::ElfImage& img, const char* name) {
        const auto a = img.address_of(name);
        if (!a) throw std::runtime_error("the compute-bound image has no symbol " + std::string(name));
        return *a;
    }
    uc_engine* uc_ = nullptr;
    uint32_t entry_ = 0, done_ = 0;
    uint64_t blocks_ = 0;
};

// Times the same gcd_loop on three engines in turn: the simulator, Unicorn with a block hook and
// Unicorn without one. The simulator's instruction count serves for all three speeds, so they
// differ only by time.
void compute_bound(const Options& o, Report& r) {
    const efr32::ElfImage img = efr32::ElfImage::load(o.compute_image);
    Simulator sim(BoardOptions{.track_ram_writes = false});  // as the command line runs it
    sim.load(img);
    BareUnicorn bare(img, true), hookless(img, false);
    const uint32_t repetitions = o.quick ? 20'000 : 2'000'000;

    // Translation happens once and is not what is measured.
    sim.call("gcd_loop", {100});
    bare.run(100);
    hookless.run(100);

    // Alternate them, so that a busy host hurts all alike: the best round,
    // and the median of the rounds' ratios (what a user sees).
    const int rounds = o.quick ? 1 : 7;
    // Larger than any real round, so the first round replaces all three.
    double sim_best = 1e30, bare_best = 1e30, hookless_best = 1e30;
    std::vector<double> ratios;
    uint64_t counted = 0;
    for (int i = 0; i < rounds; ++i) {
        // The counter runs on over the warm-up and earlier rounds, so only the difference belongs
        // to this one.
        const uint64_t start = sim.instructions();
        auto t0 = Clock::now();
        // The two numbers are neighbours in the Fibonacci sequence, so their gcd is 1 and Euclid's
        // algorithm needs many steps. Checking the result keeps a broken run from being reported
        // as a speed.
        if (sim.call("gcd_loop", {repetitions}, NO_BUDGET) != 1) throw std::runtime_error("gcd_loop gave a wrong gcd");
        const double sim_s = seconds_since(t0);
        counted = sim.instructions() - start;
        t0 = Clock::now();
        bare.run(repetitions);
        const double bare_s = seconds_since(t0);
        t0 = Clock::now();
        hookless.run(repetitions);
        hookless_best = std::min(hookless_best, seconds_since(t0));
        sim_best = std::min(sim_best, sim_s);
        bare_best = std::min(bare_best, bare_s);
        // Speed is the inverse of time, hence bare over simulator: 0.95 s against 1.00 s gives
        // 0.95. Both times come from the same round, so a slow spell of the host that spans both
        // largely cancels out.
        ratios.push_back(bare_s / sim_s);
    }
    std::sort(ratios.begin(), ratios.end());
    // Bare Unicorn counts blocks, not instructions: it runs the very instructions the simulator counted.
    const double sim_mips = static_cast<double>(counted) / sim_best / 1e6;
    // Instructions over seconds over a million: 1,000,000,000 in 2 s gives 500. In the ratio below
    // the count cancels, leaving bare_best / sim_best.
    const double bare_mips = static_cast<double>(counted) / bare_best / 1e6;
    const std::string how = std::to_string(counted) + " instructions (Euclid on 1836311903, 1134903170, " +
                            std::to_string(repetitions) + " times), best of " + std::to_string(rounds);
    r.set("compute_sim_mips", sim_mips, "Simulator::call, " + how);
    r.set("compute_bare_mips", bare_mips, "uc_emu_start with a block hook that counts blocks, " + how);
    r.set("compute_hookless_mips", static_cast<double>(counted) / hookless_best / 1e6, "uc_emu_start with no hook, " + how);
    r.set("compute_ratio", sim_mips / bare_mips, "simulator speed divided by counting bare Unicorn's, best rounds");
    // With seven sorted rounds the index is 3, the middle one; with one round it is 0.
    r.set("compute_ratio_median", ratios[ratios.size() / 2],
          "median over " + std::to_string(rounds) + " interleaved rounds of each round's ratio");
}

// Feeds one long scripted input to a fresh board in each round and compares the virtual time that
// passes with the wall time. A round counts only if the firmware ends waiting for input, has read
// all typed bytes and has sent one result per cycle.
void timed_dialogue(const Options& o, Report& r) {
    const int cycles = o.quick ? 20 : 1000;
    const char* const pairs[][2] = {{"12", "18"},   {"48", "180"},       {"2147483647", "1"},
                                    {"17", "5"},    {"100", "75"},       {"1836311903", "1134903170"},
                                    {"0", "7"},     {"2147483647", "0"}};
    std::string input;
    for (int i = 0; i < cycles; ++i) {
        // The eight pairs repeat in order: 1000 cycles use each 125 times, while the 20 of a quick
        // run use the first four three times and the others twice.
        const auto& p = pairs[i % std::size(pairs)];
        input += std::string(p[0]) + "\r" + p[1] + "\r";
    }
    // A round lasts some 15 ms: seven of them, as the compute figure takes.
    const int rounds = o.quick ? 1 : 7;
    double best = 1e30;
    std::vector<double> walls;
    uint64_t instructions = 0, virtual_cycles = 0;
    for (int i = 0; i < rounds; ++i) {
        // The board is made before the clock starts, so creating it is not timed, but the run from
        // reset to the first prompt is.
        auto sim = make_board(o.elf, BoardOptions{.track_ram_writes = false});
        const auto t0 = Clock::now();
        if (sim->run() != RunEnd::WaitingForInput)
            throw std::runtime_error("the firmware never reached its first prompt");
        sim->type(input);
        const RunEnd e = sim->run(NO_BUDGET);
        const double wall = seconds_since(t0);
        if (e != RunEnd::WaitingForInput)
            throw std::runtime_error(std::string("the timed dialogue ended ") + efr32::run_end_name(e));
        if (!sim->line().empty()) throw std::runtime_error("the timed dialogue left typed bytes unread");
        size_t results = 0;
        // Searching again from at + 1 steps past the match just counted. The sent text is not
        // taken away during the round, so it still holds the whole dialogue.
        for (size_t at = sim->sent().find("GCD = "); at != std::string::npos; at = sim->sent().find("GCD = ", at + 1))
            ++results;
        if (results != static_cast<size_t>(cycles))
            throw std::runtime_error("the timed dialogue gave " + std::to_string(results) + " results for " +
                                     std::to_string(cycles) + " cycles");
        walls.push_back(wall);
        // Time, instructions and cycles are taken from the same round, so the speeds below
        // describe one real run.
        if (wall < best) {
            best = wall;
            instructions = sim->instructions();
            virtual_cycles = sim->cycles();
        }
    }
    const std::string how = std::to_string(cycles) + " cycles from reset, " + std::to_string(instructions) +
                            " instructions, " + std::to_string(virtual_cycles) + " cycles of 19 MHz, best of " +
                            std::to_string(rounds);
    r.set("dialogue_mips", static_cast<double>(instructions) / best / 1e6, how);
    // Cycles over the clock rate give virtual seconds: 19,000,000 cycles are 1 s, and if they took
    // 0.002 s of wall time the figure is 500.
    r.set("dialogue_realtime", static_cast<double>(virtual_cycles) / efr32::HFRCO_HZ / best,
          "virtual seconds (cycles / 19e6) per wall-clock second; " + how);
    // Sorting puts the median in the middle; best was kept apart in the loop.
    std::sort(walls.begin(), walls.end());
    r.set("dialogue_realtime_median", static_cast<double>(virtual_cycles) / efr32::HFRCO_HZ / walls[walls.size() / 2],
          "the same, of the median round of " + std::to_string(rounds));
}

}  // namespace

void simulator_figures(const Options& o, Report& r) {
    using K = Target::Kind;
    // The figures are added before anything is measured, because set() throws for a key that was
    // never added and fail() would pass over it.
    r.heading("Simulator (host speed)");
    r.add("compute_sim_mips", "simulator, compute-bound image", "M instructions/s");
    r.add("compute_bare_mips", "bare Unicorn counting blocks, same image", "M instructions/s");
    r.add("compute_hookless_mips", "bare Unicorn with no hook, same image", "M instructions/s");
    r.add("compute_ratio", "simulator / bare Unicorn counting blocks", "x", 2, Target{K::AtLeast, 0.95});
    r.add("compute_ratio_median", "simulator / bare Unicorn counting blocks, median round", "x", 2, Target{K::AtLeast, 0.95});
    r.add("dialogue_mips", "timed dialogue, 115 200 baud", "M instructions/s", 1);
    r.add("dialogue_realtime", "timed dialogue, virtual / wall time", "x real time", 0, Target{K::AtLeast, 400});
    r.add("dialogue_realtime_median", "timed dialogue, virtual / wall time, median round", "x real time");
    // Each key list names the figures its function sets; a figure added to one belongs in the
    // other too.
    attempt(r, {"compute_sim_mips", "compute_bare_mips", "compute_hookless_mips", "compute_ratio", "compute_ratio_median"}, [&] { compute_bound(o, r); });
    attempt(r, {"dialogue_mips", "dialogue_realtime", "dialogue_realtime_median"}, [&] { timed_dialogue(o, r); });
}

}  // namespace bench
