/*
 * Adds recurrence rules to a component and reads the store's private flag from a message.
 * SetIsPrivate resolves the named property to a tag, reads it as a boolean and sets isPrivate.
 * When resolving fails it logs and returns, and when the value is missing it returns; in both
 * cases isPrivate keeps its earlier value.
 */
#include "calendar/comp.h"

#include "core/log.h"
#include "platform/mapi/interfaces.h"

namespace Talvex::Mail {

namespace PM = Platform::Mapi;

void Comp::AddRule(const RecurrenceRule& rule) {
    rules.push_back(rule);
    isRecurring = true;
}

void Comp::SetIsPrivate(PM::MapiProp& message) {
    PM::NamedProperty name;
    name.guid = PM::PSETID_Common;
    name.kind = PM::MNID_ID;
    name.lid = 0x8506;
    std::vector<uint32_t> tags;
    // Flags 0 only looks the name up; the lookup does not create it.
    const PM::HRESULT hr = message.GetIDsFromNames({name}, 0, tags);
    if (PM::Failed(hr)) {
        LogMessage("%hs. GetIDsFromNames() failed...skipping appt, hr: %x", "Talvex::Mail::Comp::SetIsPrivate",
                   static_cast<uint32_t>(hr));
        return;
    }
    // A store that never used the name has no id for it: nothing is private there.
    if (tags.size() != 1 || PM::PROP_TYPE(tags[0]) == PM::PT_ERROR) return;
    PM::PropValue value;
    // The resolved tag's type is changed to boolean before the read; if the read fails, isPrivate
    // stays unchanged.
    if (PM::Failed(PM::GetOneProp(message, PM::CHANGE_PROP_TYPE(tags[0], PM::PT_BOOLEAN), value))) return;
    isPrivate = value.i != 0;
}

}  // namespace Talvex::Mail
