// Random and truncated server answers through every reader: each either
// yields a value or throws one of the client's own exceptions.
#include <gtest/gtest.h>

#include <random>

#include "core/exceptions.h"
#include "rpc/account_info.h"
#include "rpc/admin_session.h"
#include "rpc/batch_request.h"
#include "rpc/mailbox.h"
#include "rpc/upload.h"

namespace Talvex::Rpc {
namespace {

// The seeds cover a batch answer with one result and one fault, an account info answer, a
// top-level fault, a folder tree with a tag, an admin account with a domain, an HTML error page
// and a comma-separated line of the kind ParseUploadAnswer reads.
const std::string kSeeds[] = {
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><BatchResponse "
    "xmlns=\"urn:talvex\"><AddMsgResponse xmlns=\"urn:talvexMail\" requestId=\"0\"><m id=\"300\"/></AddMsgResponse>"
    "<soap:Fault requestId=\"1\"><soap:Reason><soap:Text>bad</soap:Text></soap:Reason><soap:Detail><Error "
    "xmlns=\"urn:talvex\"><Code>mail.X</Code></Error></soap:Detail></soap:Fault></BatchResponse></soap:Body>"
    "</soap:Envelope>",
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><GetInfoResponse "
    "xmlns=\"urn:talvexAccount\"><name>u@x</name><version>8.0.5</version><used>10</used><attrs><attr "
    "name=\"talvexMailQuota\">100</attr><attr name=\"talvexIsAdminAccount\">TRUE</attr></attrs>"
    "</GetInfoResponse></soap:Body></soap:Envelope>",
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault><soap:Reason>"
    "<soap:Text>expired</soap:Text></soap:Reason><soap:Detail><Error xmlns=\"urn:talvex\"><Code>"
    "service.AUTH_EXPIRED</Code></Error></soap:Detail></soap:Fault></soap:Body></soap:Envelope>",
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><GetFolderResponse "
    "xmlns=\"urn:talvexMail\"><folder id=\"1\" name=\"USER_ROOT\" l=\"1\"><folder id=\"2\" name=\"Inbox\" "
    "l=\"1\"/><folder id=\"5\" name=\"Sent\" l=\"1\"/></folder><tag id=\"64\" name=\"Red\"/></GetFolderResponse>"
    "</soap:Body></soap:Envelope>",
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><GetAccountResponse "
    "xmlns=\"urn:talvexAdmin\"><account name=\"u@x\" id=\"abc\"><a n=\"k\">v</a><a n=\"e\"/></account>"
    "<domain name=\"x\"><a n=\"talvexPublicServiceHostname\">h</a></domain></GetAccountResponse></soap:Body>"
    "</soap:Envelope>",
    "<html><head><title>500 Internal Server Error</title></head><body>oops</body></html>",
    "200,'null','3f2a-11:9b0c'",
};

// Applies one of four kinds of damage, chosen by rng: cutting the text to a random length from 0
// to its size, overwriting 1 to 8 random bytes, erasing up to 39 bytes from a random position
// (erase stops at the end), or replacing everything with up to 199 random bytes.
std::string Mutate(const std::string& seed, std::mt19937& rng) {
    std::string s = seed;
    switch (rng() % 4) {
    case 0:  // truncate
        s.resize(rng() % (s.size() + 1));
        break;
    case 1:  // flip bytes
        // The empty check guards the modulo by s.size().
        for (int i = 0, n = 1 + rng() % 8; i < n && !s.empty(); ++i) s[rng() % s.size()] = static_cast<char>(rng());
        break;
    case 2:  // cut a piece out
        if (!s.empty()) s.erase(rng() % s.size(), rng() % 40);
        break;
    default:  // random bytes
        s.assign(rng() % 200, '\0');
        for (char& c : s) c = static_cast<char>(rng());
    }
    return s;
}

// Runs each reader on the text twice, once as an account answer and once as an admin answer. Only
// the exceptions caught here are allowed, so any other exception escaping fails the test.
void ReadEverything(const std::string& text) {
    for (bool admin : {false, true}) {
        const Response r(text, admin);
        try {
            r.ThrowIfFault();
        } catch (const TalvexException&) {}
        HasFaults(r);
        ReadTags(r);
        // FindChildFolder is only tried when a root folder node was found.
        if (auto root = ReadRootFolder(r); root->node) {
            Mailbox mailbox(Endpoint{"127.0.0.1", 9}, GetImportParams());
            mailbox.FindChildFolder(*root, root->id, "inbox");
        }
        ReadAccount(r);
        ReadPublicServiceHost(r);
        QuotaLeft(r);
        ImportParams params;
        std::string name;
        // ApplyAccountInfo fills params.serverVersion, which then selects the id style
        // BatchItemResult uses.
        ApplyAccountInfo(r, params, name);
        for (ItemKind kind : {ItemKind::Message, ItemKind::Contact, ItemKind::Appointment, ItemKind::Task}) {
            for (uint64_t id : {0u, 1u}) {
                try {
                    BatchItemResult(r, id, kind, params.serverVersion);
                } catch (const TalvexException&) {}
            }
        }
    }
    try {
        // ParseUploadAnswer reads the raw text once, and the only exception it may throw is
        // AuthExpired.
        ParseUploadAnswer(text);
    } catch (const TalvexServiceException::AuthExpired&) {}
}

TEST(AnswerFuzz, RandomAndTruncatedAnswersNeverEscapeTheReaders) {
    // A fixed seed makes every run try the same inputs.
    std::mt19937 rng(4242);
    int cases = 0;
    for (const std::string& seed : kSeeds) {
        // Every seventh prefix is tried, from empty to whole, followed by 300 mutations; the seven
        // seeds' 2100 mutations alone exceed the 1500 checked below.
        for (size_t cut = 0; cut <= seed.size(); cut += 7, ++cases) ReadEverything(seed.substr(0, cut));
        for (int i = 0; i < 300; ++i, ++cases) ReadEverything(Mutate(seed, rng));
    }
    EXPECT_GT(cases, 1500);
}

}  // namespace
}  // namespace Talvex::Rpc
