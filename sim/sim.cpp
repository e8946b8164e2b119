// Placeholder until the virtual interface box is built.
#include "../kel_dll/src/errors.h"
#include "../kel_dll/src/platform/platform.h"

namespace kel::sim {
std::unique_ptr<kel::platform::Backend> make_backend(const std::string&) {
    port_error("the virtual interface box (KEL_PORT=sim) is not available in this build");
}
}  // namespace kel::sim
