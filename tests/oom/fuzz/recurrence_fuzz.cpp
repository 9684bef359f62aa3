// libFuzzer target: any bytes as an appointment's and as a task's recurrence
// blob, then, for what is read, the pattern and its occurrence dates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/oom/occurrences.h"
#include "platform/oom/recurrence_pattern.h"

using namespace Talvex::Oom;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (BlobKind kind : {BlobKind::Appointment, BlobKind::Task}) {
        BlobResult read = ReadRecurrenceBlob(bytes, kind);
        if (!read.blob) continue;
        ScheduledDates(*read.blob, 1000);
        PatternFromBlob(std::move(*read.blob));
    }
    return 0;
}
