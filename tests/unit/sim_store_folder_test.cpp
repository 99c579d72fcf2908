// The file store kept in a folder: a change the folder refuses is not made, and a folder that
// cannot be had is refused with its reason.
#include "sim/state.h"
#include "sim/store_folder.h"
#include "support/cli_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace vqd4k18::sim {
namespace {

TEST(SimStoreFolder, AChangeTheFolderRefusesIsNotMade) {
    test::TemporaryFolder folder;
    State state;
    state.store_folder = folder.file("gone");  // never made
    EXPECT_EQ(state.store_file("a.txt", "x"), Error::mass_storage_error);
    EXPECT_EQ(state.find_file("A.TXT"), nullptr);

    state.store_folder = folder.path();
    ASSERT_EQ(state.store_file("a.txt", "x"), Error::none);
    EXPECT_EQ(test::read_whole_file(folder.file("A.TXT")), "x");
    ASSERT_EQ(::unlink(folder.file("A.TXT").c_str()), 0);
    ASSERT_EQ(::mkdir(folder.file("A.TXT").c_str(), 0755), 0);  // a folder in the file's place
    EXPECT_EQ(state.store_file("A.TXT", "y"), Error::mass_storage_error);
    EXPECT_EQ(*state.find_file("a.txt"), "x");
    EXPECT_EQ(state.remove_file("a.txt"), Error::mass_storage_error);
    EXPECT_EQ(state.remove_file("b.txt"), Error::file_name_not_found);
    ASSERT_EQ(::rmdir(folder.file("A.TXT").c_str()), 0);
    EXPECT_EQ(state.remove_file("a.txt"), Error::none);
    EXPECT_EQ(state.find_file("a.txt"), nullptr);
}

TEST(SimStoreFolder, AFolderThatCannotBeHadIsRefusedWithItsReason) {
    test::TemporaryFolder folder;
    std::ofstream(folder.file("plain")) << "a file";
    std::map<std::string, std::string> files;
    std::string ignored, message;
    int lock = -1;
    EXPECT_FALSE(load_store_folder(folder.file("plain"), &lock, &files, &ignored, &message));
    EXPECT_NE(message.find("plain"), std::string::npos) << message;
    EXPECT_FALSE(load_store_folder(folder.file("no/such"), &lock, &files, &ignored, &message));
    EXPECT_NE(message.find("No such file"), std::string::npos) << message;
    EXPECT_EQ(lock, -1);
}

}  // namespace
}  // namespace vqd4k18::sim
