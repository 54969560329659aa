// melstor: rebuilds one ZIP archive from its piece set.
#include "joiner/joiner.h"

int main(int argc, char **argv) { return joiner::melstor_main(argc, argv); }
