/*
 * Gathers what a store says each message holds and checks written .msg files against it.
 * AllMessages walks the folder tree from the root, and DescribeAt records subject, body, HTML,
 * sender, recipients and attachments. It recurses into embedded messages up to kMaxDepth and
 * measures file attachment data by size and CRC-32 rather than keeping it. Any attachment that
 * cannot be opened or read sets unreadable, which propagates up to the top message.
 * WriteAndReadBack saves each message, expects the unreadable ones to be refused, runs both
 * readers once over all written files and hands each file's listing and MIME summary to
 * ExpectReadBack.
 */
#include "tests/msg/source_messages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "platform/mapi/pst_store.h"
#include "platform/msg/message_file.h"
#include "platform/text/utf16.h"

namespace Talvex::Platform::Msg::Sources {

namespace M = Talvex::Platform::Mapi;
using Readers::Crc32;

namespace {

constexpr int kMaxDepth = 8;
// 1 MiB: the buffer Measure allocates once, and the most it asks the stream for per read.
constexpr uint32_t kChunk = 1 << 20;

// Size and CRC-32 of a property's bytes, read a chunk at a time.
bool Measure(M::MapiProp& obj, uint32_t tag, uint64_t& size, uint32_t& crc) {
    // A failed open returns false before size and crc are reset; a failed read returns false with
    // the partial counts. The loop ends at the first read that returns zero bytes.
    std::shared_ptr<M::Stream> stream;
    if (M::Failed(M::OpenPropertyStream(obj, tag, stream))) return false;
    std::string buffer(kChunk, '\0');
    size = 0;
    crc = 0;
    for (;;) {
        uint32_t n = 0;
        if (M::Failed(stream->Read(buffer.data(), kChunk, n))) return false;
        if (n == 0) return true;
        size += n;
        crc = Readers::Crc32Append(crc, buffer.data(), n);
    }
}

// Declared ahead because DescribeAttachment and DescribeAt call each other for embedded messages.
SourceMessage DescribeAt(std::shared_ptr<M::Message> message, const std::string& folder, int depth);

// unreadable belongs to the caller and is only ever set here, never cleared, so one bad attachment
// marks the whole message.
SourceAttachment DescribeAttachment(M::Attach& attach, const std::string& folder, int depth, bool& unreadable) {
    SourceAttachment a;
    // The long filename wins; the short one is used only when the long one is empty or cannot be
    // read.
    a.name = TextProp(attach, M::PR_ATTACH_LONG_FILENAME_W);
    if (a.name.empty()) a.name = TextProp(attach, M::PR_ATTACH_FILENAME_W);
    M::PropValue method;
    a.embedded = M::Succeeded(M::GetOneProp(attach, M::PR_ATTACH_METHOD, method)) && method.i == M::ATTACH_EMBEDDED_MSG;
    if (a.embedded) {
        std::shared_ptr<M::Unknown> object;
        // A failed open and an object that is not a Message both leave embedded null. Either one,
        // or reaching depth kMaxDepth, marks the attachment unreadable without describing it. The
        // top message is depth 0, so messages are described at most eight levels below it.
        auto embedded = M::Succeeded(attach.OpenProperty(M::PR_ATTACH_DATA_OBJ, M::IID_IMessage, 0, object))
                            ? std::dynamic_pointer_cast<M::Message>(object)
                            : nullptr;
        if (!embedded || depth >= kMaxDepth) {
            unreadable = true;
            return a;
        }
        a.message = std::make_shared<SourceMessage>(DescribeAt(embedded, folder, depth + 1));
        // The nested message's own unreadable flag is folded into the parent's.
        unreadable |= a.message->unreadable;
        return a;
    }
    // The writer keeps an OLE attachment's data as attachment bytes.
    std::vector<uint32_t> tags;
    attach.GetPropList(0, tags);
    uint32_t data = 0;
    // PR_ATTACH_DATA_BIN is taken wherever it appears, PR_ATTACH_DATA_OBJ only when nothing was
    // picked yet: with tags [OBJ, BIN] data ends as BIN, and with [BIN, OBJ] it stays BIN. With
    // neither tag, size and crc stay 0 and the attachment is not marked unreadable.
    for (uint32_t tag : tags) {
        if (tag == M::PR_ATTACH_DATA_BIN || (tag == M::PR_ATTACH_DATA_OBJ && data == 0)) data = tag;
    }
    if (data != 0 && !Measure(attach, data, a.size, a.crc)) unreadable = true;
    return a;
}

SourceMessage DescribeAt(std::shared_ptr<M::Message> message, const std::string& folder, int depth) {
    SourceMessage s;
    s.folder = folder;
    s.message = message;
    s.subject = TextProp(*message, M::PR_SUBJECT_W);
    s.body = TextProp(*message, M::PR_BODY_W);
    s.html = TextProp(*message, M::PR_HTML);
    s.senderName = TextProp(*message, M::PR_SENDER_NAME_W);
    // The sender address is kept only for SMTP senders, so an address of another type never
    // reaches the check against the MIME From line.
    if (TextProp(*message, M::PR_SENDER_ADDRTYPE_W) == "SMTP")
        s.senderAddress = TextProp(*message, M::PR_SENDER_EMAIL_ADDRESS_W);
    std::shared_ptr<M::Table> table;
    M::RowSet rows;
    // Rows come back in this column order, which the row[0] to row[3] indexes below rely on.
    const std::vector<uint32_t> recipientColumns = {M::PR_DISPLAY_NAME_W, M::PR_ADDRTYPE_W, M::PR_EMAIL_ADDRESS_W,
                                                    M::PR_RECIPIENT_TYPE};
    // A recipient table that cannot be read leaves recipients empty without marking the message
    // unreadable; only attachment problems do that.
    if (M::Succeeded(message->GetRecipientTable(M::MAPI_UNICODE, table)) &&
        M::Succeeded(M::QueryAllRows(*table, &recipientColumns, nullptr, nullptr, rows))) {
        for (const auto& row : rows) {
            SourceMessage::Recipient r;
            if (!row[0].IsError()) r.name = row[0].s;
            // An address is taken only when the address type column is present and equals SMTP,
            // the same rule as for the sender.
            if (!row[1].IsError() && row[1].s == "SMTP" && !row[2].IsError()) r.address = row[2].s;
            if (!row[3].IsError()) r.type = row[3].i;
            s.recipients.push_back(r);
        }
    }
    const std::vector<uint32_t> attachColumns = {M::PR_ATTACH_NUM};
    // Failing to list attachments makes the whole message unreadable, since its attachment data
    // cannot be accounted for.
    if (M::Failed(message->GetAttachmentTable(M::MAPI_UNICODE, table)) ||
        M::Failed(M::QueryAllRows(*table, &attachColumns, nullptr, nullptr, rows))) {
        s.unreadable = true;
        return s;
    }
    for (const auto& row : rows) {
        std::shared_ptr<M::Attach> attach;
        // An attachment that does not open is skipped but marks the message unreadable, so its
        // write is expected to be refused.
        if (M::Failed(message->OpenAttach(static_cast<uint32_t>(row[0].i), 0, attach))) {
            s.unreadable = true;
            continue;
        }
        s.attachments.push_back(DescribeAttachment(*attach, folder, depth, s.unreadable));
    }
    return s;
}

// The objects of a table's rows.
template <class Object>
std::vector<std::pair<std::shared_ptr<Object>, std::string>> Open(M::MsgStore& store, M::Table& table) {
    // Failures are recorded with EXPECT, which does not stop the test. Rows whose object is not of
    // type Object are left out, and a missing display name becomes "?".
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

// A folder's messages are described before its subfolders are walked, depth first. Each
// subfolder's path is the parent path, "/" and its name, so a folder under the root gets a path
// like "/Inbox". An ASSERT failure returns from the current level only.
void Walk(M::MsgStore& store, M::Folder& folder, const std::string& path, std::vector<SourceMessage>& out) {
    std::shared_ptr<M::Table> table;
    ASSERT_EQ(folder.GetContentsTable(M::MAPI_UNICODE, table), M::S_OK);
    for (const auto& [message, name] : Open<M::Message>(store, *table)) out.push_back(Describe(message, path));
    ASSERT_EQ(folder.GetHierarchyTable(M::MAPI_UNICODE, table), M::S_OK);
    for (const auto& [sub, name] : Open<M::Folder>(store, *table)) Walk(store, *sub, path + "/" + name, out);
}

std::string AttachmentStorage(const std::string& storage, size_t index) {
    char name[64];
    // The index is written as eight upper-case hex digits: index 10 appends
    // "__attach_version1.0_#0000000A/" to the storage prefix.
    std::snprintf(name, sizeof name, "__attach_version1.0_#%08zX/", index);
    return storage + name;
}

}  // namespace

std::string TextProp(M::MapiProp& obj, uint32_t tag) {
    M::PropValue v;
    // A value that cannot be fetched as a property, or comes back as an error value, is read
    // through a property stream instead; when both fail the result is empty.
    if (M::Succeeded(M::GetOneProp(obj, tag, v)) && !v.IsError()) return v.s;
    std::shared_ptr<M::Stream> stream;
    std::string text;
    if (M::Succeeded(M::OpenPropertyStream(obj, tag, stream))) M::ReadAll(*stream, text);
    return text;
}

SourceMessage Describe(std::shared_ptr<M::Message> message, const std::string& folder) {
    return DescribeAt(std::move(message), folder, 0);
}

std::vector<SourceMessage> AllMessages(const std::string& pst, std::shared_ptr<M::MsgStore>& store) {
    std::vector<SourceMessage> out;
    EXPECT_EQ(M::OpenPstStore(pst, store), M::S_OK) << pst;
    if (!store) return out;
    uint32_t type = 0;
    std::shared_ptr<M::Unknown> object;
    // An empty entry id is opened as the store's root folder; if that is not a Folder nothing is
    // walked and the list stays empty.
    EXPECT_EQ(store->OpenEntry("", 0, type, object), M::S_OK);
    auto root = std::dynamic_pointer_cast<M::Folder>(object);
    if (root) Walk(*store, *root, "", out);
    return out;
}

// Carriage returns are dropped before spacing is judged, and a whitespace run becomes a blank only
// after some text. Example: "\n a\r\n  b " gives "a b": the leading run is dropped because out is
// empty, the run between a and b becomes one blank, and the trailing blank is popped.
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

// listing is not const because operator[] on its maps inserts a default entry for a missing path,
// so an absent stream or property compares as 0.
size_t ExpectReadBack(const SourceMessage& s, Readers::OleListing& listing, const nlohmann::json& mime,
                      const std::string& storage) {
    SCOPED_TRACE(s.folder + ": " + s.subject + (storage.empty() ? "" : " in " + storage));
    if (!s.subject.empty()) {
        // The subject stream is compared as UTF-16LE, so the source's UTF-8 subject is converted
        // before its CRC is taken.
        EXPECT_EQ(listing.entries[storage + "__substg1.0_0037001F"].crc, Crc32(Utf8ToUtf16Le(s.subject)));
    }
    // The MIME subject is expected to equal the source subject with its whitespace collapsed.
    EXPECT_EQ(mime["subject"], Collapse(s.subject));
    const std::string from = mime["from"].get<std::string>();
    if (!s.senderName.empty()) {
        EXPECT_NE(from.find(s.senderName), std::string::npos) << s.senderName << " in " << from;
    }
    if (!s.senderAddress.empty()) {
        EXPECT_NE(from.find(s.senderAddress), std::string::npos) << s.senderAddress << " in " << from;
    }
    // Every recipient in its own storage, in order, with its name and type;
    // MIME headers have the To and Cc ones (msgconvert writes no Bcc).
    const std::string to = mime["to"].get<std::string>() + " " + mime["cc"].get<std::string>();
    for (size_t i = 0; i < s.recipients.size(); ++i) {
        const SourceMessage::Recipient& r = s.recipients[i];
        char at[64];
        std::snprintf(at, sizeof at, "__recip_version1.0_#%08zX/", i);
        EXPECT_EQ(listing.entries[storage + at + "__substg1.0_3001001F"].crc, Crc32(Utf8ToUtf16Le(r.name))) << r.name;
        EXPECT_EQ(listing.properties[storage + at + "__properties_version1.0"][M::PR_RECIPIENT_TYPE],
                  static_cast<uint64_t>(r.type))
            << r.name;
        // Only the low four bits of the type are compared with MAPI_BCC, so a Bcc recipient with
        // higher flag bits set is still left out of the header check.
        if ((r.type & 0xF) == M::MAPI_BCC) continue;
        EXPECT_NE(to.find(r.name), std::string::npos) << r.name << " in " << to;
        // A non-SMTP recipient has an empty address, and finding an empty string always succeeds,
        // so only its name is really checked.
        EXPECT_NE(to.find(r.address), std::string::npos) << r.address << " in " << to;
    }
    if (!s.body.empty()) {
        EXPECT_EQ(listing.entries[storage + "__substg1.0_1000001F"].crc, Crc32(Utf8ToUtf16Le(s.body)));
    }
    // The text part is compared only when msgconvert produced one, while HTML below must be
    // present whenever the source has it.
    if (!s.body.empty() && mime["text"].is_string()) {
        EXPECT_EQ(Collapse(mime["text"].get<std::string>()), Collapse(s.body));
    }
    if (!s.html.empty()) {
        EXPECT_EQ(listing.entries[storage + "__substg1.0_10130102"].crc, Crc32(s.html));
        EXPECT_TRUE(mime["html"].is_string());
        if (mime["html"].is_string()) {
            EXPECT_EQ(Collapse(mime["html"].get<std::string>()), Collapse(s.html));
        }
    }

    // compared counts file attachments here and in nested messages. file and embedded count the
    // two kinds separately, so the n-th file attachment pairs with the n-th MIME attachment and
    // the n-th embedded one with the n-th MIME message.
    size_t compared = 0, file = 0, embedded = 0;
    for (size_t i = 0; i < s.attachments.size(); ++i) {
        const SourceAttachment& a = s.attachments[i];
        const std::string at = AttachmentStorage(storage, i);
        if (a.embedded) {
            EXPECT_TRUE(listing.entries.count(at + "__substg1.0_3701000D/__properties_version1.0")) << at;
            // The embedded message's storage is expected to carry exactly this class id.
            EXPECT_EQ(listing.entries[at + "__substg1.0_3701000D"].clsid, "00020D0B-0000-0000-C000-000000000046");
            EXPECT_LT(embedded, mime["messages"].size()) << "embedded message " << embedded;
            if (a.message && embedded < mime["messages"].size()) {
                // A nested message is checked against the same listing, with its own storage path
                // as prefix, and its compared count is added.
                compared +=
                    ExpectReadBack(*a.message, listing, mime["messages"][embedded], at + "__substg1.0_3701000D/");
            }
            ++embedded;
            continue;
        }
        const std::string data = at + "__substg1.0_37010102";
        EXPECT_TRUE(listing.entries.count(data)) << data;
        EXPECT_EQ(listing.entries[data].size, a.size) << data;
        EXPECT_EQ(listing.entries[data].crc, a.crc) << data;
        ++compared;
        EXPECT_LT(file, mime["attachments"].size()) << a.name;
        // When the MIME summary has fewer attachments, the failure is already recorded and the
        // rest is skipped so the index never runs past its end.
        if (file >= mime["attachments"].size()) continue;
        const auto& got = mime["attachments"][file++];
        // A nameless attachment skips the name check.
        if (!a.name.empty()) {
            EXPECT_EQ(got["name"], a.name);
        }
        EXPECT_EQ(got["size"], a.size) << a.name;
        EXPECT_EQ(got["crc"], a.crc) << a.name;
    }
    return compared;
}

// r.dir owns the temporary directory; returning it inside ReadBack keeps the written files until
// the ReadBack is destroyed.
ReadBack WriteAndReadBack(const std::string& pst) {
    ReadBack r;
    r.messages = AllMessages(pst, r.store);
    r.dir = std::make_shared<Readers::TempDir>();
    size_t refused = 0;
    for (size_t i = 0; i < r.messages.size(); ++i) {
        const SourceMessage& s = r.messages[i];
        // Files are named by message index, "0.msg", "1.msg" and so on.
        const std::string path = r.dir->File(std::to_string(i) + ".msg");
        std::string error;
        M::HRESULT hr = SaveMessageFile(*s.message, path, &error);
        // For an unreadable message SaveMessageFile must fail, its error must contain "cannot",
        // and no file named for that index may be in the directory.
        if (s.unreadable) {
            // A dump the store cannot give completely is refused, not written
            // with holes.
            EXPECT_TRUE(M::Failed(hr)) << s.subject;
            EXPECT_NE(error.find("cannot"), std::string::npos) << error;
            EXPECT_EQ(r.dir->Listing().find(std::to_string(i) + ".msg"), std::string::npos);
            ++refused;
            continue;
        }
        EXPECT_EQ(hr, M::S_OK) << s.subject << ": " << error;
        if (M::Failed(hr)) continue;
        // written and paths stay parallel: paths[w] is the file of messages[written[w]].
        r.written.push_back(i);
        r.paths.push_back(path);
    }
    EXPECT_FALSE(r.written.empty());
    if (r.written.empty()) return r;

    // Each reader runs once over all the files, and its results are paired by position with paths.
    r.listings = Readers::ListWithOlefile(r.paths);
    std::string error;
    r.mimes = Readers::ConvertWithMsgconvert(r.paths, error);
    EXPECT_EQ(error, "");
    if (!error.empty()) return r;
    // One listing and one document per written file, or the pairing below is off.
    EXPECT_EQ(r.listings.size(), r.written.size());
    EXPECT_EQ(r.mimes.size(), r.written.size());
    if (r.listings.size() != r.written.size() || r.mimes.size() != r.written.size()) return r;
    size_t attachments = 0;
    for (size_t w = 0; w < r.written.size(); ++w) {
        Readers::OleListing& listing = r.listings[w];
        EXPECT_TRUE(listing.ok) << listing.error;
        if (!listing.ok) continue;
        EXPECT_EQ(listing.problems, "");
        attachments += ExpectReadBack(r.messages[r.written[w]], listing, r.mimes[w]);
    }
    // The PST's file name is taken after the last slash; with no slash rfind gives npos, npos + 1
    // wraps to 0, and the whole path is printed.
    std::printf(
        "%s: %zu messages written and read back (%zu attachments compared), %zu refused: the store "
        "cannot read their attachment data\n",
        pst.substr(pst.rfind('/') + 1).c_str(), r.written.size(), attachments, refused);
    return r;
}

}  // namespace Talvex::Platform::Msg::Sources
