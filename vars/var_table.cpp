// The variable table: fixed slots, taken in order, never freed, found through a hash index.
#include "vars/var_table.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace weblogon {

namespace {

// Returns at most max bytes of text; a NUL inside text ends it there, as it would end the C
// string it stands for.
std::string_view prefix(std::string_view text, std::size_t max) {
    return before_nul(text).substr(0, max);
}

// Copies prefix(text, max) into a NUL-terminated field of max + 1 bytes. Returns its length.
std::size_t copy_field(char* field, std::size_t max, std::string_view text) {
    text = prefix(text, max);
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return text.size();
}

// Returns the Word whose bytes are at p.
template <typename Word>
Word word_at(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Returns whether the n bytes at a and at b are the same, reading no byte past either: in words,
// the last two of a size overlapping, rather than through a library call, since names are short
// and every look-up compares one.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    using Long = std::uint64_t;
    using Short = std::uint32_t;
    if (n >= sizeof(Long)) {
        for (std::size_t i = 0; i + sizeof(Long) < n; i += sizeof(Long))
            if (word_at<Long>(a + i) != word_at<Long>(b + i)) return false;
        return word_at<Long>(a + n - sizeof(Long)) == word_at<Long>(b + n - sizeof(Long));
    }
    if (n >= sizeof(Short)) {
        return word_at<Short>(a) == word_at<Short>(b) &&
               word_at<Short>(a + n - sizeof(Short)) == word_at<Short>(b + n - sizeof(Short));
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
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

void VariableTable::clear() {
    used_ = 0;
    keys_.fill(0);
    index_.fill(0);
    slots_[kOverflowSlot] = Slot{};
    keys_[kOverflowSlot] = key_of({});
}

std::uint32_t VariableTable::key_of(std::string_view name) {
    std::uint32_t key = kKeyBasis;
    for (char c : name) key = (key ^ static_cast<unsigned char>(c)) * kKeyPrime;
    return key;
}

std::uint32_t VariableTable::cut_name(std::string_view& name) {
    // prefix(name, kMaxNameLength) and key_of in one pass over the bytes: a lookup's name is
    // short, and a placeholder looks one up for every value it puts into a page.
    std::uint32_t key = kKeyBasis;
    const char* const begin = name.data();
    const char* const end = begin + std::min(name.size(), kMaxNameLength);
    const char* at = begin;
    for (; at != end && *at != '\0'; ++at)
        key = (key ^ static_cast<unsigned char>(*at)) * kKeyPrime;
    name = name.substr(0, static_cast<std::size_t>(at - begin));
    return key;
}

inline bool VariableTable::holds(const Slot& slot, std::string_view name) {
    return slot.name_length == name.size() && same_bytes(slot.name, name.data(), name.size());
}

// Inline: every look-up of a value runs it, and a name is found in a few instructions.
inline std::size_t VariableTable::find(std::string_view name, std::uint32_t key,
                                       std::size_t* entry) const {
    // The index is never full (it has twice as many entries as there are searched slots), so
    // the probe ends at a free entry when name is not among the searched slots.
    std::size_t e = key & (kIndexSize - 1);
    for (; index_[e] != 0; e = (e + 1) & (kIndexSize - 1)) {
        std::size_t i = index_[e] - 1;
        if (keys_[i] == key && holds(slots_[i], name)) {
            *entry = e;
            return i;
        }
    }
    *entry = e;
    return keys_[kOverflowSlot] == key && holds(slots_[kOverflowSlot], name) ? kOverflowSlot
                                                                             : kNoSlot;
}

void VariableTable::store(Slot& slot, std::string_view value, Origin origin) {
    slot.value_length = static_cast<unsigned char>(copy_field(slot.value, kMaxValueLength, value));
    slot.origin = origin;
}

void VariableTable::put(std::string_view name, std::string_view value, Origin origin) {
    std::uint32_t key = cut_name(name);
    if (name.empty()) return;
    std::size_t entry;
    std::size_t index = find(name, key, &entry);
    if (index == kNoSlot) {
        if (used_ < kSearchedSlots) {
            index = used_++;
            index_[entry] = static_cast<IndexEntry>(index + 1);
        } else {
            index = kOverflowSlot;
        }
        copy_field(slots_[index].name, kMaxNameLength, name);
        slots_[index].name_length = static_cast<unsigned char>(name.size());
        keys_[index] = key;
    }
    store(slots_[index], value, origin);
}

std::optional<Variable> VariableTable::get(std::string_view name) const {
    return get(name_of(name));
}

VariableName VariableTable::name_of(std::string_view name) {
    std::uint32_t key = cut_name(name);
    return {name, key};
}

std::optional<Variable> VariableTable::get(const VariableName& name) const {
    if (name.name.empty()) return std::nullopt;
    std::size_t entry;
    std::size_t index = find(name.name, name.key, &entry);
    if (index == kNoSlot || slots_[index].value_length == 0) return std::nullopt;
    const Slot& slot = slots_[index];
    return Variable{{slot.value, slot.value_length}, slot.origin};
}

std::size_t VariableTable::get_all(const VariableName* names, std::size_t count,
                                   Variable* values) const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const VariableName& name = names[i];
        std::size_t entry;
        std::size_t index = name.name.empty() ? kNoSlot : find(name.name, name.key, &entry);
        if (index == kNoSlot) {
            values[i] = Variable{{}, Origin::request_text};
        } else {
            const Slot& slot = slots_[index];
            values[i] = Variable{{slot.value, slot.value_length}, slot.origin};
            total += slot.value_length;
        }
    }
    return total;
}

}  // namespace weblogon
