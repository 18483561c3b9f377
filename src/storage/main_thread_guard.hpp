#pragma once
// The main thread never enters the store once the program is set up: a
// window, the tray or a toast that waited on a pass, an export or another
// copy's write would freeze every window. The shell's main thread registers
// here when setup is done; in debug and test builds (PELVORN_CHECK_STORE_THREAD)
// every entry into the store then checks the thread, and one from the
// registered thread stops the process with a line saying so. Other builds
// check nothing.

namespace pelvorn::storage {

// Whether this build checks.
bool store_thread_checked();

// From now on the calling thread may not enter the store, until released.
void forbid_store_on_this_thread();
// Lifts the rule again (the end of the program writes what is held; tests).
void allow_store_on_every_thread();

// Called on each entry into the store.
void check_store_thread();

}  // namespace pelvorn::storage
