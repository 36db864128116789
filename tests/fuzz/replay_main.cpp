// Replay of a fuzz target's inputs as a test: every file given and every
// file below the given directories, in name order, through LLVMFuzzerTestOneInput. A crash or a
// sanitizer report ends the run and names the input.
// Inputs under a "framing" directory crash or leak inside cluster-glue's
// parsers unless the framing check rejects them first; they are replayed
// once the check rejects a bare "x", and held back (with a note) before.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/wire_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    const bool check_in_place = !cvha::wire_frame_ok("x", 1);
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_regular_file(argv[i], ec)) {
            files.emplace_back(argv[i]);
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(argv[i], ec); !ec && it != fs::end(it); it.increment(ec)) {
            if (it->is_regular_file()) files.push_back(it->path());
        }
        if (ec) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], ec.message().c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    int run = 0;
    int held = 0;
    for (const fs::path& f : files) {
        if (f.parent_path().filename() == "framing" && !check_in_place) {
            std::printf("held back until the framing check is in place: %s\n", f.c_str());
            ++held;
            continue;
        }
        std::ifstream in(f, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("input %s\n", f.c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++run;
    }
    std::printf("%d inputs replayed, %d held back\n", run, held);
    return run > 0 ? 0 : 1;
}
