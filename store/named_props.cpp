/*
 * Maps a fixed set of named properties (task, appointment and meeting ids, two ids in this code's
 * own set, and the string "Keywords") to property tags resolved against a folder. Init resolves
 * them in two batches and stores the tags under the calling thread's id. Tag therefore answers
 * only on a thread where Init has already run. A shared mutex guards the per-thread map, while
 * Name reads a table that never changes after it is built.
 */
#include "store/named_props.h"

#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

const Guid kOwnSet = Guid::Parse("{20022104-6842-430D-B19C-8739BFDB9188}");

NamedProperty ById(const Guid& g, uint32_t lid) {
    NamedProperty n;
    n.guid = g;
    n.kind = MNID_ID;
    n.lid = lid;
    return n;
}

// Built once on first use: slots 0 to 6 take the seven task ids in order, slots 7 to 10 take the
// four appointment ids, and the remaining slots are set by their named row.
const std::array<NamedProperty, kNamedPropCount>& Names() {
    static const std::array<NamedProperty, kNamedPropCount> names = [] {
        std::array<NamedProperty, kNamedPropCount> a;
        const uint32_t task[] = {0x8126, 0x8116, 0x811F, 0x8101, 0x8102, 0x810F, 0x811C};
        for (size_t i = 0; i < 7; ++i) a[i] = ById(PSETID_Task, task[i]);
        const uint32_t appt[] = {0x8233, 0x8234, 0x8216, 0x8228};
        for (size_t i = 0; i < 4; ++i) a[7 + i] = ById(PSETID_Appointment, appt[i]);
        a[kMeetingGlobalObjectId] = ById(PSETID_Meeting, 0x23);
        a[kMeetingCleanGlobalObjectId] = ById(PSETID_Meeting, 0x3);
        a[kOwnUidFirst] = ById(kOwnSet, 0x8100);
        a[kOwnUidSecond] = ById(kOwnSet, 0x8101);
        a[kKeywords].guid = PS_PUBLIC_STRINGS;
        a[kKeywords].kind = MNID_STRING;
        a[kKeywords].name = "Keywords";
        return a;
    }();
    return names;
}

using TagArray = std::array<std::optional<uint32_t>, kNamedPropCount>;

std::mutex& MapMutex() {
    static std::mutex m;
    return m;
}
std::map<std::thread::id, TagArray>& PerThread() {
    static std::map<std::thread::id, TagArray> m;
    return m;
}

// S_OK with the tags set, or the failing result (a partly resolved batch
// counts as failed and sets nothing).
HRESULT Resolve(MapiProp& folder, size_t first, size_t count, TagArray& tags) {
    std::vector<NamedProperty> names(Names().begin() + first, Names().begin() + first + count);
    std::vector<uint32_t> out;
    // MAPI_CREATE lets the store assign a tag to a name it has not mapped yet.
    HRESULT hr = folder.GetIDsFromNames(names, MAPI_CREATE, out);
    if (Failed(hr)) return hr;
    // A warning result means some names failed, so treating it as failure keeps each batch
    // all-or-nothing.
    if (hr == MAPI_W_ERRORS_RETURNED || out.size() != count) return MAPI_E_CALL_FAILED;
    for (size_t i = 0; i < count; ++i) tags[first + i] = out[i];
    return S_OK;
}

}  // namespace

bool NamedProps::Init(MapiProp& folder) {
    // Rows of a failed batch stay empty, so Tag returns nullopt for them.
    TagArray tags{};
    HRESULT hr1 = Resolve(folder, 0, kNamedPropTableSize, tags);
    if (Failed(hr1))
        LogMessage("%hs. GetIDsFromNames() failed, hr: %x", "Talvex::Mapi::NamedProps::Init",
                   static_cast<uint32_t>(hr1));
    // Keywords is resolved alone, so a failure here leaves the first batch's tags intact, and the
    // reverse also holds.
    HRESULT hr2 = Resolve(folder, kKeywords, 1, tags);
    if (Failed(hr2))
        LogMessage("%hs. GetIDsFromNames(2) failed, hr: %x", "Talvex::Mapi::NamedProps::Init",
                   static_cast<uint32_t>(hr2));
    bool first = Succeeded(hr1), second = Succeeded(hr2);
    {
        std::lock_guard<std::mutex> lock(MapMutex());
        // Stored even after a failure, replacing any earlier result for this thread.
        PerThread()[std::this_thread::get_id()] = tags;
    }
    if (first && second) LogMessage("%hs. NamedProps::Init() succeeded!", "Talvex::Mapi::NamedProps::Init");
    return first && second;
}

std::optional<uint32_t> NamedProps::Tag(NamedProp row) {
    std::lock_guard<std::mutex> lock(MapMutex());
    auto it = PerThread().find(std::this_thread::get_id());
    // Init has not run on this thread.
    if (it == PerThread().end()) return std::nullopt;
    // row must be below kNamedPropCount, since no bounds check is made here.
    return it->second[row];
}

const NamedProperty& NamedProps::Name(NamedProp row) { return Names()[row]; }

}  // namespace Talvex::MAPI
