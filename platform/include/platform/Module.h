#pragma once

#include <string>

namespace platform {

// Full path of the module (executable or shared library) whose code or data
// contains `addressInModule`; nullptr names the executable. Returns an empty
// string when the path cannot be found.
std::string ModuleFilePath(const void* addressInModule);

}  // namespace platform
