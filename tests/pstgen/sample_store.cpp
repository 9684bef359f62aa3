/*
 * Builds the in-memory store the writer tests write out and read back. It also produces the
 * repeatable byte pattern that serves as attachment content, so a test can rebuild the expected
 * bytes from just a size and a seed. File-local helpers assemble recipient rows, file attachments
 * and plain notes as property maps. SampleStore combines them into the Inbox and a bulk folder.
 */
#include "tests/pstgen/sample_store.h"

namespace Talvex::PstGen::Testing {

using namespace Talvex::Platform::Mapi;

// Each byte is bits 16 to 23 of a linear congruential step on a state scrambled from seed. The
// same size and seed always give the same bytes, and a shorter call returns a prefix of a longer
// one with the same seed. Size 0 gives an empty string.
std::string PatternBytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

namespace {

PropMap Recipient(const std::string& name, const std::string& address, int type) {
    PropMap r;
    SetProp(r, Text(PR_DISPLAY_NAME_W, name));
    SetProp(r, Text(PR_EMAIL_ADDRESS_W, address));
    SetProp(r, Text(PR_ADDRTYPE_W, "SMTP"));
    SetProp(r, Int(PR_RECIPIENT_TYPE, type));
    return r;
}

// The long and short filename both get name, and bytes is moved into the data property.
AttachmentData FileAttachment(const std::string& name, std::string bytes) {
    AttachmentData a;
    SetProp(a.props, Int(PR_ATTACH_METHOD, 1));
    SetProp(a.props, Text(PR_ATTACH_LONG_FILENAME_W, name));
    SetProp(a.props, Text(PR_ATTACH_FILENAME_W, name));
    SetProp(a.props, Binary(PR_ATTACH_DATA_BIN, std::move(bytes)));
    return a;
}

MessageData Mail(const std::string& subject, const std::string& body) {
    MessageData m;
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Note"));
    SetProp(m.props, Text(PR_SUBJECT_W, subject));
    SetProp(m.props, Text(PR_BODY_W, body));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, 1));
    return m;
}

}  // namespace

// Message order in a folder follows the AddMessage calls. The writer tests rely on the Inbox
// holding the attachment mail first and the long-body mail second.
MemoryStore SampleStore(int bulkMessages) {
    MemoryStore store("Fixture Store");
    Nid inbox = store.AddStandardFolders();
    Nid projects = store.AddFolder(store.IpmSubtree(), "Projekte Ä", "IPF.Note");

    MessageData inner = Mail("Inner message", "inner body");
    inner.attachments.push_back(FileAttachment("inner.bin", PatternBytes(3000, 7)));

    MessageData outer = Mail("Grüße with attachments", "Hello world, ünïcödé body");
    outer.recipients.push_back(Recipient("Anna Ärger", "anna@example.org", 1));
    outer.recipients.push_back(Recipient("Bob", "bob@example.org", 2));
    outer.attachments.push_back(FileAttachment("data.bin", PatternBytes(20000, 1)));
    AttachmentData embedded;
    SetProp(embedded.props, Int(PR_ATTACH_METHOD, 5));
    SetProp(embedded.props, Text(PR_DISPLAY_NAME_W, "Inner message"));
    embedded.embedded = std::make_shared<MessageData>(inner);
    outer.attachments.push_back(embedded);
    uint32_t keywordsId = store.AddNamedProperty({PS_PUBLIC_STRINGS, MNID_STRING, 0, "Keywords"});
    SetProp(outer.props, PropValue::MultiString(PROP_TAG(PT_MV_UNICODE, keywordsId), {"Rot", "Grün"}));
    store.AddMessage(inbox, outer);

    std::string longBody;
    for (int i = 0; longBody.size() < 100000; ++i) longBody += "Line " + std::to_string(i) + " of a long body.\n";
    store.AddMessage(inbox, Mail("Long body", longBody));

    for (int i = 0; i < bulkMessages; ++i)
        store.AddMessage(projects, Mail("Bulk " + std::to_string(i), "Body of bulk message " + std::to_string(i)));
    return store;
}

}  // namespace Talvex::PstGen::Testing
