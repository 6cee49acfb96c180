// The shared main's temporary folder: one of the run's own under the system's
// temporary folder, a new one for each run of a program, gone when it ends.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path ownFolder()
{
    // TempDir() ends with a separator.
    return fs::path(testing::TempDir()).parent_path();
}

// Also run by the test below, which reads the line it prints.
TEST(TempFolder, IsAFolderOfTheRunsOwnUnderTheSystemOne)
{
    const fs::path folder = ownFolder();
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(folder.filename().string().rfind("vq5320-test-", 0), 0U) << folder;
    std::ofstream(folder / "written.txt") << "kept";
    std::ifstream seen(fs::temp_directory_path() / folder.filename() / "written.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}), "kept")
        << folder << " is not in " << fs::temp_directory_path();
    std::printf("folder: %s\n", folder.string().c_str());
}

#if !defined(_WIN32)
TEST(TempFolder, IsNewForEachRunAndRemovedAtItsEnd)
{
    const fs::path output = ownFolder() / "runs.txt";
    const std::string command = "for run in 1 2; do /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=TempFolder.IsAFolderOfTheRunsOwnUnderTheSystemOne"
                                " | sed -n 's/^folder: //p'; done >" +
                                output.string();
    ASSERT_EQ(testsupport::ExitCodeOf(testsupport::RunShell(command)), 0);
    std::ifstream runs(output);
    std::string first;
    std::string second;
    ASSERT_TRUE(std::getline(runs, first) && std::getline(runs, second)) << "the runs printed no folder";
    EXPECT_NE(first, second);
    for (const fs::path& folder : {fs::path(first), fs::path(second)}) {
        EXPECT_NE(folder, ownFolder());
        EXPECT_EQ(folder.parent_path(), ownFolder().parent_path());
        EXPECT_FALSE(fs::exists(folder)) << folder << " was left behind";
    }
}
#endif

}  // namespace
