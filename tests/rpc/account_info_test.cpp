/*
 * Tests the readers of account and admin SOAP answers: QuotaLeft, ApplyAccountInfo, ReadAccount
 * and ReadPublicServiceHost. Each reader is fed a Response built from a hand-written body wrapped
 * in a SOAP 1.2 envelope. The second Response argument is false for account answers and true for
 * admin answers.
 */
#include <gtest/gtest.h>

#include "core/format.h"
#include "rpc/account_info.h"
#include "rpc/admin_session.h"

namespace Talvex::Rpc {
namespace {

// A SOAP answer whose body holds `element` (in namespace `urn`) around `inner`.
std::string Answer(const std::string& element, const std::string& urn, const std::string& inner) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><" + element +
           " xmlns=\"" + urn + "\">" + inner + "</" + element + "></soap:Body></soap:Envelope>";
}

std::string InfoAnswer(const std::string& inner) { return Answer("GetInfoResponse", "urn:talvexAccount", inner); }
std::string AdminAnswer(const std::string& inner) { return Answer("GetAccountResponse", "urn:talvexAdmin", inner); }

TEST(QuotaLeft, Cases) {
    // A quota of 1000 with 400 used leaves 600, and use equal to or above the quota gives -1. A
    // missing used counts as 0 used. A quota of 0, a missing quota attribute or an empty body
    // gives 0. With two quota attributes the first counts, so 10 - 1 = 9.
    struct Case {
        const char* inner;
        int64_t left;
    } cases[] = {
        {"<used>5000</used><attrs><attr name=\"talvexMailQuota\">0</attr></attrs>", 0},
        {"<used>1000</used><attrs><attr name=\"talvexMailQuota\">1000</attr></attrs>", -1},
        {"<used>2000</used><attrs><attr name=\"talvexMailQuota\">1000</attr></attrs>", -1},
        {"<used>400</used><attrs><attr name=\"talvexMailQuota\">1000</attr></attrs>", 600},
        {"<attrs><attr name=\"talvexMailQuota\">1000</attr></attrs>", 1000},
        {"<used>400</used><attrs><attr name=\"other\">5</attr></attrs>", 0},
        {"<used>400</used><attrs><attr name=\"TALVEXMAILQUOTA\">1000</attr></attrs>", 0},  // exact name only
        {"<used>1</used><attrs><attr name=\"talvexMailQuota\">10</attr><attr "
         "name=\"talvexMailQuota\">99</attr></attrs>",
         9},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner);
        EXPECT_EQ(QuotaLeft(Response(InfoAnswer(c.inner), false)), c.left);
    }
}

TEST(AccountInfo, FlagsNameAndVersion) {
    // A TRUE admin flag sets adminCapable and leaves domainAdminCapable at 0 even though its
    // attribute is TRUE. Without the admin flag, a lower-case true domain-admin value counts.
    // Major 8 sets serverMajorAbove7, while 7.2.0 and a missing version clear it.
    struct Case {
        const char* inner;
        int admin, domainAdmin;
        const char* version;
        bool above7;
    } cases[] = {
        {"<name>a@x</name><version>8.0.5_GA</version><attrs><attr name=\"talvexIsAdminAccount\">TRUE</attr>"
         "<attr name=\"talvexIsDomainAdminAccount\">TRUE</attr></attrs>",
         1, 0, "8.0.5_GA", true},
        {"<name>a@x</name><version>7.2.0</version><attrs><attr name=\"talvexIsAdminAccount\">FALSE</attr>"
         "<attr name=\"talvexIsDomainAdminAccount\">true</attr></attrs>",
         0, 1, "7.2.0", false},
        {"<name>a@x</name><attrs/>", 0, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner);
        ImportParams params;
        // The fields start at 1 and true so that each case shows what ApplyAccountInfo overwrites.
        params.adminCapable = 1;
        params.domainAdminCapable = 1;
        params.serverMajorAbove7 = true;
        std::string name = "old";
        ApplyAccountInfo(Response(InfoAnswer(c.inner), false), params, name);
        EXPECT_EQ(params.adminCapable, c.admin);
        EXPECT_EQ(params.domainAdminCapable, c.domainAdmin);
        EXPECT_EQ(params.serverVersion, c.version);
        EXPECT_EQ(params.serverMajorAbove7, c.above7);
        // The account name is replaced from the name element in every case.
        EXPECT_EQ(name, "a@x");
    }
}

TEST(AdminReaders, AccountAttributesWithoutTextAreLeftOut) {
    const auto account = ReadAccount(Response(
        AdminAnswer("<account name=\"u@example.com\" id=\"42-ab\"><a n=\"mail\">u@example.com</a><a n=\"empty\"/>"
                    "<a n=\"cn\">U</a></account>"),
        true));
    EXPECT_EQ(account->name, "u@example.com");
    EXPECT_EQ(account->id, "42-ab");
    // The attribute without text is absent, and the map's ordering makes the comparison
    // independent of document order.
    EXPECT_EQ(account->attributes, (std::map<std::string, std::string>{{"cn", "U"}, {"mail", "u@example.com"}}));
}

TEST(AdminReaders, LastPublicServiceHostNameWins) {
    EXPECT_EQ(ReadPublicServiceHost(Response(
                  AdminAnswer("<domain name=\"x\"><a n=\"talvexPublicServiceHostname\">first</a><a n=\"other\">o</a>"
                              "<a n=\"talvexPublicServiceHostname\">second</a></domain>"),
                  true)),
              "second");
    // Without the attribute, the host is an empty string.
    EXPECT_EQ(ReadPublicServiceHost(Response(AdminAnswer("<domain name=\"x\"><a n=\"other\">o</a></domain>"), true)),
              "");
}

}  // namespace
}  // namespace Talvex::Rpc
