/*
 * Sets up and inspects store tests. TempConfig points the config home, registry file and log
 * directory into a fresh temporary directory and loads the message catalog. OpenThroughProfile
 * creates a PST profile, logs on and opens the default store, either for a file path or for an
 * in-memory store registered under a generated path. OpenItem reopens one backend message by entry
 * ID through that session. RecordingHandler turns folder and item callbacks into text lines, and
 * MakeItem and WriteFile build test inputs.
 */
#include "tests/store/store_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/catalog.h"
#include "core/import_params.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/profiles.h"

namespace Talvex::MAPI::Testing {

using namespace Platform::Mapi;

TempConfig::TempConfig() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer,
    // which tmpl.data() provides.
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/talvex-store-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    // The overwrite flag 1 replaces any value inherited from the environment that runs the tests.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    setenv("TALVEX_REGISTRY", (dir_ + "/registry.reg").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/log");
    GetImportParams().logDirectory = dir_ + "/log";
    MessageCatalog::Load();
}

TempConfig::~TempConfig() {
    if (std::getenv("TALVEX_STORE_KEEP")) return;  // for looking at the documents of a failed run
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::unique_ptr<OpenedStore> OpenThroughProfile(const std::string& pstPath) {
    auto opened = std::make_unique<OpenedStore>();
    // EXPECT rather than ASSERT records a failed profile creation but still attempts the logon and
    // store open.
    EXPECT_TRUE(CreatePstProfile(pstPath, true, 0, GetImportParams().tempProfileName));
    opened->session.Logon(GetImportParams().tempProfileName);
    opened->session.OpenDefaultStore(opened->store);
    return opened;
}

std::unique_ptr<OpenedStore> OpenThroughProfile(std::shared_ptr<MemoryStore> backend) {
    // The static counter gives each in-memory store its own path within the test process: the
    // first call registers "/memory/store-1.pst" and the second "/memory/store-2.pst".
    static int counter = 0;
    std::string path = "/memory/store-" + std::to_string(++counter) + ".pst";
    RegisterStoreForPath(path, backend);
    return OpenThroughProfile(path);
}

std::shared_ptr<Message> OpenItem(OpenedStore& opened, const MemoryStore& backend, Nid nid) {
    uint32_t type = 0;
    std::shared_ptr<Unknown> obj;
    EXPECT_EQ(opened.session.Object().OpenEntry(MakePstEntryId(backend.RecordKey(), nid), MAPI_BEST_ACCESS, type, obj),
              S_OK);
    // Yields null both when the open left obj empty and when the opened object is not a Message.
    return std::dynamic_pointer_cast<Message>(obj);
}

bool RecordingHandler::BeginFolder(const MapiFolder& folder, const MapiFolder*) {
    // The folder is recorded even when it is the one to skip, so tests see that it was reached.
    calls.push_back("Begin " + folder.Path());
    folders.push_back(folder);
    return folder.Path() != skipFolder;
}

void RecordingHandler::Item(const char* op, MapiMessage& m) {
    // A message without a subject gives the op name followed by a single space, e.g. "Mail ".
    std::string line = std::string(op) + " " + m.Subject().value_or("");
    calls.push_back(line);
    items.push_back(line);
}

MessageData MakeItem(const std::string& cls, const std::string& subject, int64_t submit, int64_t delivery) {
    MessageData m;
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, cls));
    SetProp(m.props, Text(PR_SUBJECT_W, subject));
    // A zero time means the property is left out, so a time of exactly 0 cannot be stored through
    // this helper.
    if (submit) SetProp(m.props, Int(PR_CLIENT_SUBMIT_TIME, submit));
    if (delivery) SetProp(m.props, Int(PR_MESSAGE_DELIVERY_TIME, delivery));
    return m;
}

std::string WriteFile(const std::string& path, const std::string& text) {
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

}  // namespace Talvex::MAPI::Testing
