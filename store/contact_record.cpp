/*
 * Stores the texts of a contact record and turns them into the server's attributes. Each field is
 * an optional string indexed by its ContactField value. Set keeps a running byte total, which
 * IsEmpty checks first.
 */
#include "store/contact_record.h"

#include <climits>

namespace Talvex::MAPI {

namespace {

// Indexed by ContactField, so the names must follow the enum order exactly.
constexpr const char* kAttributeNames[kContactFieldCount] = {
    "callbackPhone",
    "carPhone",
    "company",
    "email",
    "email2",
    "email3",
    "fileAs",
    "firstName",
    "homeCity",
    "homeCountry",
    "homeFax",
    "homePhone",
    "homePhone2",
    "homePostalCode",
    "homeState",
    "homeStreet",
    "homeURL",
    "jobTitle",
    "lastName",
    "middleName",
    "mobilePhone",
    "namePrefix",
    "nameSuffix",
    "notes",
    "otherCity",
    "otherCountry",
    "otherFax",
    "otherPhone",
    "otherPostalCode",
    "otherState",
    "otherStreet",
    "otherURL",
    "pager",
    "workCity",
    "workCountry",
    "workFax",
    "workPhone",
    "workPostalCode",
    "workState",
    "workStreet",
    "workURL",
    "birthday",
    "outlookUserField1",
    "outlookUserField2",
    "outlookUserField3",
    "outlookUserField4",
    "nickname",
    "dlist",
    "type",
    "aid",
    "imAddress1",
};

// Text() returns a reference, so absent fields need a string that outlives the call.
const std::string kNone;

}  // namespace

const char* AttributeName(ContactField field) { return kAttributeNames[static_cast<size_t>(field)]; }

void ContactRecord::Set(ContactField field, std::string value) {
    auto& slot = fields_[Index(field)];
    // Replacing a value first takes off the old size. Example: with a total of 10, replacing "abc"
    // with "hello" gives 10 - 3 + 5 = 12.
    if (slot) total_ -= static_cast<uint32_t>(slot->size());
    // The total sizes a batch; a record of more than 4 GB of text cannot be
    // read from a PST, but the count must not wrap all the same.
    total_ = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, uint64_t{total_} + value.size()));
    slot = std::move(value);
}

const std::string& ContactRecord::Text(ContactField field) const {
    const auto& slot = fields_[Index(field)];
    return slot ? *slot : kNone;
}

void ContactRecord::ToAttributes(std::map<std::string, std::string>& attributes) const {
    // Keys already present in attributes are overwritten; empty fields add nothing.
    for (size_t i = 0; i < kContactFieldCount; ++i)
        if (fields_[i] && !fields_[i]->empty()) attributes[kAttributeNames[i]] = *fields_[i];
}

bool ContactRecord::IsEmpty() const {
    // A zero total means not a byte was stored. Otherwise every field except FileAs is checked for
    // text.
    if (total_ == 0) return true;
    for (size_t i = 0; i < kContactFieldCount; ++i)
        if (i != Index(ContactField::FileAs) && fields_[i] && !fields_[i]->empty()) return false;
    return true;
}

}  // namespace Talvex::MAPI
