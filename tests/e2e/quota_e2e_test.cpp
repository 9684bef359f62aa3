// The mailbox quota as the command-line import meets it: a PST larger than
// what is left is announced and imported anyway, the server refuses what
// no longer fits, and a mailbox with nothing left is not imported into.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/format.h"
#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

using nlohmann::json;

const std::string kSample = TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst";
constexpr size_t kSampleMails = 14;

struct QuotaCase {
    const char* what;
    int64_t quota;
    int64_t used;
    bool announced;    // the "quota may be reached" text on the console
    size_t minStored;  // mails the server holds afterwards
    size_t maxStored;
    int exitStatus;
};

std::string QuotaAnnouncement(const std::string& pst, int64_t quotaLeft) {
    const auto size = static_cast<int64_t>(std::filesystem::file_size(pst));
    return Format(
        "Your mailbox quota may be reached if you import \\\"%s\\\".\n\nMailbox Quota Left: %10ld KB\n"
        "                 PST Size: %10ld KB\n\nContinuing with the import.\n",
        pst, quotaLeft / 1024, size / 1024);
}

TEST(QuotaE2E, QuotaIsAnnouncedEnforcedByTheServerOrStopsTheAccount) {
    // The sample's mails take less than 1 MB on the server; the file is more than 3 MB.
    const QuotaCase cases[] = {
        {"quota smaller than the file, the mails fit", 2000000, 0, true, kSampleMails, kSampleMails, 0},
        {"quota runs out during the import", 2000000, 1990000, true, 1, kSampleMails - 1, 3},
        {"quota used up", 2000000, 2000000, false, 0, 0, 3},
    };
    for (const QuotaCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = StartSim("", 0, Format(", \"quota\": %ld, \"used\": %ld", c.quota, c.used));
        Sandbox box;
        ConfigParts parts;
        parts.port = sim->Port();
        parts.psts = {kSample};
        // A second account in the same file is imported whatever happened to the first.
        parts.import =
            "<Import TargetAccount='user' Server='sim' Data='d' Options='o'/>\n"
            "<Account name='other'><userName>other@example.com</userName><password>pw2</password></Account>"
            "<Import TargetAccount='other' Server='sim' Data='d' Options='o'/>";
        RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
        const json state = sim->State();
        const size_t stored = Mailbox(state, "user@example.com").at("messages").size();
        EXPECT_GE(stored, c.minStored);
        EXPECT_LE(stored, c.maxStored);
        EXPECT_LE(Mailbox(state, "user@example.com").at("used").get<int64_t>(), c.quota);
        EXPECT_EQ(Mailbox(state, "other@example.com").at("messages").size(), kSampleMails);
        const std::string log = ReadFile(box.CommandLineLog());
        if (c.announced) {
            EXPECT_NE(run.output.find(QuotaAnnouncement(kSample, c.quota - c.used)), std::string::npos) << run.output;
            EXPECT_EQ(Count(log, "Work arrived..." + kSample + " user@example.com"), 1u) << log;
        } else {
            EXPECT_NE(run.output.find("You are running out of quota.\nCan not import PST."), std::string::npos)
                << run.output;
            EXPECT_NE(log.find("CheckFields failed!!!"), std::string::npos) << log;
            EXPECT_EQ(Count(log, "Work arrived..." + kSample + " user@example.com"), 0u) << log;
        }
        if (stored < kSampleMails && c.announced) {
            // What did not fit was refused by the server and reported as such.
            EXPECT_NE(log.find("mail.QUOTA_EXCEEDED"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace Talvex::E2E
