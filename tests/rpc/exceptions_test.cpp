/*
 * Tests how ThrowForFault maps a server fault code to an exception class, a normalized code and a
 * message, and checks the texts of RpcException and the hardware exception classes. The
 * FaultMapping fixture installs a small MessageCatalog before each test and empties it afterwards,
 * so a message comes from the catalog when an entry exists. Otherwise the message is the catalog
 * key or the server's reason, as each case shows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "core/catalog.h"
#include "core/exceptions.h"

namespace Talvex {
namespace {

using Check = std::function<bool(const TalvexException&)>;

// A dynamic_cast check lets cases of different exception types share one array, and it also
// accepts subclasses of E.
template <class E>
Check Is() {
    return [](const TalvexException& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

struct FaultCase {
    const char* code;
    Check isExpected;
    const char* expectedCode;
    const char* expectedMessage;
};

// The catalog is shared, process-wide state, so TearDown resets it to empty for the tests that
// follow.
class FaultMapping : public ::testing::Test {
protected:
    void SetUp() override {
        // OPERATION_DENIED_ON_REPLSLAVE has an entry only to show that its message still comes
        // from the server's reason.
        MessageCatalog::Set({{"service.PERM_DENIED", "Permission denied."},
                             {"service.AUTH_EXPIRED", "Your session has expired. Please login again."},
                             {"account.AUTH_FAILED", "The username or password is incorrect."},
                             {"service.OPERATION_DENIED_ON_REPLSLAVE", "catalog text not used"}});
    }
    void TearDown() override { MessageCatalog::Set({}); }
};

TEST_F(FaultMapping, CodesMapToTheirClassesWhateverTheCase) {
    // Matching ignores case, and the code is normalized to a lowercase prefix and an uppercase
    // name. For example, "SERVICE.perm_denied" becomes "service.PERM_DENIED", which is also the
    // key used to look up the catalog text.
    const FaultCase cases[] = {
        {"SERVICE.perm_denied", Is<TalvexServiceException::PermDenied>(), "service.PERM_DENIED", "Permission denied."},
        {"account.AUTH_FAILED", Is<TalvexAccountException::AuthFailed>(), "account.AUTH_FAILED",
         "The username or password is incorrect."},
        {"service.AUTH_EXPIRED", Is<TalvexServiceException::AuthExpired>(), "service.AUTH_EXPIRED",
         "Your session has expired. Please login again."},
        {"Service.Operation_Denied_On_ReplSlave", Is<TalvexServiceException::OperationDeniedOnReplSlave>(),
         "service.OPERATION_DENIED_ON_REPLSLAVE", "the reason"},
        // No catalog entry: the key itself is the message.
        {"mail.already_exists", Is<TalvexMailException::FolderExists>(), "mail.ALREADY_EXISTS", "mail.ALREADY_EXISTS"},
        {"mail.TOO_MANY_TAGS", Is<TalvexMailException::TooManyTags>(), "mail.TOO_MANY_TAGS", "mail.TOO_MANY_TAGS"},
        {"account.MAINTENANCE_MODE", Is<TalvexAccountException::MaintenanceMode>(), "account.MAINTENANCE_MODE",
         "account.MAINTENANCE_MODE"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            // Every case passes the same reason, so only the replslave case can show it as its
            // message.
            ThrowForFault(std::string(c.code), std::string("the reason"));
            FAIL() << "nothing thrown";
        } catch (const TalvexException& e) {
            EXPECT_TRUE(c.isExpected(e)) << typeid(e).name();
            EXPECT_EQ(e.Code(), c.expectedCode);
            EXPECT_EQ(e.Message(), c.expectedMessage);
        }
    }
}

TEST_F(FaultMapping, UnknownCodeIsAPlainExceptionWithTheServersReasonAndCode) {
    try {
        ThrowForFault(std::string("mail.NEW_FAULT"), std::string("something new happened"));
        FAIL();
    } catch (const TalvexException& e) {
        // typeid equality demands exactly the base class, not a subclass.
        EXPECT_EQ(typeid(e), typeid(TalvexException));
        EXPECT_EQ(e.Code(), "mail.NEW_FAULT");
        EXPECT_EQ(e.Message(), "something new happened");
    }
}

TEST_F(FaultMapping, ReasonWithoutCodeThrowsNothing) {
    // Without a code nothing is thrown, even when a reason is present.
    EXPECT_NO_THROW(ThrowForFault(std::nullopt, std::string("a reason")));
    EXPECT_NO_THROW(ThrowForFault(std::nullopt, std::nullopt));
}

TEST(RpcExceptionText, EnglishLocalizedAndUnknown) {
    // Text() gives the built-in English text, while Text(true) looks up the catalog under the
    // ERR_WINHTTP_ name of the error.
    MessageCatalog::Set({{"ERR_WINHTTP_CANNOT_CONNECT", "Verbindung fehlgeschlagen."}});
    const Rpc::RpcException cannotConnect(12029);
    EXPECT_EQ(cannotConnect.Text(), "Unable to connect.");
    EXPECT_EQ(cannotConnect.Text(true), "Verbindung fehlgeschlagen.");
    // With no catalog entry, the localized text falls back to the key name itself.
    EXPECT_EQ(Rpc::RpcException(12175).Text(true), "ERR_WINHTTP_SECURE_FAILURE");
    EXPECT_EQ(Rpc::RpcException(12002).Text(), "The request has timed out.");
    // An unknown number is printed in hex: 0x1234 gives "Unknown Error 1234" in both modes.
    EXPECT_EQ(Rpc::RpcException(0x1234).Text(), "Unknown Error 1234");
    EXPECT_EQ(Rpc::RpcException(0x1234).Text(true), "Unknown Error 1234");
    MessageCatalog::Set({});
}

TEST(HardwareException, TextFollowsTheCode) {
    // what() follows the code. Both 0xC000008E and 0xC0000094 give "Division by zero", and an
    // unlisted code gives the generic text.
    EXPECT_STREQ(txwin32_exception(0xC0000005u, nullptr).what(), "Access violation");
    EXPECT_STREQ(txwin32_exception(0xC000008Eu, nullptr).what(), "Division by zero");
    EXPECT_STREQ(txwin32_exception(0xC0000094u, nullptr).what(), "Division by zero");
    EXPECT_STREQ(txwin32_exception(0x80000003u, nullptr).what(), "Win32 exception");
    int here = 0;
    // txaccess_violation keeps the faulting address it was given and reports 0xC0000005 as its
    // code.
    const txaccess_violation av(&here);
    EXPECT_EQ(av.Address(), &here);
    EXPECT_EQ(av.ExceptionCode(), 0xC0000005u);
}

}  // namespace
}  // namespace Talvex
