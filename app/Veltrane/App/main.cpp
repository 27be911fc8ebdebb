// The tray program: everything starts from the application shell.
#include "Veltrane/App/AppShell.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Names the resources folder this program would use, and does nothing else:
    // a check of an installation (or of $VELTRANE_RESOURCES) without starting.
    if (argc == 2 && std::strcmp(argv[1], "--print-resources") == 0) {
        std::printf("%s\n", veltrane::ResourceLocator::resourcesFolder().toLocal8Bit().constData());
        return 0;
    }
    return veltrane::runProgram(argc, argv);
}
