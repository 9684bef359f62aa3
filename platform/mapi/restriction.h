// Table restrictions and sort orders, and their evaluation over rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/mapi/prop_value.h"

namespace Talvex::Platform::Mapi {

constexpr uint32_t RES_AND = 0;
constexpr uint32_t RES_OR = 1;
constexpr uint32_t RES_NOT = 2;
constexpr uint32_t RES_CONTENT = 3;
constexpr uint32_t RES_PROPERTY = 4;
constexpr uint32_t RES_BITMASK = 6;
constexpr uint32_t RES_EXIST = 8;

constexpr uint32_t FL_FULLSTRING = 0x00000;
constexpr uint32_t FL_SUBSTRING = 0x00001;
constexpr uint32_t FL_PREFIX = 0x00002;
constexpr uint32_t FL_IGNORECASE = 0x10000;
constexpr uint32_t FL_IGNORENONSPACE = 0x20000;
constexpr uint32_t FL_LOOSE = 0x40000;

constexpr uint32_t RELOP_LT = 0;
constexpr uint32_t RELOP_LE = 1;
constexpr uint32_t RELOP_GT = 2;
constexpr uint32_t RELOP_GE = 3;
constexpr uint32_t RELOP_EQ = 4;
constexpr uint32_t RELOP_NE = 5;

constexpr uint32_t BMR_EQZ = 0;
constexpr uint32_t BMR_NEZ = 1;

constexpr uint32_t TABLE_SORT_ASCEND = 0;
constexpr uint32_t TABLE_SORT_DESCEND = 1;

struct Restriction {
    uint32_t rt = RES_AND;
    std::vector<Restriction> sub;  // RES_AND, RES_OR; RES_NOT holds one
    uint32_t fuzzyOrRelop = 0;     // RES_CONTENT fuzzy level, RES_PROPERTY / RES_BITMASK relop
    uint32_t propTag = 0;
    PropValue value;    // RES_CONTENT, RES_PROPERTY
    uint32_t mask = 0;  // RES_BITMASK

    static Restriction And(std::vector<Restriction> r);
    static Restriction Or(std::vector<Restriction> r);
    static Restriction Not(Restriction r);
    static Restriction Content(uint32_t fuzzyLevel, uint32_t propTag, PropValue value);
    static Restriction Property(uint32_t relop, uint32_t propTag, PropValue value);
    static Restriction Exist(uint32_t propTag);
    static Restriction Bitmask(uint32_t relBmr, uint32_t propTag, uint32_t mask);
};

// MAPI_E_TOO_COMPLEX for a restriction kind or operator this layer cannot
// evaluate, MAPI_E_INVALID_PARAMETER for a malformed one; S_OK otherwise.
HRESULT CheckRestriction(const Restriction& r);

// A row as seen by a restriction: the value of a tag (error value if absent).
using RowLookup = std::function<PropValue(uint32_t tag)>;

// MAPI semantics: a comparison on a missing property is false; a
// multi-valued property matches when one of its values does; string
// comparisons with RES_PROPERTY ignore case, as MAPI's do.
bool Matches(const Restriction& r, const RowLookup& row);

// Appends the tags of every property `r` reads, its nested restrictions'
// included.
void CollectTags(const Restriction& r, std::vector<uint32_t>& tags);

struct SortOrder {
    uint32_t propTag = 0;
    uint32_t order = TABLE_SORT_ASCEND;
};

// Ordering of two values of one column: negative, 0, positive. Error values
// (missing properties) sort before every value; text ignores case; FILETIMEs
// compare unsigned.
int CompareValues(const PropValue& a, const PropValue& b);

// Text helpers shared with the restriction code: lower-casing of UTF-8 for
// the Latin, Greek and Cyrillic letters (other text is compared as is).
std::string FoldCase(const std::string& utf8);

}  // namespace Talvex::Platform::Mapi
