/*
 * Builds the in-memory sample store the session and interface tests run against. Mail produces one
 * message with class, subject, times, body, search key and one SMTP To recipient.
 * BuildSampleMemoryStore adds standard folders, then fills the Inbox, Contacts and Calendar with
 * items chosen for the restriction, distribution-list, embedded-message and named-property tests.
 * Named properties must be registered with AddNamedProperty before their tag is built with
 * PROP_TAG.
 */
#include "store_fixture.h"

#include "platform/mapi/entry_ids.h"

namespace Talvex::Platform::Mapi::Testing {

namespace {

// Creation time equals delivery time, and the body is the subject followed by " body".
MessageData Mail(const std::string& cls, const std::string& subject, int64_t submit, int64_t delivery) {
    MessageData m;
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, cls));
    SetProp(m.props, Text(PR_SUBJECT_W, subject));
    // A zero submit time leaves PR_CLIENT_SUBMIT_TIME out, so such an item is dated by its
    // creation time alone.
    if (submit) SetProp(m.props, Int(PR_CLIENT_SUBMIT_TIME, submit));
    SetProp(m.props, Int(PR_MESSAGE_DELIVERY_TIME, delivery));
    SetProp(m.props, Int(PR_CREATION_TIME, delivery));
    SetProp(m.props, Text(PR_BODY_W, subject + " body"));
    SetProp(m.props, Binary(PR_SEARCH_KEY, "key-" + subject));
    PropMap r;
    SetProp(r, Text(PR_DISPLAY_NAME_W, "Saqib Razzaq"));
    SetProp(r, Text(PR_EMAIL_ADDRESS_W, "saqib.razzaq@xp.local"));
    SetProp(r, Text(PR_ADDRTYPE_W, "SMTP"));
    SetProp(r, Int(PR_RECIPIENT_TYPE, MAPI_TO));
    m.recipients.push_back(r);
    return m;
}

}  // namespace

std::shared_ptr<MemoryStore> BuildSampleMemoryStore() {
    auto store = std::make_shared<MemoryStore>("Outlook");
    Nid inbox = store->AddStandardFolders();
    store->AddFolder(inbox, "SubInbox");
    store->AddMessage(inbox, Mail("IPM.Note", "message 1", 129531735990000000, 129531735990000000));
    store->AddMessage(inbox, Mail("IPM.Note", "message 2", 129531736210000000, 129531736210000000));
    // This is the only mail dated before kMidTime, so the date clause of the restriction test
    // excludes it.
    store->AddMessage(inbox, Mail("IPM.Note.SMIME", "signed", 129400000000000000, 129400000000000000));
    // It has no submit time, but its creation time is after kMidTime, so it passes the date clause
    // through the branch for a missing PR_CLIENT_SUBMIT_TIME.
    store->AddMessage(inbox, Mail("IPM.Post", "draft without submit time", 0, 129531735000000000));
    store->AddMessage(inbox, Mail("REPORT.IPM.Note.NDR", "report", 129531737000000000, 129531737000000000));

    MessageData outer = Mail("IPM.Note", "this message contains embedded MSG", 129531736900000000, 129531736900000000);
    // The embedded messages reuse the subjects of the first two Inbox mails, and the
    // embedded-message test expects exactly these subjects, in this order.
    for (const char* subject : {"message 1", "message 2"}) {
        AttachmentData a;
        SetProp(a.props, Int(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
        SetProp(a.props, Text(PR_DISPLAY_NAME_W, subject));
        a.embedded = std::make_shared<MessageData>(Mail("IPM.Note", subject, 129531735990000000, 129531735990000000));
        outer.attachments.push_back(a);
    }
    AttachmentData file;
    SetProp(file.props, Int(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
    SetProp(file.props, Text(PR_ATTACH_LONG_FILENAME_W, "text file.txt"));
    // This by-value attachment has no embedded message, so opening PR_ATTACH_DATA_OBJ on it must
    // fail.
    SetProp(file.props, Binary(PR_ATTACH_DATA_BIN, "hello"));
    outer.attachments.push_back(file);
    store->AddMessage(inbox, outer);

    Nid contacts = store->FolderNamed("Contacts");
    store->AddMessage(contacts, Mail("IPM.Contact", "contact name 1", 130454999084160000, 130454999083800000));
    MessageData dl = Mail("IPM.DistList", "test dist list", 130454999391820000, 130454999391810000);
    // The id returned by AddNamedProperty is combined with PT_MV_BINARY to form the member list
    // tag; readers find it again by name through GetIDsFromNames.
    uint32_t members = store->AddNamedProperty({PSETID_Address, MNID_ID, 0x8054, {}});
    OneOffAddress a{"dist 1", "SMTP", "dist1@rjohnson.id.au", true, 0};
    // The second member is not SMTP, so tests that check addresses must skip it.
    OneOffAddress b{"Unknown", "UNKNOWN", "Unknown", false, 0};
    SetProp(dl.props,
            PropValue::MultiString(PROP_TAG(PT_MV_BINARY, members), {MakeOneOffEntryId(a), MakeOneOffEntryId(b)}));
    store->AddMessage(contacts, dl);

    Nid calendar = store->FolderNamed("Calendar");
    MessageData appt = Mail("IPM.Appointment", "Weekly meeting", 129531740832810000, 129531740832810000);
    // The busy-status value 2 is what the named-property test reads back as PT_LONG.
    uint32_t busy = store->AddNamedProperty({PSETID_Appointment, MNID_ID, 0x8205, {}});
    SetProp(appt.props, Int(PROP_TAG(PT_LONG, busy), 2));
    uint32_t keywords = store->AddNamedProperty({PS_PUBLIC_STRINGS, MNID_STRING, 0, "Keywords"});
    SetProp(appt.props, PropValue::MultiString(PROP_TAG(PT_MV_UNICODE, keywords), {"Business", "Red"}));
    store->AddMessage(calendar, appt);
    return store;
}

}  // namespace Talvex::Platform::Mapi::Testing
