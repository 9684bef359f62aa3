// A progress sink that keeps what the import or the walk told it, as the
// status page would count it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/import_progress.h"

namespace Talvex::TestSupport {

class RecordingProgress : public IImportProgress {
public:
    void Start(const std::string&) override {}
    void ReportErrorText(const std::string& text) override { errors.push_back(text); }
    void ReportWarningText(const std::string& text) override { warnings.push_back(text); }
    void SetTotal(int32_t items) override { total = items; }
    void ItemDone() override {
        if (++done == cancelAfter) CancelRequested() = true;
    }
    void SetDone(int32_t items) override { done = items; }
    void Poll() override {}
    void Finish() override {}
    void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }

    std::vector<std::string> errors, warnings, statusTexts;
    int32_t total = 0, done = 0;
    int32_t cancelAfter = -1;  // the user cancels once this many items were taken
};

}  // namespace Talvex::TestSupport
