/*
 * Evaluates MAPI table restrictions against rows and orders column values. The static factories
 * build restriction trees, and CheckRestriction vets a tree once. Matches then tests each row
 * through a RowLookup: it splits multi-valued properties into single values and compares them
 * through CompareValues and FoldCase. CollectTags lists the tags a tree reads, so that a table can
 * load just those.
 */
#include "platform/mapi/restriction.h"

#include "platform/text/codepage.h"

#include <algorithm>

namespace Talvex::Platform::Mapi {

namespace {

// Lowers only a few ranges and returns other code points unchanged. ASCII and Latin-1 capitals add
// 0x20 (0xC9 gives 0xE9; 0xD7 is skipped). In 0x100 to 0x137 an even code point gives the next one
// (0x100 gives 0x101). Greek and 0x410 to 0x42F add 0x20, and 0x400 to 0x40F add 0x50 (0x401 gives
// 0x451).
uint32_t LowerCodePoint(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x137 && c != 0x130 && c != 0x131) return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

bool IsText(uint32_t type) { return type == PT_UNICODE || type == PT_STRING8; }

// The single values of a property (one for single-valued ones).
std::vector<PropValue> Elements(const PropValue& v) {
    // A multi-valued property is split into single values under the base tag, taken from its
    // string, integer and double lists in that order.
    if (!(v.Type() & MV_FLAG)) return {v};
    uint32_t base = v.tag & ~MV_FLAG;
    std::vector<PropValue> out;
    for (const auto& s : v.mvs) out.push_back(PropValue::String(base, s));
    for (auto i : v.mvi) out.push_back(PropValue::Long(base, i));
    for (auto d : v.mvd) out.push_back(PropValue::Double(base, d));
    return out;
}

bool ContentMatches(const PropValue& v, const Restriction& r) {
    // Only FL_IGNORECASE or FL_LOOSE fold case. The low 16 bits pick the kind of match, and any
    // other kind matches nothing.
    bool ignoreCase = r.fuzzyOrRelop & (FL_IGNORECASE | FL_LOOSE);
    std::string hay = ignoreCase ? FoldCase(v.s) : v.s;
    std::string needle = ignoreCase ? FoldCase(r.value.s) : r.value.s;
    switch (r.fuzzyOrRelop & 0xFFFF) {
    case FL_FULLSTRING: return hay == needle;
    case FL_SUBSTRING: return hay.find(needle) != std::string::npos;
    // Comparing the start of a value shorter than the needle gives nonzero, so such a value does
    // not match.
    case FL_PREFIX: return hay.compare(0, needle.size(), needle) == 0;
    }
    return false;
}

bool RelopHolds(uint32_t relop, int c) {
    switch (relop) {
    case RELOP_LT: return c < 0;
    case RELOP_LE: return c <= 0;
    case RELOP_GT: return c > 0;
    case RELOP_GE: return c >= 0;
    case RELOP_EQ: return c == 0;
    case RELOP_NE: return c != 0;
    }
    return false;
}

}  // namespace

std::string FoldCase(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(LowerCodePoint(c)));
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            AppendUtf8(out, LowerCodePoint(cp));
            i += 2;
        } else {
            out.push_back(s[i]);
            ++i;
        }
    }
    return out;
}

Restriction Restriction::And(std::vector<Restriction> r) {
    Restriction x;
    x.rt = RES_AND;
    x.sub = std::move(r);
    return x;
}

Restriction Restriction::Or(std::vector<Restriction> r) {
    Restriction x;
    x.rt = RES_OR;
    x.sub = std::move(r);
    return x;
}

Restriction Restriction::Not(Restriction r) {
    Restriction x;
    x.rt = RES_NOT;
    x.sub.push_back(std::move(r));
    return x;
}

Restriction Restriction::Content(uint32_t fuzzyLevel, uint32_t propTag, PropValue value) {
    Restriction x;
    x.rt = RES_CONTENT;
    x.fuzzyOrRelop = fuzzyLevel;
    x.propTag = propTag;
    x.value = std::move(value);
    return x;
}

Restriction Restriction::Property(uint32_t relop, uint32_t propTag, PropValue value) {
    Restriction x;
    x.rt = RES_PROPERTY;
    x.fuzzyOrRelop = relop;
    x.propTag = propTag;
    x.value = std::move(value);
    return x;
}

Restriction Restriction::Exist(uint32_t propTag) {
    Restriction x;
    x.rt = RES_EXIST;
    x.propTag = propTag;
    return x;
}

Restriction Restriction::Bitmask(uint32_t relBmr, uint32_t propTag, uint32_t mask) {
    Restriction x;
    x.rt = RES_BITMASK;
    x.fuzzyOrRelop = relBmr;
    x.propTag = propTag;
    x.mask = mask;
    return x;
}

HRESULT CheckRestriction(const Restriction& r) {
    switch (r.rt) {
    case RES_AND:
    case RES_OR:
        for (const auto& s : r.sub) {
            HRESULT hr = CheckRestriction(s);
            if (Failed(hr)) return hr;
        }
        return S_OK;
    // A RES_NOT must hold exactly one restriction; with none or several it is malformed rather
    // than too complex.
    case RES_NOT: return r.sub.size() == 1 ? CheckRestriction(r.sub[0]) : MAPI_E_INVALID_PARAMETER;
    case RES_CONTENT:
        if ((r.fuzzyOrRelop & 0xFFFF) > FL_PREFIX) return MAPI_E_TOO_COMPLEX;
        // Content matching takes text, single or multi-valued, or single binary; every other type
        // is refused.
        return IsText(PROP_TYPE(r.propTag) & ~MV_FLAG) || PROP_TYPE(r.propTag) == PT_BINARY ? S_OK : MAPI_E_TOO_COMPLEX;
    case RES_PROPERTY: return r.fuzzyOrRelop <= RELOP_NE ? S_OK : MAPI_E_TOO_COMPLEX;
    case RES_BITMASK: return r.fuzzyOrRelop <= BMR_NEZ ? S_OK : MAPI_E_TOO_COMPLEX;
    case RES_EXIST: return S_OK;
    }
    return MAPI_E_TOO_COMPLEX;
}

bool Matches(const Restriction& r, const RowLookup& row) {
    switch (r.rt) {
    // An empty AND matches every row and an empty OR matches none, as all_of and any_of give.
    case RES_AND: return std::all_of(r.sub.begin(), r.sub.end(), [&](const Restriction& s) { return Matches(s, row); });
    case RES_OR: return std::any_of(r.sub.begin(), r.sub.end(), [&](const Restriction& s) { return Matches(s, row); });
    // A RES_NOT of the wrong shape matches nothing rather than failing.
    case RES_NOT: return r.sub.size() == 1 && !Matches(r.sub[0], row);
    case RES_EXIST: return !row(r.propTag).IsError();
    case RES_CONTENT: {
        PropValue v = row(r.propTag);
        if (v.IsError()) return false;
        // A multi-valued property matches when any of its values does: {"Alpha","beta"} with
        // FL_PREFIX|FL_IGNORECASE and "BE" matches through the second value.
        if (!(v.Type() & MV_FLAG)) return ContentMatches(v, r);
        for (const auto& e : Elements(v))
            if (ContentMatches(e, r)) return true;
        return false;
    }
    case RES_PROPERTY: {
        PropValue v = row(r.propTag);
        if (v.IsError()) return false;
        for (const auto& e : Elements(v)) {
            // The folded copies leave the row's value and the restriction's own unchanged, so
            // RELOP_EQ with "Inbox" holds for "INBOX".
            PropValue left = e, right = r.value;
            if (IsText(left.Type()) && IsText(right.Type())) {
                left.s = FoldCase(left.s);
                right.s = FoldCase(right.s);
            }
            if (RelopHolds(r.fuzzyOrRelop, CompareValues(left, right))) return true;
        }
        return false;
    }
    case RES_BITMASK: {
        PropValue v = row(r.propTag);
        if (v.IsError()) return false;
        // The integer is tested as unsigned bits. BMR_EQZ holds when no masked bit is set; any
        // other relop holds when at least one is.
        bool zero = (static_cast<uint64_t>(v.i) & r.mask) == 0;
        return r.fuzzyOrRelop == BMR_EQZ ? zero : !zero;
    }
    }
    return false;
}

void CollectTags(const Restriction& r, std::vector<uint32_t>& tags) {
    switch (r.rt) {
    case RES_AND:
    case RES_OR:
    case RES_NOT:
        for (const auto& s : r.sub) CollectTags(s, tags);
        return;
    // Each leaf kind reads one tag. Duplicates are kept, and RowTable::WantedIds removes them.
    default: tags.push_back(r.propTag);
    }
}

int CompareValues(const PropValue& a, const PropValue& b) {
    // Missing values sort first: each side counts 0 for an error and 1 otherwise. So an error
    // against a value gives -1, a value against an error gives 1, and two errors give 0.
    if (a.IsError() || b.IsError()) return (a.IsError() ? 0 : 1) - (b.IsError() ? 0 : 1);
    uint32_t t = a.Type() & ~MV_FLAG;
    if (t == PT_DOUBLE || t == PT_FLOAT || t == PT_APPTIME) return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
    if (IsText(t)) {  // text orders without regard to case, as MAPI tables sort it
        int c = FoldCase(a.s).compare(FoldCase(b.s));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (t == PT_BINARY || t == PT_CLSID) {
        // Binary and CLSID values compare byte by byte, each byte taken as unsigned char.
        int c = a.s.compare(b.s);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (t == PT_SYSTIME) {  // FILETIMEs compare unsigned
        uint64_t x = static_cast<uint64_t>(a.i), y = static_cast<uint64_t>(b.i);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Every other type compares by its signed integer field.
    return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
}

}  // namespace Talvex::Platform::Mapi
