/*
 * Joins each block's register list from the chip description with the model's hooks, then stores
 * and serves those registers for a peripheral. The constructor checks the joined table once and
 * builds index_, which turns a word offset into a slot shared by table_ and values_. Writes merge
 * byte lanes and access rules before reaching a hook, while peek and poke give a debugger its own
 * path past the read and write hooks.
 */
#include "efr32sim/board/peripheral.hpp"

#include <algorithm>
#include <stdexcept>

namespace efr32 {
namespace {

void check_register(const std::string& device, uint32_t size, const Register& r) {
    const std::string what = device + " register " + r.name + " at offset " + hex32(r.offset);
    if (r.offset % 4 != 0 || r.offset >= size)
        throw std::logic_error(what + ": the offset must be a multiple of 4 below " + hex32(size));
    // Peripheral::peek never calls the read hook, so without a peek hook it would show the held
    // value instead.
    if (r.read && !r.peek) throw std::logic_error(what + ": a read hook needs a peek hook for the debugger");
}

Access access(chip::Access a) {
    switch (a) {
        case chip::Access::read_only: return Access::ReadOnly;
        case chip::Access::write_only: return Access::WriteOnly;
        case chip::Access::write_one_to_clear: return Access::WriteOneToClear;
        case chip::Access::write_one_to_set: return Access::WriteOneToSet;
        case chip::Access::read_write: break;
    }
    return Access::ReadWrite;
}

}  // namespace

// The chip description overwrites these five members; the hooks come through from the model
// untouched.
Register described(const chip::Register& r, Register model) {
    model.name = r.name;
    model.offset = r.offset;
    model.reset = r.reset;
    model.access = access(r.access);
    model.fields = r.fields;
    return model;
}

// The table follows the block's order. Matched models are taken out as they are used, so a
// leftover is a name the block lacks or a second model of one name.
std::vector<Register> described(const chip::Block& block, std::vector<Register> models) {
    std::vector<Register> table;
    for (const chip::Register& r : block.registers) {
        const auto model = std::find_if(models.begin(), models.end(),
                                        [&r](const Register& m) { return std::string_view(m.name) == r.name; });
        table.push_back(model == models.end() ? described(r) : std::move(*model));
        if (model != models.end()) models.erase(model);
    }
    if (!models.empty())
        throw std::logic_error(std::string(block.name) + ": the model has " + models.front().name +
                               ", which the chip description does not list there");
    return table;
}

std::string bits_place(const chip::Register& r, const chip::Field& f) {
    return bits_place(r.name, static_cast<int>(f.offset), f.width);
}

std::string DeviceContext::where() const {
    const uint32_t p = pc();
    std::string s = "PC " + hex32(p);
    if (auto sym = symbolize(p); !sym.empty()) s += " (" + sym + ")";
    return s;
}

Diagnostic DeviceContext::found(Finding f, std::string device) const {
    Diagnostic d;
    d.finding = f;
    d.device = std::move(device);
    d.pc = pc();
    d.symbol = symbolize(*d.pc);
    return d;
}

Peripheral::Peripheral(std::string name, uint32_t base, uint32_t size, std::vector<Register> registers)
    : name_(std::move(name)), base_(base), size_(size), table_(std::move(registers)), values_(table_.size()),
      index_(size / 4, int8_t{-1}) {
    if (size == 0 || size % 4 != 0 || base % 4 != 0)
        throw std::logic_error(name_ + ": a block's base and size must be multiples of 4");
    // index_ holds slots as int8_t with -1 for no register, so a slot past 127 would not fit.
    if (table_.size() > 127) throw std::logic_error(name_ + ": more than 127 registers in one block");
    for (size_t i = 0; i < table_.size(); ++i) {
        // Must come before the indexing below: an offset under size_ keeps offset / 4 inside
        // index_.
        check_register(name_, size_, table_[i]);
        int8_t& at = index_[table_[i].offset / 4];
        if (at >= 0)
            throw std::logic_error(name_ + " registers " + table_[static_cast<size_t>(at)].name + " and " +
                                   table_[i].name + " share offset " + hex32(table_[i].offset));
        at = static_cast<int8_t>(i);
    }
    Peripheral::reset();
}

const Register* Peripheral::register_named(std::string_view name) const {
    for (const Register& r : table_)
        if (name == r.name) return &r;
    return nullptr;
}

// No hook runs here, so state a model keeps outside values_ needs an override, as in Usart.
void Peripheral::reset() {
    changed();
    for (size_t i = 0; i < table_.size(); ++i) values_[i] = table_[i].reset;
}

// With 0xF0 before, value 0x30 and lanes 0xFF, a plain register becomes 0x30, write-one-to-clear
// 0xC0 and write-one-to-set 0xF0. The write hook gets that merged result, not the raw value, and
// runs even when nothing changes.
void Peripheral::write_held(const Register& r, uint32_t value, uint32_t lanes) {
    uint32_t& held = values_[slot(r)];
    const uint32_t before = r.peek ? r.peek() : held;
    uint32_t after = (before & ~lanes) | (value & lanes);
    if (r.access == Access::WriteOneToClear) after = before & ~(value & lanes);
    if (r.access == Access::WriteOneToSet) after = before | (value & lanes);
    if (r.write) r.write(after);
    if (before == after) return;
    held = after;
    changed();
}

uint32_t Peripheral::peek(uint32_t offset) const {
    const Register* r = register_at(offset);
    if (r == nullptr) return 0;
    if (r->peek) return r->peek();
    return r->access == Access::WriteOnly ? 0 : values_[slot(*r)];
}

bool Peripheral::poke(uint32_t offset, uint32_t value) {
    const Register* r = register_at(offset);
    if (r == nullptr) return false;
    changed();
    if (r->poke) {
        r->poke(value);
        return true;
    }
    // With a read hook and no poke hook, a stored value would stay hidden behind the peek hook, so
    // the poke is refused.
    if (r->access == Access::WriteOnly || r->read) return false;
    values_[slot(*r)] = value;
    return true;
}

}  // namespace efr32
