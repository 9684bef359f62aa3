// The .msg writer's names for the shared UTF-8 to UTF-16 conversion, kept for
// the progress log, whose digest hashes names the way .msg files store them.
#pragma once

#include "platform/text/utf16.h"

namespace Talvex::Platform::Msg {

using Platform::Utf8ToUtf16;
using Platform::Utf8ToUtf16Le;

}  // namespace Talvex::Platform::Msg
