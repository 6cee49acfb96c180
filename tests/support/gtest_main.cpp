// The GoogleTest programs' main: each run gets a fresh folder of its own under
// the system's temporary folder, which the tests reach as testing::TempDir()
// (GoogleTest reads TEST_TMPDIR), removed when the tests end. Tests that run
// side by side, and other builds on the machine, never share a file there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::uint64_t processId()
{
#if defined(_WIN32)
    return static_cast<std::uint64_t>(_getpid());
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

// A new folder under base with a random name; a name already taken (by a
// folder or a file) is drawn again. create_directory makes the claim atomic.
std::optional<fs::path> newFolderIn(const fs::path& base, std::string* failure)
{
    // The clock and the process id go into the seed as well: MinGW's
    // random_device was not always random.
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       static_cast<unsigned>(processId())};
    std::mt19937_64 generator(seed);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "vq5320-test-%016llx", static_cast<unsigned long long>(generator()));
        const fs::path folder = base / name;
        std::error_code error;
        if (fs::create_directory(folder, error)) {
            return folder;
        }
        if (error && error != std::errc::file_exists) {
            *failure = folder.string() + ": " + error.message();
            return std::nullopt;
        }
    }
    *failure = "no free name under " + base.string();
    return std::nullopt;
}

bool setVariable(const char* name, const std::string& value)
{
#if defined(_WIN32)
    return _putenv_s(name, value.c_str()) == 0;
#else
    return setenv(name, value.c_str(), 1) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        std::fprintf(stderr, "no temporary folder: %s\n", error.message().c_str());
        return 1;
    }
    std::string failure;
    const std::optional<fs::path> folder = newFolderIn(base, &failure);
    if (!folder) {
        std::fprintf(stderr, "cannot make the tests' temporary folder: %s\n", failure.c_str());
        return 1;
    }
    if (!setVariable("TEST_TMPDIR", folder->string())) {
        std::fprintf(stderr, "cannot set TEST_TMPDIR\n");
        fs::remove(*folder, error);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fs::remove_all(*folder, error);
    if (error) {
        std::fprintf(stderr, "cannot remove %s: %s\n", folder->string().c_str(), error.message().c_str());
        return result == 0 ? 1 : result;
    }
    return result;
}
