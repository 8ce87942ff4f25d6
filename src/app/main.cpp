// The executable's entry: every role starts here and ends with the status the entry returns.
#include "app/entry.h"

int main(int argc, char** argv) { return orrery::app::frozen_main(argc, argv); }
