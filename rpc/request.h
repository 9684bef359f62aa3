// SOAP request documents: the fixed envelope, the header context (session id,
// authentication token, target account) and one body element per request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml/document.h"
#include "platform/xml/xpath.h"

namespace Talvex::Rpc {

class Request {
public:
    virtual ~Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Header values; setting one again replaces the earlier element.
    void SetSessionId(std::string_view id);
    void SetAuthToken(std::string_view token);
    void SetTargetAccount(std::string_view name);

    std::string Serialize() const { return document_.Serialize(); }
    const Xml::Document& Document() const { return document_; }
    // XPath over the request with the request prefixes bound.
    Xml::XPath Query() const;
    // The request element inside the body.
    xmlNodePtr Element() const { return element_; }
    // Whether sending the request a second time, after a first one the
    // server may have carried out without the answer arriving, cannot make
    // a second copy of anything: reads, logons, and adds the server refuses
    // to repeat (a message's upload is used up by the first add; a calendar
    // item with the same uid replaces the first).
    virtual bool ReplaySafe() const { return true; }

protected:
    // Builds the envelope with an empty body element `name` in namespace `urn`.
    Request(const char* name, const char* urn);

private:
    void SetHeader(const char* name, std::string_view value, bool byName);

    Xml::Document document_;
    xmlNodePtr element_ = nullptr;
};

class AuthRequest : public Request {
public:
    AuthRequest(std::string_view user, std::string_view password);
};

class AdminAuthRequest : public Request {
public:
    AdminAuthRequest(std::string_view user, std::string_view password);
};

// A request whose body element has no content.
class EmptyRequest : public Request {
public:
    EmptyRequest(const char* name, const char* urn) : Request(name, urn) {}
};

class GetInfoRequest : public EmptyRequest {
public:
    GetInfoRequest();
};

class GetFolderRequest : public EmptyRequest {
public:
    GetFolderRequest();
};

class GetTagRequest : public EmptyRequest {
public:
    GetTagRequest();
};

class CreateTagRequest : public Request {
public:
    CreateTagRequest(std::string_view name, uint32_t color);
};

// The view attribute and, for calendars, the colour are decided by the caller.
class CreateFolderRequest : public Request {
public:
    CreateFolderRequest(std::string_view name, const char* view, const std::string* color, int64_t parent);
};

// The `cn` element is filled by the mailbox.
class CreateContactRequest : public Request {
public:
    CreateContactRequest();
    xmlNodePtr Contact() const { return contact_; }
    // A contact sent twice is two contacts.
    bool ReplaySafe() const override { return false; }

private:
    xmlNodePtr contact_;
};

// A mail without any time of its own: no "d", and the server dates it.
inline constexpr int64_t kNoMessageDate = INT64_MIN;

class AddMessageRequest : public Request {
public:
    // `dateMs` kNoMessageDate leaves the date out.
    AddMessageRequest(std::string_view uploadId, int64_t folder, int64_t dateMs, std::string_view flags,
                      std::string_view tags);
};

// The calendar layer fills the element (SetAppointmentRequest, or
// SetTaskRequest for a task).
class SetAppointmentRequest : public Request {
public:
    explicit SetAppointmentRequest(bool task);
};

class GetAccountRequest : public Request {
public:
    explicit GetAccountRequest(std::string_view name);
};

class GetDomainRequest : public Request {
public:
    explicit GetDomainRequest(std::string_view name);
};

}  // namespace Talvex::Rpc
