#pragma once
// The program's own Python module `orrery` for role scripts (python_module.cpp). It is registered
// with the interpreter when this translation unit is part of the executable; calling
// link_program_module() from the role-script runner keeps the linker from dropping it.

namespace orrery::app {

void link_program_module();

}  // namespace orrery::app
