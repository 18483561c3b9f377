// Entry of the desktop program.

#include "app/run.hpp"

int main(int argc, char** argv) { pelvorn::app::main_entry(argc, argv); }
