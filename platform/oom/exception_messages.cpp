/*
 * Collects the embedded messages that hold a recurring appointment's changed occurrences and finds
 * the one for a given occurrence. OpenExceptionMessages reads number, method and flags from the
 * attachment table, opens each embedded-message attachment, reads it with ReadAppointment and
 * keeps those of the exception class that carry a replace time; failures become text in problems
 * instead of ending the scan. FindExceptionMessage then matches an occurrence's original start,
 * taken from the series' wall clock to UTC, against those replace times to the minute.
 * GetItemFromId opens a message of the store by entry id.
 */
#include "platform/oom/exception_messages.h"

#include <strings.h>
#include <cstdio>

#include "platform/time/ole_date.h"

namespace Talvex::Oom {

using namespace Platform::Mapi;

namespace {

constexpr uint32_t kAttachEmbeddedMessage = 5;
constexpr uint32_t PR_ATTACHMENT_FLAGS = 0x7FFD0003;
constexpr uint32_t kAttachFlagException = 0x2;

std::string Problem(uint32_t attachNum, const char* what, HRESULT hr) {
    // snprintf cuts a longer text at 159 characters instead of writing past the buffer.
    char text[160];
    std::snprintf(text, sizeof text, "exception attachment %u: %s (0x%08x)", attachNum, what,
                  static_cast<unsigned>(hr));
    return text;
}

}  // namespace

ExceptionMessages OpenExceptionMessages(Message& master) {
    ExceptionMessages out;
    std::shared_ptr<Table> table;
    HRESULT hr = master.GetAttachmentTable(0, table);
    if (Failed(hr)) {
        // Attachment number 0 here stands for the whole table, not one attachment.
        out.problems.push_back(Problem(0, "the attachment table cannot be read", hr));
        return out;
    }
    RowSet rows;
    const std::vector<uint32_t> columns = {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACHMENT_FLAGS};
    // The row values follow this column order: row[0] number, row[1] method, row[2] flags.
    hr = QueryAllRows(*table, &columns, nullptr, nullptr, rows);
    if (Failed(hr)) {
        out.problems.push_back(Problem(0, "the attachment table cannot be read", hr));
        return out;
    }
    for (const Row& row : rows) {
        // Rows without all three columns, with an unreadable number or method, or of another
        // attach method are skipped without a problem entry.
        if (row.size() < 3 || row[0].IsError() || row[1].IsError() || row[1].i != kAttachEmbeddedMessage) continue;
        const auto num = static_cast<uint32_t>(row[0].i);
        // Only an attachment marked as an exception is missed when it fails;
        // an ordinary embedded message of the series is its attachment.
        const bool marked = !row[2].IsError() && (row[2].i & kAttachFlagException);
        std::shared_ptr<Attach> attach;
        std::shared_ptr<Unknown> object;
        hr = master.OpenAttach(num, 0, attach);
        if (Succeeded(hr)) hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, object);
        // When the calls succeed but the object is not a Message, hr is a success code, so the
        // problem is reported with E_NOINTERFACE instead.
        auto message = Succeeded(hr) ? std::dynamic_pointer_cast<Message>(object) : nullptr;
        if (!message) {
            if (marked)
                out.problems.push_back(
                    Problem(num, "the embedded message cannot be opened", Failed(hr) ? hr : E_NOINTERFACE));
            continue;
        }
        ExceptionMessage e;
        e.attachNum = num;
        e.message = message;
        hr = ReadAppointment(*message, e.item);
        if (Failed(hr)) {
            if (marked) out.problems.push_back(Problem(num, "the embedded message cannot be read", hr));
            continue;
        }
        // The class is compared without regard to case; an embedded message of another class is
        // dropped silently, whether marked or not.
        if (strcasecmp(e.item.messageClass.c_str(), kExceptionMessageClass) != 0) continue;
        // Reported whether marked or not; it guarantees every kept message has a replace time,
        // which FindExceptionMessage dereferences without checking.
        if (!e.item.exceptionReplaceTimeUtc) {
            out.problems.push_back(Problem(num, "the exception message has no replace time", MAPI_E_NOT_FOUND));
            continue;
        }
        out.messages.push_back(std::move(e));
    }
    return out;
}

const ExceptionMessage* FindExceptionMessage(const ExceptionMessages& all, double originalDate,
                                             const std::function<std::optional<int64_t>(int64_t)>& wallToUtc) {
    // A date OleDateToSeconds cannot convert, or a wall time the zone cannot place, finds no
    // message.
    const std::optional<int64_t> wall = Time::OleDateToSeconds(originalDate);
    const std::optional<int64_t> utc = wall ? wallToUtc(*wall) : std::nullopt;
    if (!utc) return nullptr;
    for (const ExceptionMessage& e : all.messages)
        // The blob counts minutes; a replace time may carry seconds.
        if (*e.item.exceptionReplaceTimeUtc / 60 == *utc / 60) return &e;
    return nullptr;
}

HRESULT GetItemFromId(MsgStore& store, const std::string& entryId, std::shared_ptr<Message>& out) {
    uint32_t type = 0;
    std::shared_ptr<Unknown> object;
    const HRESULT hr = store.OpenEntry(entryId, 0, type, object);
    if (Failed(hr)) return hr;
    // An entry that opens but is not a Message fails with MAPI_E_NOT_FOUND.
    out = std::dynamic_pointer_cast<Message>(object);
    return out ? S_OK : MAPI_E_NOT_FOUND;
}

}  // namespace Talvex::Oom
