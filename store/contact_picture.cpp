/*
 * Finds a contact's picture by scanning the attachment table for an attachment with one of two
 * file names, then opens that attachment's data as a stream.
 */
#include "store/contact_picture.h"

#include <strings.h>

#include "core/exceptions.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

// Positions of the queried columns, which must follow the order of the column list below.
enum PictureColumn : size_t { kAttachNum, kAttachSize, kAttachLongFileName };

bool IsPictureName(const PropValue& name) {
    if (name.IsError()) return false;
    // The first name matches in any letter case, the second only exactly.
    return strcasecmp(name.s.c_str(), "ContactPicture.jpg") == 0 || name.s == "AttachPicture.jpg";
}

}  // namespace

std::shared_ptr<Stream> GetContactPicture(MapiMessage& message) {
    std::shared_ptr<Table> table;
    HRESULT hr = message.Object().GetAttachmentTable(MAPI_UNICODE, table);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    const std::vector<uint32_t> columns = {PR_ATTACH_NUM, PR_ATTACH_SIZE, PR_ATTACH_LONG_FILENAME_W};
    RowSet rows;
    hr = QueryAllRows(*table, &columns, nullptr, nullptr, rows);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    for (const Row& row : rows) {
        if (row.size() != columns.size() || row[kAttachNum].IsError() || !IsPictureName(row[kAttachLongFileName]))
            continue;
        std::shared_ptr<Attach> attachment;
        // An attachment that does not open is skipped, and the scan moves on to the next row.
        if (Failed(message.Object().OpenAttach(static_cast<uint32_t>(row[kAttachNum].i), MAPI_BEST_ACCESS, attachment)))
            continue;
        // A picture that is there but whose bytes cannot be read is a loss
        // to report, not a contact without a picture.
        std::shared_ptr<Stream> stream;
        hr = OpenPropertyStream(*attachment, PR_ATTACH_DATA_BIN, stream);
        // Once a matching attachment opens, the scan stops here. Missing data means no picture,
        // even if a later row also matches.
        if (hr == MAPI_E_NOT_FOUND) return nullptr;
        if (Failed(hr)) TALVEX_THROW_HR(hr);
        return stream;
    }
    return nullptr;
}

}  // namespace Talvex::MAPI
