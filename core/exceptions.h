// The exceptions every layer throws: server and application errors
// (TalvexException and its families, one leaf per server fault code),
// transport failures (Rpc::RpcException), message-store failures
// (MAPI::HRException) and the signal-translated hardware exceptions.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Talvex {

class TalvexException : public std::exception {
public:
    TalvexException(std::string message, std::string code) : message_(std::move(message)), code_(std::move(code)) {}
    ~TalvexException() override = default;
    virtual const std::string& Code() const { return code_; }
    virtual const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::string code_;
};

// The code of an item's failure whose error the thrower has already shown
// the user (naming the item): whoever catches it counts it and says nothing more.
inline constexpr const char* kItemReportedCode = "item_reported";

// Base and Name are class names pasted into a declaration: no parentheses can go there.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TALVEX_EXCEPTION_LEAF(Base, Name)                                                          \
    class Base::Name : public Base {                                                               \
    public:                                                                                        \
        Name(std::string message, std::string code) : Base(std::move(message), std::move(code)) {} \
    }
// NOLINTEND(bugprone-macro-parentheses)

class TalvexServiceException : public TalvexException {
public:
    using TalvexException::TalvexException;
    class Failure;
    class InvalidRequest;
    class UnknownDocument;
    class ParseError;
    class TemporarilyUnavailable;
    class PermDenied;
    class AuthRequired;
    class WrongHost;
    class ProxyError;
    class OperationDeniedOnReplSlave;

    class AuthExpired;
};

// The one fault callers catch by type, to log on again; its code is fixed.
class TalvexServiceException::AuthExpired : public TalvexServiceException {
public:
    static constexpr std::string_view kCode = "service.AUTH_EXPIRED";
    explicit AuthExpired(std::string message) : TalvexServiceException(std::move(message), std::string(kCode)) {}
};

class TalvexAccountException : public TalvexException {
public:
    using TalvexException::TalvexException;
    class AuthFailed;
    class ChangePassword;
    class PasswordLocked;
    class PasswordChangeTooSoon;
    class PasswordRecentlyUsed;
    class InvalidPassword;
    class InvalidAttrName;
    class InvalidAttrValue;
    class NoSuchAccount;
    class NoSuchDomain;
    class NoSuchCos;
    class NoSuchServer;
    class NoSuchDistributionList;
    class AccountExists;
    class DomainExists;
    class DomainNotEmpty;
    class CosExists;
    class ServerExists;
    class DistributionListExists;
    class MaintenanceMode;
};

class TalvexMailException : public TalvexException {
public:
    using TalvexException::TalvexException;
    class TooManyTags;
    class InvalidName;
    class FolderExists;
};

TALVEX_EXCEPTION_LEAF(TalvexServiceException, Failure);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, InvalidRequest);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, UnknownDocument);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, ParseError);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, TemporarilyUnavailable);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, PermDenied);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, AuthRequired);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, WrongHost);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, ProxyError);
TALVEX_EXCEPTION_LEAF(TalvexServiceException, OperationDeniedOnReplSlave);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, AuthFailed);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, ChangePassword);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, PasswordLocked);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, PasswordChangeTooSoon);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, PasswordRecentlyUsed);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, InvalidPassword);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, InvalidAttrName);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, InvalidAttrValue);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, NoSuchAccount);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, NoSuchDomain);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, NoSuchCos);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, NoSuchServer);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, NoSuchDistributionList);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, AccountExists);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, DomainExists);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, DomainNotEmpty);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, CosExists);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, ServerExists);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, DistributionListExists);
TALVEX_EXCEPTION_LEAF(TalvexAccountException, MaintenanceMode);
TALVEX_EXCEPTION_LEAF(TalvexMailException, TooManyTags);
TALVEX_EXCEPTION_LEAF(TalvexMailException, InvalidName);
TALVEX_EXCEPTION_LEAF(TalvexMailException, FolderExists);

#undef TALVEX_EXCEPTION_LEAF

// Turns a server fault into its exception. `code` is the fault's detail code,
// `reason` its reason text; nothing is thrown when the code is absent.
void ThrowForFault(const std::optional<std::string>& code, const std::optional<std::string>& reason);

// Hardware faults translated from signals by the crash handler.
class txwin32_exception : public std::exception {
public:
    txwin32_exception(uint32_t code, const void* address);
    const char* what() const noexcept override { return text_; }
    const void* Address() const { return address_; }
    uint32_t ExceptionCode() const { return code_; }

protected:
    txwin32_exception(const char* text, uint32_t code, const void* address)
        : text_(text), address_(address), code_(code) {}

private:
    const char* text_;
    const void* address_;
    uint32_t code_;
};

class txaccess_violation : public txwin32_exception {
public:
    explicit txaccess_violation(const void* address);
};

namespace Rpc {

// A failed HTTP call. `error` is a transport error number: 12029 cannot
// connect, 12002 timeout, 12007 name not resolved, 12175 TLS failure,
// 12030 connection reset, 12152 invalid server response, ...
class RpcException {
public:
    explicit RpcException(uint32_t error, std::string detail = {}) : error_(error), detail_(std::move(detail)) {}
    uint32_t Error() const { return error_; }
    // The English text, or the user's language when `localized`, followed by
    // the detail in parentheses when there is one.
    const std::string& Text(bool localized = false) const;
    // What exactly went wrong (what came back instead of an answer, ...); may be empty.
    const std::string& Detail() const { return detail_; }

private:
    uint32_t error_;
    std::string detail_;
    mutable std::optional<std::string> english_;
    mutable std::optional<std::string> localized_;
};

// The catalog key and English text of a transport error number; nullopt for
// numbers outside the table.
struct TransportErrorText {
    std::string_view key;
    std::string_view english;
};
std::optional<TransportErrorText> FindTransportError(uint32_t error);

}  // namespace Rpc

namespace MAPI {

class TalvexException {
public:
    virtual ~TalvexException() = default;
};

class HRException : public TalvexException {
public:
    HRException(int32_t hr, std::string file, int32_t line) : hr_(hr), file_(std::move(file)), line_(line) {}
    int32_t Result() const { return hr_; }
    const std::string& File() const { return file_; }
    int32_t Line() const { return line_; }

private:
    int32_t hr_;
    std::string file_;
    int32_t line_;
};

class LogonException : public HRException {
public:
    using HRException::HRException;
};

class FolderNotFoundException : public HRException {
public:
    using HRException::HRException;
};

}  // namespace MAPI

}  // namespace Talvex

// Throws an HRException carrying the current source position.
#define TALVEX_THROW_HR(hr) throw ::Talvex::MAPI::HRException((hr), __FILE__, __LINE__)
