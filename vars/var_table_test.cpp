// The variable table: replacing, absent and empty values, the overflow slot, length limits.
#include "vars/var_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weblogon {
namespace {

std::string value_of(const VariableTable& t, std::string_view name) {
    auto v = t.get(name);
    return v ? std::string(v->value) : "<none>";
}

TEST(VariableTable, PutReplacesTheValueOfAPresentName) {
    VariableTable t;
    t.put("A", "1");
    t.put("A", "2");
    EXPECT_EQ(value_of(t, "A"), "2");
}

TEST(VariableTable, AbsentAndEmptyValuesGiveNone) {
    VariableTable t;
    t.put("A", "");
    EXPECT_EQ(value_of(t, "A"), "<none>");
    EXPECT_EQ(value_of(t, "NEVER"), "<none>");
    t.put("A", "back");  // a name put with an empty value keeps its slot
    EXPECT_EQ(value_of(t, "A"), "back");
}

TEST(VariableTable, NamesAreCaseSensitive) {
    VariableTable t;
    t.put("cicsuser", "lower");
    t.put("CICSUSER", "upper");
    EXPECT_EQ(value_of(t, "cicsuser"), "lower");
    EXPECT_EQ(value_of(t, "CICSUSER"), "upper");
}

TEST(VariableTable, AnEmptyNameStoresNothingAndAbsentNamesStayAbsent) {
    VariableTable t;
    t.put("", "orphan");
    EXPECT_EQ(value_of(t, ""), "<none>");
    EXPECT_EQ(value_of(t, "ABSENT"), "<none>");
    t.put("A", "1");  // takes the first slot, not a slot holding the orphan value
    EXPECT_EQ(value_of(t, "A"), "1");
}

TEST(VariableTable, OverflowSlotTakesNewNamesWhenTheTableIsFull) {
    VariableTable t;
    for (std::size_t i = 0; i < kSearchedSlots; ++i) t.put("N" + std::to_string(i), "v");
    t.put("EXTRA1", "e1");
    EXPECT_EQ(value_of(t, "EXTRA1"), "e1");
    EXPECT_EQ(value_of(t, "ABSENT"), "<none>");  // an absent name does not read the overflow
    t.put("EXTRA2", "e2");                       // replaces the overflow slot's name and value
    EXPECT_EQ(value_of(t, "EXTRA2"), "e2");
    EXPECT_EQ(value_of(t, "EXTRA1"), "<none>");
    t.put("EXTRA2", "e3");
    EXPECT_EQ(value_of(t, "EXTRA2"), "e3");
    EXPECT_EQ(value_of(t, "N0"), "v");
    EXPECT_EQ(value_of(t, "N511"), "v");
}

TEST(VariableTable, ClearedTableIsANewOne) {
    // A full table, its overflow slot taken: cleared, nothing of it is found, and it fills
    // again slot by slot to the overflow slot as a new table does.
    VariableTable t;
    for (std::size_t i = 0; i < kSearchedSlots; ++i) t.put("N" + std::to_string(i), "old");
    t.put("EXTRA", "old");
    t.clear();
    for (std::string name : {"N0", "N511", "EXTRA", "ABSENT"})
        EXPECT_EQ(value_of(t, name), "<none>");
    for (std::size_t i = 0; i < kSearchedSlots; ++i) t.put("M" + std::to_string(i), "new");
    t.put("N0", "overflow");
    EXPECT_EQ(value_of(t, "N0"), "overflow");
    EXPECT_EQ(value_of(t, "M0"), "new");
    EXPECT_EQ(value_of(t, "M511"), "new");
    EXPECT_EQ(value_of(t, "N1"), "<none>");
}

TEST(VariableTable, NamesWithTheSameKeyStayApart) {
    // Each pair has the same search key (their 32-bit FNV-1a hash) and length: only their bytes
    // tell them apart, in a searched slot and in the overflow slot alike. The names differ in
    // different places: the first bytes, the last, a word in the middle.
    struct Pair {
        std::string a, b;
    } pairs[] = {
        {"LQNQX", "ZAORB"},
        {"g0G#!!", "C!!$!!"},
        {"g0G#!!WORDS1", "C!!$!!WORDS1"},
        {"NAMEHEADbPG#", "NAMEHEADF!!$"},
        {"FIRST123L0C#!!LAST5678", "FIRST123P!!$!!LAST5678"},
    };
    for (const Pair& pair : pairs) {
        const std::string& a = pair.a;
        const std::string& b = pair.b;
        VariableTable t;
        t.put(a, "first");
        EXPECT_EQ(value_of(t, b), "<none>") << b;
        t.put(b, "second");
        EXPECT_EQ(value_of(t, a), "first") << a;
        EXPECT_EQ(value_of(t, b), "second") << b;

        VariableTable full;
        for (std::size_t i = 0; i < kSearchedSlots; ++i) full.put("N" + std::to_string(i), "v");
        full.put(a, "overflow");
        EXPECT_EQ(value_of(full, b), "<none>") << b;
        EXPECT_EQ(value_of(full, a), "overflow") << a;
    }
}

TEST(VariableTable, LongNamesAndValuesAreCut) {
    VariableTable t;
    std::string name(40, 'N');
    std::string value(120, 'v');
    t.put(name, value);
    EXPECT_EQ(value_of(t, std::string(kMaxNameLength, 'N')), std::string(kMaxValueLength, 'v'));
    t.put(std::string(kMaxNameLength, 'N') + "X", "other");  // same first 31 bytes: same name
    EXPECT_EQ(value_of(t, name), "other");
}

TEST(VariableTable, OriginTravelsWithTheValue) {
    VariableTable t;
    t.put("ECIERRHR", "<hr>");  // from the request: text
    EXPECT_EQ(t.get("ECIERRHR")->origin, Origin::request_text);
    t.put("ECIERRHR", "<hr>", Origin::markup);
    EXPECT_EQ(t.get("ECIERRHR")->origin, Origin::markup);
    t.put("ECIERRHR", "<b>");
    EXPECT_EQ(t.get("ECIERRHR")->origin, Origin::request_text);
}

TEST(VariableTable, APreparedNameFindsWhatItsTextFinds) {
    // A name prepared once (as a kept template holds it) is cut as get cuts it: at a NUL byte and
    // after 31 bytes, so that it finds the same value, or none, alone and among others.
    VariableTable t;
    const std::string long_name(31, 'L');
    t.put("A", "a");
    t.put(long_name, "long");
    t.put("N", "nul");
    const std::string names[] = {"A",      long_name, long_name + "MORE",   std::string("N\0X", 3),
                                 "ABSENT", "",        std::string("\0A", 2)};
    std::vector<VariableName> prepared_names;
    for (const std::string& name : names) prepared_names.push_back(VariableTable::name_of(name));
    std::vector<Variable> all(prepared_names.size());
    std::size_t total = t.get_all(prepared_names.data(), prepared_names.size(), all.data());
    std::size_t expected_total = 0;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string& name = names[i];
        auto by_text = t.get(name);
        auto by_prepared = t.get(prepared_names[i]);
        ASSERT_EQ(by_text.has_value(), by_prepared.has_value()) << name;
        EXPECT_EQ(all[i].value, by_text ? by_text->value : "") << name;
        expected_total += by_text ? by_text->value.size() : 0;
        if (by_text) {
            EXPECT_EQ(by_text->value, by_prepared->value) << name;
        }
    }
    EXPECT_EQ(total, expected_total);
    EXPECT_EQ(VariableTable::name_of(long_name + "MORE").name, long_name);
    EXPECT_EQ(VariableTable::name_of(std::string("N\0X", 3)).name, "N");
}

}  // namespace
}  // namespace weblogon
