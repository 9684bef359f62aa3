// Every message of the shared test PSTs, read through the PST-backed store,
// written as .msg and read back by olefile and msgconvert.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/mapi/pst_store.h"
#include "platform/msg/message_file.h"
#include "platform/msg/utf16.h"
#include "tests/msg/readers.h"

namespace Talvex::Platform::Msg {
namespace {

namespace M = Talvex::Platform::Mapi;
using Readers::Crc32;
using Readers::TempDir;

struct Attachment {
    std::string name;
    std::string bytes;
    bool embedded = false;
};

// What the store says of one message.
struct SourceMessage {
    std::string folder;
    std::shared_ptr<M::Message> message;
    std::string subject;
    std::string body;
    std::vector<std::string> recipientNames;
    std::vector<Attachment> attachments;
    // Some attachment data (here or in an embedded message) cannot be read
    // through the store.
    bool unreadable = false;
};

// True when every attachment's data of `message` and of its embedded
// messages can be read through the store.
bool AttachmentsReadable(M::Message& message, int depth = 0) {
    std::shared_ptr<M::Table> table;
    M::RowSet rows;
    const std::vector<uint32_t> columns = {M::PR_ATTACH_NUM};
    if (depth > 8 || M::Failed(message.GetAttachmentTable(0, table)) ||
        M::Failed(M::QueryAllRows(*table, &columns, nullptr, nullptr, rows)))
        return false;
    for (const auto& row : rows) {
        std::shared_ptr<M::Attach> attach;
        if (M::Failed(message.OpenAttach(static_cast<uint32_t>(row[0].i), 0, attach))) return false;
        M::PropValue method;
        if (M::Succeeded(M::GetOneProp(*attach, M::PR_ATTACH_METHOD, method)) && method.i == M::ATTACH_EMBEDDED_MSG) {
            std::shared_ptr<M::Unknown> object;
            if (M::Failed(attach->OpenProperty(M::PR_ATTACH_DATA_OBJ, M::IID_IMessage, 0, object))) return false;
            auto embedded = std::dynamic_pointer_cast<M::Message>(object);
            if (!embedded || !AttachmentsReadable(*embedded, depth + 1)) return false;
            continue;
        }
        std::vector<uint32_t> tags;
        attach->GetPropList(0, tags);
        for (uint32_t tag : tags) {
            if (tag != M::PR_ATTACH_DATA_BIN) continue;
            std::shared_ptr<M::Stream> stream;
            std::string bytes;
            if (M::Failed(M::OpenPropertyStream(*attach, tag, stream)) || M::Failed(M::ReadAll(*stream, bytes)))
                return false;
        }
    }
    return true;
}

std::string TextProp(M::MapiProp& obj, uint32_t tag) {
    M::PropValue v;
    if (M::Succeeded(M::GetOneProp(obj, tag, v)) && !v.IsError()) return v.s;
    std::shared_ptr<M::Stream> stream;
    std::string text;
    if (M::Succeeded(M::OpenPropertyStream(obj, tag, stream))) M::ReadAll(*stream, text);
    return text;
}

SourceMessage Describe(std::shared_ptr<M::Message> message, const std::string& folder) {
    SourceMessage s;
    s.folder = folder;
    s.message = message;
    s.subject = TextProp(*message, M::PR_SUBJECT_W);
    s.body = TextProp(*message, M::PR_BODY_W);
    s.unreadable = !AttachmentsReadable(*message);
    std::shared_ptr<M::Table> table;
    M::RowSet rows;
    const std::vector<uint32_t> recipientColumns = {M::PR_DISPLAY_NAME_W};
    if (M::Succeeded(message->GetRecipientTable(M::MAPI_UNICODE, table)) &&
        M::Succeeded(M::QueryAllRows(*table, &recipientColumns, nullptr, nullptr, rows)))
        for (const auto& row : rows)
            if (!row[0].IsError()) s.recipientNames.push_back(row[0].s);
    const std::vector<uint32_t> attachColumns = {M::PR_ATTACH_NUM};
    if (M::Succeeded(message->GetAttachmentTable(M::MAPI_UNICODE, table)) &&
        M::Succeeded(M::QueryAllRows(*table, &attachColumns, nullptr, nullptr, rows))) {
        for (const auto& row : rows) {
            std::shared_ptr<M::Attach> attach;
            if (M::Failed(message->OpenAttach(static_cast<uint32_t>(row[0].i), 0, attach))) continue;
            Attachment a;
            M::PropValue method;
            a.embedded = M::Succeeded(M::GetOneProp(*attach, M::PR_ATTACH_METHOD, method)) &&
                         method.i == M::ATTACH_EMBEDDED_MSG;
            a.name = TextProp(*attach, M::PR_ATTACH_LONG_FILENAME_W);
            if (a.name.empty()) a.name = TextProp(*attach, M::PR_ATTACH_FILENAME_W);
            if (!a.embedded) a.bytes = TextProp(*attach, M::PR_ATTACH_DATA_BIN);
            s.attachments.push_back(a);
        }
    }
    return s;
}

// The objects of a table's rows, with their display names.
template <class Object>
std::vector<std::pair<std::shared_ptr<Object>, std::string>> Open(M::MsgStore& store, M::Table& table) {
    std::vector<std::pair<std::shared_ptr<Object>, std::string>> out;
    M::RowSet rows;
    const std::vector<uint32_t> columns = {M::PR_ENTRYID, M::PR_DISPLAY_NAME_W};
    EXPECT_EQ(M::QueryAllRows(table, &columns, nullptr, nullptr, rows), M::S_OK);
    for (const auto& row : rows) {
        uint32_t type = 0;
        std::shared_ptr<M::Unknown> object;
        EXPECT_EQ(store.OpenEntry(row[0].s, 0, type, object), M::S_OK);
        auto typed = std::dynamic_pointer_cast<Object>(object);
        EXPECT_TRUE(typed);
        if (typed) out.emplace_back(typed, row[1].IsError() ? "?" : row[1].s);
    }
    return out;
}

void Walk(M::MsgStore& store, M::Folder& folder, const std::string& path, std::vector<SourceMessage>& out) {
    std::shared_ptr<M::Table> table;
    ASSERT_EQ(folder.GetContentsTable(M::MAPI_UNICODE, table), M::S_OK);
    for (const auto& [message, name] : Open<M::Message>(store, *table)) out.push_back(Describe(message, path));
    ASSERT_EQ(folder.GetHierarchyTable(M::MAPI_UNICODE, table), M::S_OK);
    for (const auto& [sub, name] : Open<M::Folder>(store, *table)) Walk(store, *sub, path + "/" + name, out);
}

std::vector<SourceMessage> AllMessages(const std::string& pst, std::shared_ptr<M::MsgStore>& store) {
    std::vector<SourceMessage> out;
    EXPECT_EQ(M::OpenPstStore(pst, store), M::S_OK) << pst;
    if (!store) return out;
    uint32_t type = 0;
    std::shared_ptr<M::Unknown> object;
    EXPECT_EQ(store->OpenEntry("", 0, type, object), M::S_OK);
    auto root = std::dynamic_pointer_cast<M::Folder>(object);
    if (root) Walk(*store, *root, "", out);
    return out;
}

std::string Collapse(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') continue;
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class PstMessages : public ::testing::TestWithParam<std::string> {};

TEST_P(PstMessages, EveryMessageReadsBack) {
    std::shared_ptr<M::MsgStore> store;
    std::vector<SourceMessage> messages = AllMessages(std::string(TALVEX_TESTDATA_DIR "/pst/") + GetParam(), store);
    TempDir dir;
    std::vector<const SourceMessage*> written;
    std::vector<std::string> paths;
    size_t refused = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        const SourceMessage& s = messages[i];
        const std::string path = dir.File(std::to_string(i) + ".msg");
        std::string error;
        M::HRESULT hr = SaveMessageFile(*s.message, path, &error);
        if (s.unreadable) {
            // A dump the store cannot give completely is refused, not written
            // with holes.
            EXPECT_TRUE(M::Failed(hr)) << s.subject;
            EXPECT_NE(error.find("cannot"), std::string::npos) << error;
            EXPECT_EQ(dir.Listing().find(std::to_string(i) + ".msg"), std::string::npos);
            ++refused;
            continue;
        }
        ASSERT_EQ(hr, M::S_OK) << s.subject << ": " << error;
        written.push_back(&s);
        paths.push_back(path);
    }
    ASSERT_FALSE(written.empty());

    std::vector<Readers::OleListing> listings = Readers::ListWithOlefile(paths);
    std::string error;
    std::vector<nlohmann::json> mimes = Readers::ConvertWithMsgconvert(paths, error);
    ASSERT_TRUE(error.empty()) << error;
    size_t attachments = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const SourceMessage& s = *written[i];
        SCOPED_TRACE(s.folder + ": " + s.subject);
        Readers::OleListing& listing = listings[i];
        ASSERT_TRUE(listing.ok) << listing.error;
        EXPECT_EQ(listing.problems, "");
        if (!s.subject.empty()) {
            EXPECT_EQ(listing.entries["__substg1.0_0037001F"].crc, Crc32(Utf8ToUtf16Le(s.subject)));
        }
        for (size_t a = 0; a < s.attachments.size(); ++a) {
            char name[128];
            std::snprintf(name, sizeof name, "__attach_version1.0_#%08zX/%s", a,
                          s.attachments[a].embedded ? "__substg1.0_3701000D/__properties_version1.0" : "__substg1.0_37010102");
            ASSERT_TRUE(listing.entries.count(name)) << name;
            if (!s.attachments[a].embedded) {
                EXPECT_EQ(listing.entries[name].size, s.attachments[a].bytes.size()) << name;
                EXPECT_EQ(listing.entries[name].crc, Crc32(s.attachments[a].bytes)) << name;
            }
        }

        const nlohmann::json& mime = mimes[i];
        EXPECT_EQ(mime["subject"], Collapse(s.subject));
        const std::string to = mime["to"].get<std::string>() + " " + mime["cc"].get<std::string>();
        for (const std::string& name : s.recipientNames) EXPECT_NE(to.find(name), std::string::npos) << name << " in " << to;
        if (!s.body.empty() && mime["text"].is_string()) {
            EXPECT_EQ(Collapse(mime["text"].get<std::string>()), Collapse(s.body));
        }
        size_t file = 0;
        for (const Attachment& a : s.attachments) {
            if (a.embedded) continue;
            ++attachments;
            ASSERT_LT(file, mime["attachments"].size());
            const auto& got = mime["attachments"][file++];
            EXPECT_EQ(got["size"], a.bytes.size()) << a.name;
            EXPECT_EQ(got["crc"], Crc32(a.bytes)) << a.name;
        }
    }
    std::printf("%s: %zu messages written and read back (%zu attachments compared), %zu refused: the store "
                "cannot read their attachment data\n",
                GetParam().c_str(), written.size(), attachments, refused);
}

INSTANTIATE_TEST_SUITE_P(SharedPsts, PstMessages,
                         ::testing::Values("outlook-sample.pst", "contacts-calendar.pst", "dist-list.pst",
                                           "sample-contacts.pst"),
                         [](const auto& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace Talvex::Platform::Msg
