#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/field_body.h"

namespace Talvex::Mime {

class Address : public FieldBody {
public:
    virtual bool IsGroup() const = 0;
};

// A full name (UTF-8 unless another charset is given) and an address. Text
// form: the full name, written as encoded words when it is not plain ASCII,
// followed by " <" local part "@" domain ">"; the bare address without a
// full name; no "@" when the domain is empty.
class Mailbox : public Address {
public:
    Mailbox() = default;
    Mailbox(std::string fullName, std::string localPart, std::string domain, std::string charset = "UTF-8");

    bool IsGroup() const override { return false; }
    const std::string& FullName() const { return fullName_; }
    const std::string& Charset() const { return charset_; }
    void SetFullName(std::string name, std::string charset = "UTF-8");
    const std::string& LocalPart() const { return localPart_; }
    void SetLocalPart(std::string localPart);
    const std::string& Domain() const { return domain_; }
    void SetDomain(std::string domain);
    // local part "@" domain, or the local part alone.
    std::string AddrSpec() const;
    // Replaces name, address and charset at once (e.g. the Sender field).
    void Set(std::string fullName, std::string localPart, std::string domain, std::string charset = "UTF-8");
    // Return-Path: the address is always in angle brackets, "<>" when empty.
    void SetAlwaysAngle(bool on) { alwaysAngle_ = on; }

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

    // Reads a mailbox at s[i], stopping before "," or ";". Returns false when
    // the text there is not a mailbox; *groupName receives the phrase when a
    // group ("name:") starts there instead (i is then at the ":").
    bool ReadFrom(std::string_view s, size_t& i, std::string* groupName = nullptr);

protected:
    std::string Generate() const override;

private:
    std::string fullName_;
    std::string charset_ = "UTF-8";
    std::string localPart_;
    std::string domain_;
    bool alwaysAngle_ = false;
};

class Group : public Address {
public:
    bool IsGroup() const override { return true; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name);
    size_t MailboxCount() const { return mailboxes_.size(); }
    Mailbox& MailboxAt(size_t i) const { return *mailboxes_[i]; }
    void AddMailbox(std::unique_ptr<Mailbox> mailbox);

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;
    // s[i] is the ":" after the group name.
    bool ReadMembers(std::string_view s, size_t& i);

protected:
    std::string Generate() const override;

private:
    std::string name_;
    std::vector<std::unique_ptr<Mailbox>> mailboxes_;
};

// Comma-separated addresses (mailboxes and groups).
class AddressList : public FieldBody {
public:
    size_t Count() const { return addresses_.size(); }
    Address& At(size_t i) const { return *addresses_[i]; }
    void AddAddress(std::unique_ptr<Address> address);
    Mailbox& AddMailbox(std::unique_ptr<Mailbox> mailbox);
    Mailbox& AddMailbox(std::string fullName, std::string localPart, std::string domain);
    void Clear();

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

protected:
    std::string Generate() const override;

private:
    std::vector<std::unique_ptr<Address>> addresses_;
};

}  // namespace Talvex::Mime
