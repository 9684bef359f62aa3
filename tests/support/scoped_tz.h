// Runs a test with the process's TZ set to a zone, as if the machine were in
// that zone, and puts the old value back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/time/local_zone.h"

namespace Talvex::TestSupport {

class ScopedTz {
public:
    explicit ScopedTz(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone.c_str(), 1);
        Time::ReloadLocalZone();
    }
    ~ScopedTz() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        Time::ReloadLocalZone();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace Talvex::TestSupport
