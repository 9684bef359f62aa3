// Each message the server stored is what the converter makes of its PST
// item, compared by SHA-256 once the multipart boundaries (which carry the
// moment they were made) are masked.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "qvr_process.h"
#include "store/folder_walk.h"
#include "store/mapi_message.h"
#include "store/message_to_mime.h"
#include "store/store.h"
#include "tools/talvex-sim/config.h"
#include "tools/talvex-sim/sim_server.h"

namespace Talvex::E2E {
namespace {

std::string MaskedSha256(const std::string& mime) {
    // The 20 random characters of a boundary are not all letters and digits.
    static const std::regex kBoundary("Boundary-00=_[^\"\\s]{20}");
    const std::string data = std::regex_replace(mime, kBoundary, "Boundary-00=_X");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

// Collects the folders on a first walk, then converts every mail of them.
class DigestCollector : public MAPI::IItemHandler {
public:
    explicit DigestCollector(MAPI::Session& session) : session_(session) {}
    bool BeginFolder(const MAPI::MapiFolder& folder, const MAPI::MapiFolder*) override {
        folders.push_back(folder);
        return true;
    }
    void EndFolder(const MAPI::MapiFolder&) override {}
    void OnMail(MAPI::MapiMessage& message, const MAPI::MapiFolder&) override {
        ++digests[MaskedSha256(MAPI::ToMimeText(message, session_))];
    }
    void OnContact(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}
    void OnNewAppointmentOrTask(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}
    void OnMeetingRequest(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}

    std::map<std::string, size_t> digests;
    std::vector<MAPI::MapiFolder> folders;

private:
    MAPI::Session& session_;
};

// Digests of what the converter makes of every mail of `pst`, in this process,
// through a profile of its own; none when the store cannot be opened.
std::optional<std::map<std::string, size_t>> ConverterDigests(const std::string& pst, const Sandbox& box) {
    setenv("XDG_CONFIG_HOME", (box.Root() + "/config").c_str(), 1);
    ImportParams& params = GetImportParams();
    params.consoleMode = true;  // as in qvr-import: nobody to ask for directory logins
    params.errorThreshold = 0;  // a failing item shows as a difference, not as an end
    std::optional<std::map<std::string, size_t>> digests;
    EXPECT_TRUE(MAPI::CreatePstProfile(pst, true, 14, params.tempProfileName));
    const std::string profile = params.tempProfileName;
    try {
        MAPI::Session session;
        session.Logon(profile);
        MAPI::Store store;
        session.OpenDefaultStore(store);
        MAPI::MapiFolder root;
        store.GetRootFolder(root);
        DigestCollector collector(session);
        MAPI::MailboxScanner scanner(params);
        scanner.ScanFolder(1, session, store, root, nullptr, collector);
        scanner.Scan(session, store, collector, collector.folders);
        session.Logoff();
        digests = collector.digests;
    } catch (const MAPI::HRException& e) {
        // A file the reader refuses: qvr-import must have brought nothing.
    }
    MAPI::DeleteProfile(profile);
    unsetenv("XDG_CONFIG_HOME");
    return digests;
}

TEST(MimeDigestE2E, StoredMessagesAreWhatTheConverterMakes) {
    std::vector<std::string> psts = {TALVEX_FIXTURE_DIR "/e2e_flags.pst", TALVEX_FIXTURE_DIR "/e2e_exchange.pst"};
    for (const auto& entry : std::filesystem::directory_iterator(TALVEX_TESTDATA_DIR "/pst"))
        if (entry.path().extension() == ".pst") psts.push_back(entry.path().string());
    std::sort(psts.begin(), psts.end());
    size_t total = 0;
    for (const std::string& pst : psts) {
        SCOPED_TRACE(pst);
        Sim::SimServer sim(Sim::ParseConfigText(
            R"({"domains": [{"name": "example.com"}], "accounts": [{"name": "user@example.com", "password": "pw"}]})"));
        sim.Start();
        Sandbox box;
        std::string xml =
            "<QVRImport><Account name='u'><userName>user@example.com</userName><password>pw</password></Account>"
            "<Server name='s'><serverName>127.0.0.1</serverName><port>" +
            std::to_string(sim.Port()) +
            "</port><sslEnabled>0</sslEnabled></Server><Options name='o'/><Data name='d'><PST>" + pst +
            "</PST></Data><Import TargetAccount='u' Server='s' Data='d' Options='o'/></QVRImport>";
        RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", xml)});
        EXPECT_NE(run.exitStatus, -1) << run.output;
        const nlohmann::json messages = sim.State().at("accounts").at("user@example.com").at("messages");
        std::map<std::string, size_t> stored;
        for (const nlohmann::json& m : messages) {
            auto mime = sim.MessageMime("user@example.com", m.at("id").get<int64_t>());
            ASSERT_TRUE(mime.has_value());
            ++stored[MaskedSha256(*mime)];
        }
        EXPECT_EQ(stored, ConverterDigests(pst, box).value_or(std::map<std::string, size_t>{}));
        total += messages.size();
    }
    // The sample's 14 mails, the sent items of contacts-calendar, the two fixtures.
    EXPECT_GE(total, 14u + 31u + 18u + 2u);
}

}  // namespace
}  // namespace Talvex::E2E
