// A contact or distribution list as the server's contact record: one
// optional text per attribute of the server's vocabulary, and the running
// count of the bytes stored, which tells an empty item and sizes the batch.
// The attribute names are the server's own and are sent exactly as listed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Talvex::MAPI {

// The attributes, in the order of the server's vocabulary.
enum class ContactField : size_t {
    CallbackPhone,
    CarPhone,
    Company,
    Email,
    Email2,
    Email3,
    FileAs,
    FirstName,
    HomeCity,
    HomeCountry,
    HomeFax,
    HomePhone,
    HomePhone2,
    HomePostalCode,
    HomeState,
    HomeStreet,
    HomeUrl,
    JobTitle,
    LastName,
    MiddleName,
    MobilePhone,
    NamePrefix,
    NameSuffix,
    Notes,
    OtherCity,
    OtherCountry,
    OtherFax,
    OtherPhone,
    OtherPostalCode,
    OtherState,
    OtherStreet,
    OtherUrl,
    Pager,
    WorkCity,
    WorkCountry,
    WorkFax,
    WorkPhone,
    WorkPostalCode,
    WorkState,
    WorkStreet,
    WorkUrl,
    Birthday,
    UserField1,
    UserField2,
    UserField3,
    UserField4,
    Nickname,
    DList,
    Type,
    Aid,
    ImAddress1,
};
inline constexpr size_t kContactFieldCount = static_cast<size_t>(ContactField::ImAddress1) + 1;

// "callbackPhone", "email", ... as the server names the attribute.
const char* AttributeName(ContactField field);

// The "type" of a distribution list.
inline constexpr char kGroupType[] = "group";

class ContactRecord {
public:
    // Stores `value` (an empty text too: present, but sent as nothing) and
    // adds its size to the total.
    void Set(ContactField field, std::string value);
    const std::optional<std::string>& Get(ContactField field) const { return fields_[Index(field)]; }
    // The text of a field, "" when absent.
    const std::string& Text(ContactField field) const;
    // Bytes of every value stored.
    uint32_t Total() const { return total_; }

    // One entry per non-empty field, attribute name -> value.
    void ToAttributes(std::map<std::string, std::string>& attributes) const;

    // Holds nothing worth sending: no bytes, no field, or only the file-as
    // text (which the conversion derives from a number, not from the user).
    bool IsEmpty() const;
    bool IsGroup() const { return Text(ContactField::Type) == kGroupType; }

private:
    static size_t Index(ContactField field) { return static_cast<size_t>(field); }

    std::array<std::optional<std::string>, kContactFieldCount> fields_;
    uint32_t total_ = 0;
};

}  // namespace Talvex::MAPI
