// The request's one store of named values: form fields, the gateway's results and error texts,
// and everything a template placeholder looks up. A flat table of 512 searched slots, taken in
// order, and one overflow slot; a name is found through a hash index of the searched slots, its
// hash key compared first, then its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/limits.h"

namespace weblogon {

// Where a value came from. Request text is escaped when it is put into a page; markup is the
// program's own (a rule or a paragraph break) and goes into the page as it is.
enum class Origin { request_text, markup };

struct Variable {
    std::string_view value;  // empty when the name has no value
    Origin origin;
};

// A name made ready for lookups: cut as put and get cut it, with its key computed once. A
// renderer that looks the same name up on every request keeps one of these instead of the name.
// name views the text it was made from.
struct VariableName {
    std::string_view name;
    std::uint32_t key;
};

class VariableTable {
  public:
    // Allocates the slots, all free. Throws std::bad_alloc when there is no storage.
    VariableTable();

    // Makes every slot free again, as in a new table, keeping the storage: a persistent
    // responder's next request need not ask the C library for it again.
    void clear();

    // Stores value under name, replacing the value of a name already present; a name longer than
    // 31 bytes or a value longer than 95 is cut to that length. A new name takes the first free
    // slot, or, when slots 0 to 511 hold other names, replaces the overflow slot's name and
    // value. A put with an empty name stores nothing.
    void put(std::string_view name, std::string_view value, Origin origin = Origin::request_text);

    // Returns the value stored under name (cut as put cuts it), or nothing when the name is
    // absent or its value empty.
    std::optional<Variable> get(std::string_view name) const;

    // Returns name cut as put and get cut it, with its key: what get(VariableName) takes.
    static VariableName name_of(std::string_view name);

    // Returns what get(name.name) returns, without cutting or hashing the name again; name must
    // come from name_of.
    std::optional<Variable> get(const VariableName& name) const;

    // Sets values[i], for each of the count names (each from name_of), to what get(names[i])
    // returns, or to an empty value of request text where get returns nothing. Returns the
    // values' lengths added up. A renderer that fills in many names at once asks for them so, at
    // less cost a name than a get each.
    std::size_t get_all(const VariableName* names, std::size_t count, Variable* values) const;

  private:
    struct Slot {
        char name[kMaxNameLength + 1];
        char value[kMaxValueLength + 1];
        Origin origin;
        unsigned char name_length;  // kept so that a search compares lengths before bytes
        unsigned char value_length;
    };
    static constexpr std::size_t kOverflowSlot = kSearchedSlots;

    static constexpr std::size_t kNoSlot = kSearchedSlots + 1;

    // The hash index of the searched slots: twice as many entries as slots, so that a search
    // probes one or two entries. Each entry is a slot's index plus one, 0 where none is.
    static constexpr std::size_t kIndexSize = 2 * kSearchedSlots;
    static_assert((kIndexSize & (kIndexSize - 1)) == 0, "the index is masked, not divided");
    using IndexEntry = std::uint16_t;
    static_assert(kSearchedSlots < 0xFFFF, "an index entry holds a slot's index plus one");

    // A name reduced to a number: its place in the index, and what a search compares before the
    // name itself, since different names nearly always have different keys.
    static std::uint32_t key_of(std::string_view name);

    // Cuts name as put and get cut it (at a NUL byte, and to kMaxNameLength bytes). Returns the
    // key of what is left.
    static std::uint32_t cut_name(std::string_view& name);

    // The index of the slot holding name (already cut to its length), whose key is key, or
    // kNoSlot. *entry is set to the index entry where the search ended: name's, or the free one
    // where name would go.
    std::size_t find(std::string_view name, std::uint32_t key, std::size_t* entry) const;
    static bool holds(const Slot& slot, std::string_view name);
    static void store(Slot& slot, std::string_view value, Origin origin);

    // Only slots 0 .. used_-1 and the overflow slot are ever read, so the others are left
    // uninitialised until they are taken: a request touches a few of the 513 slots, and clearing
    // them all would cost more than the rest of its work with the table. The keys and the index
    // are small enough to clear, which keeps a moved table free of indeterminate values.
    std::unique_ptr<Slot[]> slots_;
    std::array<std::uint32_t, kSearchedSlots + 1> keys_{};  // the key of each slot's name
    std::array<IndexEntry, kIndexSize> index_{};  // slots 0 .. used_-1, placed by their keys
    std::size_t used_ = 0;  // slots 0 .. used_-1 hold names; slots are never freed
};

}  // namespace weblogon
