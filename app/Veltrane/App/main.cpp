// The tray program: everything starts from the application shell.
#include "Veltrane/App/AppShell.h"

int main(int argc, char** argv) { return veltrane::runProgram(argc, argv); }
