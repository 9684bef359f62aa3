// libFuzzer target: any bytes as the server's answer, read by every reader of
// answers the import uses (faults, logon and GetInfo, tags, folders, batches,
// the administrator's account and domain lookups, upload answers), and by
// the description of an answer that is not SOAP.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "rpc/account_info.h"
#include "rpc/admin_session.h"
#include "rpc/batch_request.h"
#include "rpc/mailbox.h"
#include "rpc/rpc_connection.h"
#include "rpc/upload.h"

using namespace Talvex;
using namespace Talvex::Rpc;

namespace {

template <class Read>
void Tolerating(Read read) {
    try {
        read();
    } catch (const TalvexException&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool admin : {false, true}) {
        const Response answer(text, admin);
        if (!answer.First("/soap:Envelope")) {
            Http::Response raw;
            raw.status = 200;
            raw.contentType = "application/soap+xml";
            raw.body = text;
            DescribeNonSoapAnswer(raw);
            continue;
        }
        Tolerating([&] { answer.ThrowIfFault(); });
        ImportParams params;
        std::string account;
        Tolerating([&] { ApplyAccountInfo(answer, params, account); });
        QuotaLeft(answer);
        ReadTags(answer);
        ReadRootFolder(answer);
        HasFaults(answer);
        for (const char* version : {"8.0.5_GA_5839", "4.5.11"}) {
            const BatchAnswer batch(answer, version);
            for (uint64_t id = 0; id < 4; ++id)
                for (ItemKind kind : {ItemKind::Message, ItemKind::Contact, ItemKind::Appointment, ItemKind::Task})
                    Tolerating([&] { batch.ItemResult(id, kind); });
        }
        if (admin) {
            ReadAccount(answer);
            ReadPublicServiceHost(answer);
        }
    }
    Tolerating([&] { ParseUploadAnswer(text); });
    return 0;
}
