// The variable table: fixed slots, taken in order, never freed.
#include "vars/var_table.h"

#include <cstring>

#include "common/text.h"

namespace weblogon {

namespace {

// Returns at most max bytes of text; a NUL inside text ends it there, as it would end the C
// string it stands for.
std::string_view prefix(std::string_view text, std::size_t max) {
    return before_nul(text).substr(0, max);
}

// Copies prefix(text, max) into a NUL-terminated field of max + 1 bytes.
void copy_field(char* field, std::size_t max, std::string_view text) {
    text = prefix(text, max);
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

// The 32-bit FNV-1a hash, which makes a name's key.
constexpr std::uint32_t kKeyBasis = 2166136261u;
constexpr std::uint32_t kKeyPrime = 16777619u;

}  // namespace

VariableTable::VariableTable() : slots_(new Slot[kSearchedSlots + 1]) {
    // The overflow slot holds no name until a put finds the searched slots full.
    slots_[kOverflowSlot] = Slot{};
    keys_[kOverflowSlot] = key_of({});
}

std::uint32_t VariableTable::key_of(std::string_view name) {
    std::uint32_t key = kKeyBasis;
    for (char c : name) key = (key ^ static_cast<unsigned char>(c)) * kKeyPrime;
    return key;
}

std::size_t VariableTable::find(std::string_view name, std::uint32_t key) const {
    if (name.empty()) return kNoSlot;
    for (std::size_t i = 0; i < used_; ++i) {
        if (keys_[i] == key && holds(slots_[i], name)) return i;
    }
    return keys_[kOverflowSlot] == key && holds(slots_[kOverflowSlot], name) ? kOverflowSlot
                                                                             : kNoSlot;
}

bool VariableTable::holds(const Slot& slot, std::string_view name) {
    return slot.name_length == name.size() && std::memcmp(slot.name, name.data(), name.size()) == 0;
}

void VariableTable::store(Slot& slot, std::string_view value, Origin origin) {
    copy_field(slot.value, kMaxValueLength, value);
    slot.origin = origin;
}

void VariableTable::put(std::string_view name, std::string_view value, Origin origin) {
    name = prefix(name, kMaxNameLength);
    if (name.empty()) return;
    std::uint32_t key = key_of(name);
    std::size_t index = find(name, key);
    if (index == kNoSlot) {
        index = used_ < kSearchedSlots ? used_++ : kOverflowSlot;
        copy_field(slots_[index].name, kMaxNameLength, name);
        slots_[index].name_length = static_cast<unsigned char>(name.size());
        keys_[index] = key;
    }
    store(slots_[index], value, origin);
}

std::optional<Variable> VariableTable::get(std::string_view name) const {
    name = prefix(name, kMaxNameLength);
    std::size_t index = find(name, key_of(name));
    if (index == kNoSlot || slots_[index].value[0] == '\0') return std::nullopt;
    return Variable{slots_[index].value, slots_[index].origin};
}

}  // namespace weblogon
