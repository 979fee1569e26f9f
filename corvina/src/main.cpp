// The desktop quote program. It reads no command-line options of its own:
// the arguments only reach the Qt application object.
#include "StartUp.h"

int main(int argc, char** argv) { return RunCorvina(argc, argv); }
