// The wizard's message boxes: ShowMessage's box types, icons, default
// buttons and answers (core/show_message.h) on a QMessageBox. Installed as
// ShowMessage's hook, so every message of every layer comes here; a call from
// the import's thread is carried over to the user-interface thread.
#pragma once

#include <string>

class QWidget;

namespace Talvex::Wizard {

// Shows the box modally over `owner` (the page, or the active window when
// null) and returns the answer (kIdOk, kIdYes, ...).
int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned boxType);

// Makes ShowMessage use ShowMessageBox.
void InstallMessageBoxes();

}  // namespace Talvex::Wizard
