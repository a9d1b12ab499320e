// Runs a fuzz target once over every file of the folders (or files) given, so
// the checked-in corpora replay with any compiler, without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Defined by the fuzz target linked into this program; main calls it once for each input file, in
// the order the files are found.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A folder yields only its regular files, with subfolders skipped and no recursion, sorted by path
// so every replay runs in the same order. Any other path is taken as a single input as it stands.
std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& where) {
    std::vector<std::filesystem::path> found;
    if (std::filesystem::is_directory(where)) {
        for (const auto& entry : std::filesystem::directory_iterator(where))
            if (entry.is_regular_file()) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
    } else {
        found.push_back(where);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        // A missing argument ends the run with status 2 at once; inputs from earlier arguments
        // have already been replayed by then.
        if (!std::filesystem::exists(argv[i])) {
            std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 2;
        }
        for (const auto& path : inputs_of(argv[i])) {
            std::ifstream file(path, std::ios::binary);
            // Reads the whole file as raw bytes; an empty file is still passed on, with size 0.
            const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // Status 1 when nothing was replayed, as with no arguments or only empty folders, so an empty
    // corpus is not taken for a pass.
    return count > 0 ? 0 : 1;
}
