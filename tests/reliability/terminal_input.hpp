// Seeded keystrokes for the soak: what a person, a paste or line noise can
// send to the calculator. The stream depends on the seed alone, so a seed
// and an offset name a failing byte for good.
#pragma once

#include <cstdint>
#include <string>

namespace rel {

// splitmix64: the same numbers on every host and standard library.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

class TerminalInput {
public:
    explicit TerminalInput(uint64_t seed) : rng_(seed) {}
    // Appends whole entries, with their terminators, until out has grown by at least n bytes.
    void generate(size_t n, std::string& out);
    // The first n bytes of the stream of this seed.
    static std::string prefix(uint64_t seed, size_t n);

private:
    void entry(std::string& out);
    void digits(size_t count, std::string& out);
    void number(std::string& out);
    void noisy(std::string& out);

    Rng rng_;
};

}  // namespace rel
