// Entry points that the module's load and unload hooks call.
#pragma once

#include "HalvernLibrary.h"
