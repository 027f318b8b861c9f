// The smallest program the C library can link statically: one write(). Its
// stripped size is the floor under any static build of the programs, whatever
// they do (bench/footprint.sh reports it beside them).
#include <unistd.h>

int main() { return write(1, "\n", 1) == 1 ? 0 : 1; }
