#include "Veltrane/App/ProgramWindows.h"

#include "Veltrane/Core/Common/WindowRegistry.h"

namespace veltrane {

WindowRegistry& programWindows() {
    static WindowRegistry registry;
    return registry;
}

} // namespace veltrane
