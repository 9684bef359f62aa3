/*
 * Turns a SampleMessage description into the in-memory store's MessageData and files it in a store
 * so tests can open it as a real message. Build sets the sender both as sender and as
 * sent-representing, and gives every recipient and every file attachment SMTP or by-value
 * properties. Generated or failing attachment data is left deferred, so its bytes, or an error,
 * come only when a reader asks for them. Open adds the built data to an Inbox and reopens it by
 * entry id through the store interface.
 */
#include "tests/msg/sample_messages.h"

#include <random>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/store_objects.h"

namespace Talvex::Platform::Msg::Samples {

namespace M = Talvex::Platform::Mapi;

// Seeding with the size makes equal sizes give equal bytes, so a test can regenerate the expected
// data instead of keeping it. Only whole 8-byte words are filled: for size 10 the loop runs once,
// at i = 0, and bytes 8 and 9 stay zero.
std::string GeneratedBytes(uint64_t size) {
    std::string out(size, '\0');
    std::mt19937_64 gen(size);
    for (size_t i = 0; i + 8 <= out.size(); i += 8) {
        uint64_t v = gen();
        for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

M::MessageData Build(const SampleMessage& sample) {
    M::MessageData m;
    // These properties are the same for every sample, so only the subject, sender, body forms,
    // recipients and attachments vary between messages.
    M::SetProp(m.props, M::Text(M::PR_MESSAGE_CLASS_W, "IPM.Note"));
    M::SetProp(m.props, M::Text(M::PR_SUBJECT_W, sample.subject));
    M::SetProp(m.props, M::Text(M::PR_SENDER_NAME_W, sample.senderName));
    M::SetProp(m.props, M::Text(M::PR_SENDER_EMAIL_ADDRESS_W, sample.senderAddress));
    M::SetProp(m.props, M::Text(M::PR_SENDER_ADDRTYPE_W, "SMTP"));
    M::SetProp(m.props, M::Text(M::PR_SENT_REPRESENTING_NAME_W, sample.senderName));
    M::SetProp(m.props, M::Text(M::PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, sample.senderAddress));
    M::SetProp(m.props, M::Text(M::PR_SENT_REPRESENTING_ADDRTYPE_W, "SMTP"));
    M::SetProp(m.props, M::Int(M::PR_CLIENT_SUBMIT_TIME, 129527136000000000));
    M::SetProp(m.props, M::Int(M::PR_MESSAGE_DELIVERY_TIME, 129527136600000000));
    M::SetProp(m.props, M::Int(M::PR_MESSAGE_FLAGS, 1));
    // An empty body, HTML or RTF string leaves that property unset rather than set to an empty
    // value.
    if (!sample.body.empty()) M::SetProp(m.props, M::Text(M::PR_BODY_W, sample.body));
    if (!sample.html.empty()) M::SetProp(m.props, M::Binary(M::PR_HTML, sample.html));
    if (!sample.rtf.empty()) M::SetProp(m.props, M::Binary(M::PR_RTF_COMPRESSED, sample.rtf));
    for (const SampleRecipient& r : sample.recipients) {
        M::PropMap p;
        M::SetProp(p, M::Text(M::PR_DISPLAY_NAME_W, r.name));
        M::SetProp(p, M::Text(M::PR_EMAIL_ADDRESS_W, r.address));
        M::SetProp(p, M::Text(M::PR_ADDRTYPE_W, "SMTP"));
        M::SetProp(p, M::Int(M::PR_RECIPIENT_TYPE, r.type));
        m.recipients.push_back(std::move(p));
    }
    for (const SampleAttachment& a : sample.attachments) {
        M::AttachmentData d;
        M::SetProp(d.props, M::Text(M::PR_DISPLAY_NAME_W, a.fileName));
        // An embedded attachment shares the sample's MessageData pointer and gets no filename,
        // MIME tag or data properties.
        if (a.embedded) {
            M::SetProp(d.props, M::Int(M::PR_ATTACH_METHOD, M::ATTACH_EMBEDDED_MSG));
            d.embedded = a.embedded;
        } else {
            M::SetProp(d.props, M::Int(M::PR_ATTACH_METHOD, M::ATTACH_BY_VALUE));
            M::SetProp(d.props, M::Text(M::PR_ATTACH_LONG_FILENAME_W, a.fileName));
            M::SetProp(d.props, M::Text(M::PR_ATTACH_FILENAME_W, a.fileName));
            M::SetProp(d.props, M::Text(M::PR_ATTACH_MIME_TAG_W, a.mimeType));
            // failRead forces the deferred path even at size 0, so a failing attachment gets a
            // deferred PR_ATTACH_DATA_BIN of declared size 0 whose load returns
            // MAPI_E_CORRUPT_DATA. Otherwise the property carries only the declared size. The
            // loader captures size and flag by value, so it does not depend on the sample after
            // Build returns, makes the bytes when read, and ignores its tag argument.
            if (a.generatedSize > 0 || a.failRead) {
                M::PropValue data = M::Binary(M::PR_ATTACH_DATA_BIN, "");
                data.deferred = true;
                data.size = a.generatedSize;
                M::SetProp(d.props, data);
                uint64_t size = a.generatedSize;
                bool fail = a.failRead;
                d.loadDeferred = [size, fail](uint32_t, std::string& bytes) {
                    if (fail) return M::MAPI_E_CORRUPT_DATA;
                    bytes = GeneratedBytes(size);
                    return M::S_OK;
                };
            } else {
                M::SetProp(d.props, M::Binary(M::PR_ATTACH_DATA_BIN, a.bytes));
            }
        }
        m.attachments.push_back(std::move(d));
    }
    return m;
}

// A given backend is reused, so several messages can share one store; without one a new
// MemoryStore is made. Standard folders are added only when no Inbox exists yet. message stays
// null if the entry id does not open or does not yield a Message.
OpenedMessage Open(M::MessageData data, const std::shared_ptr<M::MemoryStore>& backend) {
    OpenedMessage o;
    o.backend = backend ? backend : std::make_shared<M::MemoryStore>();
    M::Nid inbox = o.backend->FolderNamed("Inbox");
    if (!inbox) inbox = o.backend->AddStandardFolders();
    M::Nid nid = o.backend->AddMessage(inbox, std::move(data));
    o.store = M::OpenStoreOver(o.backend, "memory-store");
    uint32_t type = 0;
    std::shared_ptr<M::Unknown> object;
    if (M::Succeeded(o.store->OpenEntry(M::MakePstEntryId(o.backend->RecordKey(), nid), 0, type, object)))
        o.message = std::dynamic_pointer_cast<M::Message>(object);
    return o;
}

}  // namespace Talvex::Platform::Msg::Samples
