// The start-up of qvr-import-wizard: the catalog, Qt and its translations,
// the log directory, one instance per user, crash reporting, the tuning
// settings, the message boxes and the directory prompt, then the wizard.
// Given a configuration file it runs the command-line mode instead, as the
// one program of the design decides between the two.
#pragma once

namespace Talvex::Wizard {

int RunWizardProgram(int& argc, char** argv);

}  // namespace Talvex::Wizard
