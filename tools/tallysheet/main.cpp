#include "host.h"

int main(int argc, char** argv) { return tshost::runMain(argc, argv); }
