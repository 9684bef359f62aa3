// The wizard program's name and version. Major and minor are the product's
// (shared with qvr-import); the revision is the fourth number of the
// product version, which the newer-version check compares with the patch
// number of the server's version when the major and minor agree.
#pragma once

#include "app/startup.h"

namespace Talvex::Wizard {

inline constexpr const char* kWizardProgramName = "qvr-import-wizard";
using App::kVersionMajor;
using App::kVersionMinor;
inline constexpr int kVersionRevision = 0;

}  // namespace Talvex::Wizard
