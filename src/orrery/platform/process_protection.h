#pragma once
// Keeps other processes of the user out of this process's memory.
//
// A process that holds secrets (the window with the AI key and the trading password, the
// background roles) marks itself non-dumpable: no core file, and its memory, environment and
// descriptors under /proc/<pid> (mem, environ, maps, fd) are closed to other processes of the same
// user, a sandboxed strategy child among them. Only a process with the capability to trace
// others (which the sandbox drops) could still look.
namespace orrery::platform {

// Holds for the rest of the process (a program it starts with exec is dumpable again).
void protect_process_memory();

// Whether protect_process_memory() holds for this process.
bool process_memory_protected();

}  // namespace orrery::platform
