// Streams over large values of a PST, read from the file one data block at a
// time: memory stays the same whatever the size of the value.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mapi/streams.h"
#include "platform/pst/ltp/property_context.h"
#include "platform/pst/ltp/stream.h"

namespace Talvex::Platform::Mapi {

// The HRESULT a caller gets for an error of the PST reader.
HRESULT HrOfPstError(const Talvex::Pst::Error& error);
// The same for a part that is there but cannot be found or read: damage,
// never a missing property nor the end of a value.
HRESULT HrOfDamage(const Talvex::Pst::Error& error);

// A stream over a stored value of type `storedType`: binary and object
// values give their bytes as stored, text (PT_UNICODE, PT_STRING8 in
// `codePage`) gives UTF-8, as GetProps does. A block that cannot be read
// fails the Read that reaches it.
std::shared_ptr<Stream> MakePstValueStream(Talvex::Pst::ValueStream raw, uint32_t storedType, uint32_t codePage);

// Opens the values of a property context as such streams.
DeferredStreamOpener StreamOpenerFor(const Talvex::Pst::PropertyContext& pc);

}  // namespace Talvex::Platform::Mapi
