// The picture of a contact: the attachment Outlook names ContactPicture.jpg
// (older versions AttachPicture.jpg), whose bytes the import uploads and
// refers to from the contact.
#pragma once

#include <memory>

#include "store/mapi_message.h"

namespace Talvex::MAPI {

// The picture's data as a stream; null when the item has no picture
// attachment that opens. Throws HRException when the attachment table
// cannot be read or the picture's data is there but cannot be opened.
std::shared_ptr<PM::Stream> GetContactPicture(MapiMessage& message);

}  // namespace Talvex::MAPI
