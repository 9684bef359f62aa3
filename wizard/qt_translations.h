// Qt's own texts (the wizard's Back, Next, Cancel, Finish and Help buttons,
// the standard message-box buttons, the file dialog) in the language of the
// message catalog, from Debian's Qt translations; the program's own texts
// come from its catalog.
#pragma once

namespace Talvex::Wizard {

// Installs qtbase_<language>.qm for a catalog language identifier (English
// needs none); replaces an earlier one. False when the file is missing.
bool UseQtTranslationsFor(int languageId);

}  // namespace Talvex::Wizard
