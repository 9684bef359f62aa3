/*
 * Tests the adding stage of the import against the simulator. Covered are flag letters and tags,
 * batch closing by item count, bytes and age, the nobatch setting, resuming from the progress log,
 * refused items and error thresholds, upload failures in the walk, whole-batch faults, token
 * expiry, connection resets, size limits and item classes. Faults are switched on through the
 * simulator config passed to StartSim. MessageAdding reads the simulator's counters and the run's
 * statistics, and WalkFailures adds a threshold-limited run and counts errors that name Inbox
 * items.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "import/import_statistics.h"
#include "import/mapi_message_importer.h"
#include "import/progress_log.h"
#include "import_fixture.h"

namespace Talvex::Testing {
namespace {

using Names = std::vector<std::string>;

class MessageAdding : public ImportTest {
protected:
    // This is the simulator's count of SOAP batch requests received.
    int Batches() const { return sim_->State()["counters"]["soap"]["batches"].get<int>(); }
    const ImportStatistics& Stats() const { return *GetImportParams().statistics; }
    void AddMails(int count, const std::string& prefix = "mail ") {
        for (int i = 0; i < count; ++i) AddMail(inbox_, {.subject = prefix + std::to_string(i)});
    }
    size_t ProgressRecords() const {
        const ImportParams& p = GetImportParams();
        auto summary = ReadProgressLogForDisplay(p, p.pstBaseName);
        // Returns 0 when no progress log summary can be read.
        return summary ? summary->records : 0;
    }
    std::string FailMarker(const std::string& marker) const {
        // For example, FailMarker("REFUSE") gives "faults": {"failMarkers": [{"marker":
        // "REFUSE"}]}. These tests use it so that mails whose subject carries the marker are
        // refused.
        return R"("faults": {"failMarkers": [{"marker": ")" + marker + R"("}]})";
    }
};

TEST_F(MessageAdding, FlagsFromMessageStateAndTagsFromCategories) {
    // The account is given again here so that it starts with an existing "Work" tag.
    StartSim(R"("accounts": [{"name": "user@example.com", "password": "secret", "tags": [{"name": "Work"}]}])");
    struct Case {
        MailSpec mail;
        const char* flags;
    } cases[] = {
        {{.subject = "read"}, ""},
        {{.subject = "unread", .flags = 0}, "u"},
        {{.subject = "from me", .flags = 0x1 | 0x20}, "s"},
        {{.subject = "replied", .lastVerb = 102}, "r"},
        {{.subject = "replied all", .lastVerb = 103}, "r"},
        {{.subject = "forwarded", .lastVerb = 104}, "w"},
        {{.subject = "flagged", .flagStatus = 2}, "f"},
        {{.subject = "completed flag", .flagStatus = 1}, ""},
        {{.subject = "draft", .flags = 0x1 | 0x8}, "d"},
        {{.subject = "all", .flags = 0x8 | 0x20, .lastVerb = 104, .flagStatus = 2}, "uswfd"},
    };
    for (const Case& c : cases) AddMail(inbox_, c.mail);
    AddMail(inbox_, {.subject = "tagged", .categories = {"work", "Red", "a:b", "   ", "red"}});
    AddMail(inbox_, {.subject = "tagged again", .categories = {"A|B"}});

    RunImport();

    for (const Case& c : cases) EXPECT_EQ(MessageOf(c.mail.subject)["flags"], c.flags) << c.mail.subject;
    std::map<std::string, int64_t> tagIds;
    const nlohmann::json account = Account();
    for (const auto& tag : account["tags"]) tagIds[tag["name"]] = tag["id"].get<int64_t>();
    // Expected tags: "work" maps to the existing Work, both "Red" and "red" map to Red, "a:b" and
    // "A|B" both map to a|b, and the blank category is dropped. That is three tags, two of them
    // newly created.
    ASSERT_EQ(tagIds.size(), 3u) << account["tags"].dump();
    const auto tags = MessageOf("tagged")["tags"].get<std::vector<int64_t>>();
    EXPECT_EQ(tags, (std::vector<int64_t>{tagIds["Work"], tagIds["Red"], tagIds["a|b"], tagIds["Red"]}));
    EXPECT_EQ(MessageOf("tagged again")["tags"].get<std::vector<int64_t>>(), std::vector<int64_t>{tagIds["a|b"]});
    EXPECT_EQ(log_->LinesStartingWith("(MI): Created tag: ").size(), 2u);
}

TEST_F(MessageAdding, TooManyTagsEndsTagHandlingForTheRun) {
    StartSim(R"("maxTags": 1)");
    AddMail(inbox_, {.subject = "first", .categories = {"One", "Two"}});
    AddMail(inbox_, {.subject = "second", .categories = {"Three"}});
    // With a limit of one tag, One is created, Two is refused once, and Three is never tried. Both
    // messages still arrive.
    RunImport();
    EXPECT_EQ(Account()["tags"].size(), 1u);
    EXPECT_EQ(MessageOf("first")["tags"].size(), 1u);
    EXPECT_TRUE(MessageOf("second")["tags"].empty());
    EXPECT_EQ(log_->LinesStartingWith("(MI): Cannot create tag, mail.TOO_MANY_TAGS").size(), 1u);
    EXPECT_EQ(Account()["messages"].size(), 2u);
}

TEST_F(MessageAdding, BatchesCloseAfter32ItemsOrBigBodies) {
    StartSim();
    AddMails(70);
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 70u);
    // Seventy mails split 33 + 33 + 4, so a batch closes once it holds 33 items.
    EXPECT_EQ(Batches(), 3) << "33 + 33 + the final 4";
    EXPECT_EQ(Stats().itemsAttempted, 70);
    EXPECT_EQ(Stats().maxBatchItems, 33);
    EXPECT_EQ(Stats().minBatchItems, 4);
    EXPECT_EQ(ProgressRecords(), 70u);
}

TEST_F(MessageAdding, AnItemOverTheByteLimitSendsTheBatchAtOnce) {
    StartSim();
    AddMail(inbox_, {.subject = "small 1"});
    // The 70000-byte body pushes the batch past 65536 bytes. "small 1" and "big" go together, and
    // "small 2" goes alone.
    AddMail(inbox_, {.subject = "big", .body = std::string(70000, 'b')});
    AddMail(inbox_, {.subject = "small 2"});
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 3u);
    EXPECT_EQ(Batches(), 2);
    EXPECT_EQ(Stats().maxBatchItems, 2);
    EXPECT_GT(Stats().maxBatchBytes, 65536);
}

TEST_F(MessageAdding, AnOldBatchIsSentEvenWhenSmall) {
    StartSim();
    AddMails(7);
    double days = 0;
    // The exact 3 + 2 + 2 split depends on how often the adder reads this clock.
    batchClock_ = [&days] { return days += 0.002; };  // each look at the clock: 172.8 s later
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 7u);
    EXPECT_EQ(Batches(), 3) << "3 + 2 + 2 items";
    EXPECT_EQ(Stats().maxBatchItems, 3);
    EXPECT_EQ(Stats().minBatchItems, 2);
}

TEST_F(MessageAdding, NoBatchSendsEveryItemAlone) {
    StartSim();
    // With nobatch set, each item is sent in its own request. attempted and batch item counts stay
    // 0, but bytes are still totalled.
    WriteSettings("\"nobatch\"=dword:00000001");
    AddMails(4);
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 4u);
    EXPECT_EQ(Batches(), 4);
    EXPECT_EQ(Stats().itemsAttempted, 0);
    EXPECT_EQ(Stats().maxBatchItems, 0);
    EXPECT_GT(Stats().totalBytes, 0);
}

TEST_F(MessageAdding, TheProgressLogSkipsWhatAnEarlierRunImported) {
    StartSim();
    AddMails(5);
    RunImport();
    AddMails(2, "later ");
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 7u);
    EXPECT_EQ(Stats().itemsSkipped, 5);
    EXPECT_EQ(Stats().itemsAttempted, 2);
    // total also counts the five items skipped.
    EXPECT_EQ(progress_.total, 7);

    GetImportParams().ignorePreviouslyImported = false;
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 14u) << "without the log everything goes again";
    // The log is rewritten with only this run's seven records.
    EXPECT_EQ(ProgressRecords(), 7u) << "and the log starts afresh";
}

TEST_F(MessageAdding, ItemsWithoutSearchKeyAreNeverSkipped) {
    StartSim();
    AddMails(2);
    // With the search key removed from every stored mail, nothing is recorded, so both runs send
    // both mails.
    for (const auto& [nid, message] : store_->Messages()) message->props.erase(PM::PROP_ID(PM::PR_SEARCH_KEY));
    RunImport();
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 4u);
    EXPECT_EQ(ProgressRecords(), 0u);
}

TEST_F(MessageAdding, RefusedItemsAreReportedDumpedAndRetriedByTheNextRun) {
    StartSim(FailMarker("REFUSE"));
    const int port = sim_->Port();
    // Message logging turns on the .msg, XML and .eml dumps checked below.
    GetImportParams().messageLogging = true;
    AddMail(inbox_, {.subject = "ok 1"});
    AddMail(inbox_, {.subject = "REFUSE me"});
    AddMail(inbox_, {.subject = "ok 2"});
    RunImport();

    // Folder id 2 is the Inbox, as the driver test's log shows.
    EXPECT_EQ(SubjectsIn(2), (Names{"ok 1", "ok 2"}));
    ASSERT_EQ(progress_.errors.size(), 1u);
    // "message 1" is the refused mail's rid, since rids count from 0 in batch order.
    EXPECT_NE(progress_.errors[0].find("Unable to add message 1: "), std::string::npos) << progress_.errors[0];
    EXPECT_EQ(log_->LinesStartingWith("(MI): Rid 1 failed: (service.FAILURE)").size(), 1u);
    EXPECT_EQ(Files(".msg").size(), 1u);
    EXPECT_EQ(Files("-request.xml").size(), 2u) << "one for the answer with faults, one for the item";
    EXPECT_EQ(Files("-response.xml").size(), 2u);
    EXPECT_EQ(Files(".eml").size(), 1u) << "only the refused item's uploaded body stays";
    EXPECT_EQ(log_->LinesStartingWith("Request Failed, uploaded file is saved as: ").size(), 1u);
    // Only the two accepted mails are recorded, so the refused one is tried again next time.
    EXPECT_EQ(ProgressRecords(), 2u);

    StartSim("", port);  // the fault is gone; same server, same progress log
    RunImport();
    // The restarted simulator starts with empty state, so only the mail sent by this run is
    // listed.
    EXPECT_EQ(SubjectsIn(2), (Names{"REFUSE me"}));
}

TEST_F(MessageAdding, ThreeConsecutiveRefusalsStopTheRun) {
    StartSim(FailMarker("REFUSE"));
    GetImportParams().errorThreshold = 3;
    for (const char* s : {"ok 1", "REFUSE 1", "REFUSE 2", "REFUSE 3", "ok 2"}) AddMail(inbox_, {.subject = s});
    try {
        RunImport();
        FAIL() << "the threshold did not stop the import";
    } catch (const TalvexException& e) {
        // Three refusals in a row within one batch response throw the adder's threshold code.
        EXPECT_EQ(e.Code(), kAdderThresholdCode);
    }
    EXPECT_EQ(progress_.errors.size(), 3u);
    EXPECT_EQ(SubjectsIn(2), (Names{"ok 1", "ok 2"}));
    EXPECT_EQ(ProgressRecords(), 2u) << "what the server took after the stop is recorded all the same";
}

TEST_F(MessageAdding, TheThresholdReachedInTheWalkEndsItWithTheFullStopCode) {
    StartSim(FailMarker("REFUSE"));
    GetImportParams().errorThreshold = 3;
    AddMails(10, "ok ");
    AddMails(3, "REFUSE ");
    AddMails(30, "later ");
    try {
        RunImport();
        FAIL() << "the threshold did not stop the import";
    } catch (const TalvexException& e) {
        EXPECT_EQ(e.Code(), kWalkThresholdCode);
    }
    // 10 + 3 + 30 = 43 items. The first batch of 33 holds 10 ok, 3 refused and 20 later mails, so
    // 30 arrive. The threshold then ends the walk before the last 10 are sent.
    EXPECT_EQ(Account()["messages"].size(), 30u) << "the first batch, less the refused";
}

TEST_F(MessageAdding, RefusalsThatAlternateWithSuccessesNeverStop) {
    StartSim(FailMarker("REFUSE"));
    GetImportParams().errorThreshold = 3;
    for (int i = 0; i < 6; ++i) {
        AddMail(inbox_, {.subject = "REFUSE " + std::to_string(i)});
        AddMail(inbox_, {.subject = "ok " + std::to_string(i)});
    }
    AddMail(inbox_, {.subject = "REFUSE last 1"});
    AddMail(inbox_, {.subject = "REFUSE last 2"});
    EXPECT_NO_THROW(RunImport());
    // No two refusals are consecutive until the final pair, so the run finishes with 6 mails and 8
    // errors.
    EXPECT_EQ(Account()["messages"].size(), 6u);
    EXPECT_EQ(progress_.errors.size(), 8u);
}

// An upload that fails fails its item in the walk (not in a batch response):
// an error that names the item, and a failure counted against the walk's
// threshold: failures in a row stop the import, failures between handled
// items do not.
class WalkFailures : public MessageAdding {
protected:
    // Runs the import; true when the threshold stopped it.
    bool ImportStoppedByThreshold() {
        GetImportParams().errorThreshold = 3;
        // Other exception types propagate and fail the test. A TalvexException with the wrong code
        // fails the EXPECT but still returns true.
        try {
            RunImport();
        } catch (const TalvexException& e) {
            EXPECT_EQ(e.Code(), kWalkThresholdCode);
            return true;
        }
        return false;
    }
    // The errors that name a mail of the Inbox as not imported.
    size_t NamedErrors(const std::string& reason) const {
        size_t n = 0;
        for (const std::string& e : progress_.errors)
            n +=
                e.rfind("Not imported: \"", 0) == 0 && e.find("\" in folder \"Inbox\": " + reason) != std::string::npos;
        return n;
    }
};

TEST_F(WalkFailures, SixFailuresNeverThreeInARowDoNotStopTheImport) {
    // Uploads over 2000 bytes are refused.
    StartSim(R"("maxUploadBytes": 2000)");
    for (int i = 0; i < 12; ++i)
        AddMail(inbox_, {.subject = "mail " + std::to_string(i), .body = std::string(i % 2 ? 3000 : 10, 'x')});
    EXPECT_FALSE(ImportStoppedByThreshold());
    EXPECT_EQ(Account()["messages"].size(), 6u);
    EXPECT_EQ(NamedErrors(MessageCatalog::Text("ERR_NO_UPLOAD_TOKAN_RETURNED")), 6u)
        << testing::PrintToString(progress_.errors);
    EXPECT_TRUE(progress_.warnings.empty()) << testing::PrintToString(progress_.warnings);
    // Each failed item is an error naming it, and counted as not imported.
    EXPECT_EQ(progress_.errors.size(), 6u) << testing::PrintToString(progress_.errors);
    EXPECT_EQ(progress_.LostItems(), 6);
    EXPECT_EQ(ProgressRecords(), 6u) << "failed uploads are left for the next run";
    EXPECT_EQ(Stats().itemsAttempted, 12);
}

TEST_F(WalkFailures, ThreeInARowStopTheImport) {
    // Every upload connection is closed, so the first three items fail in a row and the threshold
    // ends the walk.
    StartSim(R"("faults": {"closeUploadEvery": 1})");
    AddMails(12);
    EXPECT_TRUE(ImportStoppedByThreshold());
    EXPECT_EQ(Account()["messages"].size(), 0u);
    EXPECT_EQ(NamedErrors("The connection with the server has been reset"), 3u)
        << testing::PrintToString(progress_.errors);
    EXPECT_TRUE(progress_.warnings.empty()) << testing::PrintToString(progress_.warnings);
    // Three failed, and the nine never tried are counted with them.
    ASSERT_EQ(progress_.errors.size(), 4u) << testing::PrintToString(progress_.errors);
    EXPECT_EQ(progress_.errors[3], "9 items were not tried: the import stopped at the error limit.");
    // 3 failed items plus the 9 never tried give 12 lost items.
    EXPECT_EQ(progress_.LostItems(), 12);
}

// Resets are tried again on a new connection: every third upload's or
// every third SOAP request's connection reset costs no item.
TEST_F(WalkFailures, ResetConnectionsCostNoItem) {
    size_t mails = 0;  // in the store, which keeps those of the earlier rounds
    for (const char* fault : {"closeUploadEvery", "closeRequestEvery"}) {
        SCOPED_TRACE(fault);
        // Each round starts a new simulator, and ignorePreviouslyImported is off, so every mail in
        // the store is sent again: 8 in the first round and 16 in the second.
        StartSim(std::string(R"("faults": {")") + fault + R"(": 3})");
        progress_.errors.clear();
        AddMails(8, std::string(fault) + " ");
        mails += 8;
        GetImportParams().ignorePreviouslyImported = false;
        EXPECT_FALSE(ImportStoppedByThreshold());
        EXPECT_EQ(Account()["messages"].size(), mails);
        EXPECT_TRUE(progress_.errors.empty()) << testing::PrintToString(progress_.errors);
    }
}

TEST_F(MessageAdding, AWholeBatchFaultKeepsItsItemsForTheNextRun) {
    StartSim(R"("faults": {"failBatchEvery": 1})");
    const int port = sim_->Port();
    AddMails(4);
    RunImport();
    EXPECT_TRUE(Account()["messages"].empty());
    // Every batch fails, so four mails produce one batch error and four item errors, and no
    // records are written.
    ASSERT_EQ(progress_.errors.size(), 5u) << "the batch's, and one naming each item";
    EXPECT_NE(progress_.errors[0].find("4 items were not imported"), std::string::npos) << progress_.errors[0];
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(
            progress_.errors[1 + i].rfind("Not imported: \"mail " + std::to_string(i) + "\" in folder \"Inbox\": ", 0),
            0u)
            << progress_.errors[1 + i];
    EXPECT_EQ(log_->LinesStartingWith("**Error**: BatchRequest caused soap fault service.FAILURE").size(), 1u);
    EXPECT_EQ(Files(".msg").size(), 4u);
    EXPECT_EQ(ProgressRecords(), 0u);

    StartSim("", port);
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 4u);
}

TEST_F(MessageAdding, ExpiredTokensAreRenewedWithoutLosingItems) {
    StartSim(R"("faults": {"expireTokensAfterRequests": 4})");
    AddMails(40);
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 40u);
    EXPECT_TRUE(progress_.errors.empty());
    EXPECT_TRUE(progress_.warnings.empty());
    EXPECT_FALSE(log_->LinesStartingWith("**INFO**AuthToken Expired: ReLogon Trial").empty()) << "(an upload)";
    const auto lines = log_->Lines();
    bool batchRenewed = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        batchRenewed |= lines[i] == "(MI): Executing batch request" &&
                        lines[i + 1] == "**INFO**AuthToken Expired: logging on again";
    EXPECT_TRUE(batchRenewed) << "a batch met an expired token";
}

TEST_F(MessageAdding, ABatchLostOnTheWayIsSentAgainAtOnce) {
    StartSim();
    AddMails(1);
    RunImport();  // counts the requests an import makes before its first batch
    // This takes the batch to be the last request of a one-mail import. Closing every
    // (beforeBatch+1)th request on the new simulator then hits the first batch of the 40-mail run.
    const int beforeBatch = sim_->State()["counters"]["soap"]["requests"].get<int>() - 1;
    StartSim(R"("faults": {"closeRequestEvery": )" + std::to_string(beforeBatch + 1) + "}");
    AddMails(39, "more ");
    GetImportParams().ignorePreviouslyImported = false;
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 40u) << "each item exactly once";
    EXPECT_TRUE(progress_.warnings.empty()) << "the batch was sent again at once";
    EXPECT_TRUE(progress_.errors.empty());
}

TEST_F(MessageAdding, AServerThatIsGoneFailsTheAttempt) {
    StartSim();
    AddMails(2);
    sim_->Stop();
    // With the simulator stopped, the attempt ends with an RPC exception rather than per-item
    // errors.
    EXPECT_THROW(RunImport(), Rpc::RpcException);
}

TEST_F(MessageAdding, OversizedItemsAreSkippedWithAWarning) {
    StartSim();
    GetImportParams().maxMessageSize = 4000;
    AddMail(inbox_, {.subject = "fits"});
    AddMail(inbox_, {.subject = "stored big", .storedSize = 5000});
    // "stored big" is refused by its stored size of 5000. "mime big" reports a stored size of 100
    // but is refused by its 6000-byte body, once in MIME form.
    AddMail(inbox_, {.subject = "mime big", .body = std::string(6000, 'x'), .storedSize = 100});
    RunImport();
    EXPECT_EQ(SubjectsIn(2), (Names{"fits"}));
    ASSERT_EQ(progress_.warnings.size(), 2u);
    EXPECT_EQ(progress_.warnings[0].rfind("Message skipped, too large d(", 0), 0u) << progress_.warnings[0];
    EXPECT_EQ(progress_.warnings[1].rfind("Message skipped, MIME representation too large", 0), 0u);
    EXPECT_EQ(ProgressRecords(), 1u) << "skipped items are looked at again next time";
}

// Appointments and tasks arrive too (calendar_adding_test.cpp): no kind of
// these is reported as not imported any more.
TEST_F(MessageAdding, ContactsArriveAndNoKindIsReportedAsNotImported) {
    StartSim();
    AddMail(Folder("Contacts"), {.subject = "a contact", .messageClass = "IPM.Contact"});
    AddMail(Folder("Contacts"), {.subject = "a list", .messageClass = "IPM.DistList"});
    AddMail(inbox_, {.subject = "a mail"});
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 1u);
    // The contact's only text is its notes; the list has no members and is left out.
    ASSERT_EQ(Account()["contacts"].size(), 1u);
    // The contact's attrs hold only notes, taken from AddMail's default body, subject + " body".
    EXPECT_EQ(Account()["contacts"][0]["attrs"], (nlohmann::json{{"notes", "a contact body"}}));
    for (const std::string& warning : progress_.warnings)
        EXPECT_EQ(warning.find("not imported"), std::string::npos) << warning;
    // The contact and the mail are recorded, and the list is not.
    EXPECT_EQ(ProgressRecords(), 2u) << "the list left out is looked at again next time";
}

TEST_F(MessageAdding, ReportsArriveAsMailAndOtherKindsAreEachReported) {
    StartSim();
    AddMail(inbox_, {.subject = "Undeliverable: x", .messageClass = "REPORT.IPM.Note.NDR"});
    AddMail(inbox_, {.subject = "Read: x", .messageClass = "REPORT.IPM.Note.IPNRN"});
    AddMail(inbox_, {.subject = "a task request", .messageClass = "IPM.TaskRequest"});
    AddMail(Folder("Notes"), {.subject = "a sticky note", .messageClass = "IPM.StickyNote"});
    AddMail(inbox_, {.subject = "a mail"});
    RunImport();
    EXPECT_EQ(Account()["messages"].size(), 3u);
    EXPECT_FALSE(MessageOf("Undeliverable: x").is_null());
    EXPECT_FALSE(MessageOf("Read: x").is_null());
    const std::regex shape(R"(Item not imported: items of class (IPM\.TaskRequest|IPM\.StickyNote) are not )"
                           R"(imported\. d\([^)]*\) fid\(\d{3}\) Subject: (a task request|a sticky note))");
    std::set<std::string> named;
    for (const std::string& warning : progress_.warnings) {
        std::smatch match;
        // Each warning must name the class, a three-digit folder id and the subject; the second
        // capture group is the subject.
        ASSERT_TRUE(std::regex_match(warning, match, shape)) << warning;
        named.insert(match[2].str());
    }
    EXPECT_EQ(named, (std::set<std::string>{"a task request", "a sticky note"}));
}

}  // namespace
}  // namespace Talvex::Testing
