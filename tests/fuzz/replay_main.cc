// Runs a fuzz target's entry point once on every file of the directories
// named on the command line: the seed corpora and the cases fuzzing found
// replayed as an ordinary test, without libFuzzer.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A target without a set-up of its own leaves LLVMFuzzerInitialize out, as
// libFuzzer allows.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    DIR *d = opendir(argv[i]);
    if (!d) {
      std::fprintf(stderr, "no directory %s\n", argv[i]);
      return 1;
    }
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(std::string(argv[i]) + "/" + e->d_name, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ++files;
    }
    closedir(d);
  }
  std::fprintf(stderr, "%d inputs replayed\n", files);
  return files > 0 ? 0 : 1;
}
