// Storage for 32-bit registers that hold what is written, with byte-lane
// merging for narrower accesses.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

struct RegisterDef {
    uint32_t offset;
    const char* name;
    uint32_t reset_value = 0;
};

class RegisterBank {
public:
    RegisterBank(std::initializer_list<RegisterDef> defs) : defs_(defs), values_(defs_.size()) {
        index_.fill(-1);
        for (size_t i = 0; i < defs_.size(); ++i) index_[(defs_[i].offset / 4) % index_.size()] = static_cast<int8_t>(i);
        reset();
    }

    void reset() {
        for (size_t i = 0; i < defs_.size(); ++i) values_[i] = defs_[i].reset_value;
    }
    const char* name(uint32_t offset) const {
        const int i = index(offset & ~3u);
        return i < 0 ? "" : defs_[static_cast<size_t>(i)].name;
    }
    bool has(uint32_t offset) const { return index(offset & ~3u) >= 0; }
    uint32_t get(uint32_t offset) const {
        const int i = index(offset & ~3u);
        return i < 0 ? 0 : values_[static_cast<size_t>(i)];
    }
    void set(uint32_t offset, uint32_t value) {
        const int i = index(offset & ~3u);
        if (i >= 0) values_[static_cast<size_t>(i)] = value;
    }

private:
    // Every device access looks its register up here: one table read.
    int index(uint32_t offset) const {
        if (offset >= 4 * index_.size()) return -1;
        return index_[offset / 4];
    }
    std::vector<RegisterDef> defs_;
    std::vector<uint32_t> values_;
    std::array<int8_t, 0x400 / 4> index_;
};

// The bits of `value` that an access of `size` bytes at `offset` reads.
constexpr uint32_t lane_read(uint32_t reg, uint32_t offset, unsigned size) {
    const unsigned shift = (offset & 3) * 8;
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
    return (reg >> shift) & mask;
}

// The register after an access of `size` bytes at `offset` wrote `value`.
constexpr uint32_t lane_write(uint32_t reg, uint32_t offset, unsigned size, uint32_t value) {
    if (size >= 4) return value;
    const unsigned shift = (offset & 3) * 8;
    const uint32_t mask = ((1u << (8 * size)) - 1) << shift;
    return (reg & ~mask) | ((value << shift) & mask);
}

// A device whose registers hold what is written, nothing more.
class HoldingDevice : public Peripheral {
public:
    HoldingDevice(std::string name, uint32_t base, std::initializer_list<RegisterDef> defs)
        : Peripheral(std::move(name), base), regs_(defs) {}

    uint32_t read(uint32_t offset, unsigned size) override { return lane_read(regs_.get(offset), offset, size); }
    void write(uint32_t offset, unsigned size, uint32_t value) override {
        regs_.set(offset, lane_write(regs_.get(offset), offset, size, value));
    }
    void reset() override { regs_.reset(); }
    const char* register_name(uint32_t offset) const override { return regs_.name(offset); }
    uint32_t peek(uint32_t offset) const override { return regs_.get(offset); }
    bool poke(uint32_t offset, uint32_t value) override {
        if (!regs_.has(offset)) return false;
        regs_.set(offset, value);
        return true;
    }

protected:
    RegisterBank regs_;
};

}  // namespace efr32
