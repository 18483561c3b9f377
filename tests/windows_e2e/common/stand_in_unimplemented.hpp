#pragma once
// Called by every generated stub (gen_stubs.py) with "Interface::Method":
// each stand-in defines it to record the call where its test reads it.
void stand_in_unimplemented(const char* what);
