// dorvanek: divides ZIP archives into piece ZIPs that fit diskettes.
#include "splitter/front.h"

int main(int argc, char **argv) {
  return dorvanek_main(argc, argv, Engines{split_zip, chop_zip});
}
