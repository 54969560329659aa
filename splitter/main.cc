// dorvanek: divides ZIP archives into piece ZIPs that fit diskettes.
#include "splitter/chop.h"
#include "splitter/front.h"
#include "splitter/split_zip.h"

int main(int argc, char **argv) {
  return dorvanek_main(argc, argv, Engines{split_zip, chop_zip});
}
