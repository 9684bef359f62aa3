// Contact conversion of a generated PST of full contact cards (every field,
// one in ten with a picture, a distribution list in twenty items), against
// readpst's conversion of the same file to vCards in the same run.
//
//   bench_contacts [contacts=5000]
//
// Prints contacts per second and CPU per contact of: the conversion alone
// (the import's walk, every contact read into its record and attributes,
// its picture read, nothing sent); a whole import of the file into
// talvex-sim on loopback, in-process; and readpst -cv -j 0 (one process, no
// parallel jobs) writing its vCards; then the ratios to readpst.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/import_params.h"
#include "core/log.h"
#include "import/mapi_message_importer.h"
#include "store/contact_conversion.h"
#include "store/contact_picture.h"
#include "store/folder_walk.h"
#include "store/store.h"
#include "tools/pstgen/generate.h"
#include "tools/pstgen/pst_writer.h"
#include "tools/talvex-sim/sim_server.h"

namespace {

using namespace Talvex;

// CPU time of the calling thread only, so work on any other thread of this process is not counted.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU of child processes that have ended and been waited for; the difference across std::system
// gives readpst's CPU plus the shell's.
double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The import's walk with the contact conversion and nothing sent.
class ConvertContacts : public MAPI::IItemHandler {
public:
    // Keeps a reference, so the session must outlive the handler.
    explicit ConvertContacts(MAPI::Session& session) : session_(session) {}
    bool BeginFolder(const MAPI::MapiFolder& folder, const MAPI::MapiFolder*) override {
        // Every folder it is given is recorded; ConvertOnly later passes this list to Scan.
        folders.push_back(folder);
        return true;
    }
    void EndFolder(const MAPI::MapiFolder&) override {}
    void OnMail(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}
    // Splits the thread CPU at `converted`: the record and attribute conversion comes before it,
    // and the picture lookup and read come after.
    void OnContact(MAPI::MapiMessage& message, const MAPI::MapiFolder&) override {
        const double start = ThreadCpuSeconds();
        std::string invalid;
        MAPI::ContactRecord record = MAPI::ToContact(message, session_, invalid);
        std::map<std::string, std::string> attributes;
        record.ToAttributes(attributes);
        const double converted = ThreadCpuSeconds();
        if (auto picture = MAPI::GetContactPicture(message)) {
            std::string bytes;
            // The picture is read in full, but only its size is kept.
            Platform::Mapi::ReadAll(*picture, bytes);
            pictureBytes += bytes.size();
        }
        conversionCpu += converted - start;
        pictureCpu += ThreadCpuSeconds() - converted;
        attributeCount += attributes.size();
        ++contacts;
    }
    void OnNewAppointmentOrTask(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}
    void OnMeetingRequest(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}

    std::vector<MAPI::MapiFolder> folders;
    size_t contacts = 0, attributeCount = 0;
    uint64_t pictureBytes = 0;
    double conversionCpu = 0, pictureCpu = 0;  // of the whole run's CPU, spent here

private:
    MAPI::Session& session_;
};

struct Run {
    size_t contacts = 0;
    double wall = 0, cpu = 0;
    // Both rates return 0 instead of dividing by zero.
    double PerSecond() const { return wall > 0 ? static_cast<double>(contacts) / wall : 0; }
    double CpuMsPerContact() const { return contacts ? cpu * 1000.0 / static_cast<double>(contacts) : 0; }
};

// Walks the profile's default store with the conversion handler and sends nothing. ScanFolder is
// given the root and the handler, and the folders the handler has collected by then are what Scan
// then receives.
Run ConvertOnly(const ImportParams& p) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    MAPI::Session session;
    session.Logon(p.profileName);
    MAPI::Store store;
    session.OpenDefaultStore(store);
    MAPI::MapiFolder root;
    store.GetRootFolder(root);
    ConvertContacts handler(session);
    MAPI::MailboxScanner scanner(GetImportParams());
    scanner.ScanFolder(1, session, store, root, nullptr, handler);
    scanner.Scan(session, store, handler, handler.folders);
    run.wall = Since(start);
    // Only this thread's CPU is counted.
    run.cpu = ThreadCpuSeconds() - cpu;
    run.contacts = handler.contacts;
    std::printf(
        "conversion: %zu contacts and lists, %zu attributes, %llu picture bytes; CPU %.3f s: %.3f s "
        "reading the records, %.3f s looking for pictures, the rest the walk\n",
        handler.contacts, handler.attributeCount, static_cast<unsigned long long>(handler.pictureBytes), run.cpu,
        handler.conversionCpu, handler.pictureCpu);
    return run;
}

Run ImportIntoSimulator(ImportParams& p, Sim::SimServer& sim) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    {
        MAPI::Session session;
        session.Logon(p.profileName);
        MAPI::Store store;
        session.OpenDefaultStore(store);
        const ImportServer server = ChooseImportServer(p);
        MapiMessageImporter(store, p, session, p.targetAccount, server.host, server.port).Import();
    }
    run.wall = Since(start);
    run.cpu = ThreadCpuSeconds() - cpu;
    // The result is what the simulator stored for the account, not what was sent.
    run.contacts = sim.State()["accounts"]["user@example.com"]["contacts"].size();
    return run;
}

// readpst writing the vCards of the same file, one process.
Run Readpst(const std::string& pst, const std::string& out) {
    Run run;
    std::filesystem::create_directories(out);
    const double childCpu = ChildrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // "-j 0" runs a single process, matching the conversion's single thread.
    const std::string command = "readpst -cv -j 0 -q -o '" + out + "' '" + pst + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    run.wall = Since(start);
    run.cpu = ChildrenCpuSeconds() - childCpu;
    // A nonzero status is reported, and the run still counts whatever vCards were written.
    if (status != 0) std::printf("readpst ended with status %d\n", status);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (entry.path().extension() != ".contacts") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line == "BEGIN:VCARD") ++run.contacts;
    }
    return run;
}

void Print(const char* what, const Run& run) {
    std::printf("%-34s %6zu items  %8.3f s  %9.0f items/s  %7.3f ms CPU/item\n", what, run.contacts, run.wall,
                run.PerSecond(), run.CpuMsPerContact());
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 items.
    const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 5000;
    char dirTemplate[] = "/tmp/bench-contacts-XXXXXX";
    // mkdtemp replaces the X characters in place with a new directory's name.
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string pst = dir + "/contacts.pst";
    // Config and registry files point into the temporary directory, which is removed at the end.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("TALVEX_REGISTRY", (dir + "/registry.reg").c_str(), 1);

    PstGen::GenerateOptions options;
    options.messages = count;
    // A fixed seed makes the generated file the same on every run.
    options.seed = 19;
    options.profile = PstGen::SizeProfile::Contacts;
    std::string error;
    if (!PstGen::WritePst(PstGen::Generate(options), pst, PstGen::WriteOptions{}, error)) {
        std::fprintf(stderr, "cannot write the PST: %s\n", error.c_str());
        return 1;
    }
    std::printf("file: %u generated items, %.1f MB\n", count,
                static_cast<double>(std::filesystem::file_size(pst)) / 1048576.0);

    // The simulator's single account matches the credentials set below.
    Sim::SimServer sim(Sim::ParseConfigText(R"({"accounts": [{"name": "user@example.com", "password": "secret"}]})"));
    sim.Start();
    ImportParams& p = GetImportParams();
    p.logDirectory = dir;
    p.serverHost = "127.0.0.1";
    p.serverPort = sim.Port();
    p.authAccount = p.targetAccount = "user@example.com";
    p.password = "secret";
    p.pstPath = pst;
    p.pstBaseName = "contacts";
    p.errorThreshold = 0;
    p.adLookupOff = true;
    OpenLogFile(dir + "/import.log");
    if (!MAPI::CreatePstProfile(pst, true, p.outlookVersion, p.tempProfileName)) return 1;
    p.profileName = p.tempProfileName;

    // readpst runs first, then the conversion, then the import; the simulator is stopped only
    // after the import.
    const Run readpst = Readpst(pst, dir + "/readpst");
    const Run convert = ConvertOnly(p);
    const Run import = ImportIntoSimulator(p, sim);
    sim.Stop();

    Print("readpst -cv (vCards written)", readpst);
    Print("contact conversion (nothing sent)", convert);
    Print("import into talvex-sim (in-process)", import);
    // The ratios are printed only when readpst has a nonzero rate; the CPU ratio shows 0 if
    // readpst's CPU per contact is 0.
    if (readpst.PerSecond() > 0) {
        std::printf("ratio, conversion / readpst: %.2fx the contacts per second, %.2fx the CPU per contact\n",
                    convert.PerSecond() / readpst.PerSecond(),
                    readpst.CpuMsPerContact() > 0 ? convert.CpuMsPerContact() / readpst.CpuMsPerContact() : 0);
        std::printf("ratio, import / readpst:     %.2fx the contacts per second\n",
                    import.PerSecond() / readpst.PerSecond());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
