/*
 * Defines the virtual destructor out of line, giving the vtable one home.
 */
#include "host/command.h"

namespace vq::host {

CommandRunner::~CommandRunner() = default;

}  // namespace vq::host
