// The exported names of libLumivex.so: the special members of ILumivex and
// the factory pair. Compiled into the shared library itself, so that the
// version script can export them.
#include <cstring>
#include <new>

#include "CLumivex.h"

ILumivex::ILumivex() = default;
ILumivex::ILumivex(const ILumivex&) = default;
ILumivex::~ILumivex() = default;
ILumivex& ILumivex::operator=(const ILumivex&) { return *this; }

extern "C" ILumivex* CreateLumivex() {
  void* memory = ::operator new(sizeof(CLumivex), std::nothrow);
  if (memory == nullptr) return nullptr;
  // The view starts from zeroed memory, whatever its members' initialisers.
  std::memset(memory, 0, sizeof(CLumivex));
  try {
    return new (memory) CLumivex();
  } catch (...) {
    ::operator delete(memory);
    return nullptr;
  }
}

extern "C" void DeleteLumivex(ILumivex* view) { delete view; }
