// qvr-import-wizard: the interactive import of one PST at a time into a
// Talvex mailbox. With a configuration file it runs unattended, as qvr-import.
#include "wizard/wizard_program.h"

int main(int argc, char** argv) { return Talvex::Wizard::RunWizardProgram(argc, argv); }
