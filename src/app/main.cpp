// Process entry: kept thin; the entry logic lives in the engine library.
#include "app/entry.h"

int main(int argc, char** argv) { return run_engine(argc, argv); }
