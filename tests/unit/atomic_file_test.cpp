// The one file writer: permissions from the umask whatever other threads do, whole files or
// none, and never a temporary file left behind.
#include "platform/atomic_file.h"
#include "support/files_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vqd4k18;
using vqd4k18::test::TempFolder;

namespace {

// Keeps the permission and special bits without the file type. A missing file gives 0, which none
// of the expected modes equals.
mode_t permissions_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the umask for a scope. It belongs to the whole process, so threads that create files must
// be joined before this object goes.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

bool write_text(const std::string &path, const std::string &text) {
    return rt::write_file_atomic(path.c_str(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// Even threads use the writer, odd ones a plain open with 0666. Under umask 027 both must end at
// 0666 & ~027 = 0640. A writer that changed the umask even for a moment would show up in the files
// of the odd threads.
TEST(AtomicFile, FilesGetTheUmasksPermissionsWhileOtherThreadsCreateFiles) {
    TempFolder folder;
    const Umask mask(027);
    constexpr int kThreads = 4, kFiles = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&folder, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = folder / ("f" + std::to_string(t) + "-" + std::to_string(i));
                if (t % 2 == 0) {
                    write_text(name, "x");
                } else {
                    // A file of the program's own, created the ordinary way beside the writer's.
                    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    if (fd >= 0) ::close(fd);
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    const std::vector<std::string> names = folder.names();
    // The threads don't check their own results. The count of 4 * 400 = 1600 does, and it also
    // rules out leftover temporary files.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kThreads * kFiles));
    for (const std::string &name : names) EXPECT_EQ(permissions_of(folder / name), 0640u) << name;
}

TEST(AtomicFile, WritersOfOneDestinationEachReplaceItWhole) {
    TempFolder folder;
    const std::string target = folder / "shared.txt";
    std::vector<std::thread> threads;
    for (char c = 'a'; c < 'e'; ++c)
        threads.emplace_back([&target, c] {
            for (int i = 0; i < 50; ++i) EXPECT_TRUE(write_text(target, std::string(4096, c)));
        });
    for (std::thread &thread : threads) thread.join();
    const std::string bytes = test::read_bytes(target);
    ASSERT_EQ(bytes.size(), 4096u);
    // Which thread wrote last is open, so the first byte names the winner and the rest must match
    // it. A mix of two letters would mean that writes had mingled.
    EXPECT_EQ(bytes, std::string(4096, bytes[0]));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"shared.txt"});
}

TEST(AtomicFile, StreamOutputIsCommittedWhole) {
    TempFolder folder;
    const Umask mask(022);
    rt::AtomicFile file;
    ASSERT_TRUE(file.create(folder / "out.csv"));
    std::FILE *out = file.stream();
    ASSERT_NE(out, nullptr);
    // Asking again must give the same stream, not a second one with a buffer of its own.
    EXPECT_EQ(file.stream(), out);
    std::string expected;
    // About 108 kB, more than a usual stdio buffer holds, so some of it is written before the
    // commit and the rest must be flushed by it.
    for (int i = 0; i < 10000; ++i) {
        std::fprintf(out, "%d,%d\n", i, -i);
        expected += std::to_string(i) + "," + std::to_string(-i) + "\n";
    }
    EXPECT_EQ(test::read_bytes(folder / "out.csv"), "<missing>");  // nothing in place before commit
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(test::read_bytes(folder / "out.csv"), expected);
    EXPECT_EQ(permissions_of(folder / "out.csv"), 0644u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});
}

// The step that is to fail, as a number, or -1 for none. It is global because the hook is a plain
// function and can't capture the choice.
std::atomic<int> failing_step{-1};

// The value returned is the errno the step fails with, and 0 lets the step go on.
int fail_chosen_step(rt::FileStep step) { return static_cast<int>(step) == failing_step.load() ? EIO : 0; }

class FaultSeam {
public:
    // The step is chosen before the hook goes in, and the destructor undoes the two in reverse
    // order, so the hook doesn't run with a stale choice.
    explicit FaultSeam(rt::FileStep step) {
        failing_step = static_cast<int>(step);
        rt::set_file_fault_hook(fail_chosen_step);
    }
    ~FaultSeam() {
        rt::set_file_fault_hook(nullptr);
        failing_step = -1;
    }
};

// Runs each step twice, through the one-call writer and through the stream. Both must report
// failure while the old contents stay.
TEST(AtomicFile, AFailureAtAnyStepKeepsTheDestinationAndLeavesNoTemporary) {
    const rt::FileStep steps[] = {rt::FileStep::create, rt::FileStep::write, rt::FileStep::sync, rt::FileStep::close,
                                  rt::FileStep::rename};
    for (const rt::FileStep step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        TempFolder folder;
        const std::string target = folder / "keep.bin";
        test::write_bytes(target, "old");
        {
            // The inner scope ends before the folder is checked: file is destroyed first, with the
            // hook still in place, and then the seam is removed.
            const FaultSeam seam(step);
            errno = 0;
            EXPECT_FALSE(write_text(target, "new contents"));
            EXPECT_EQ(errno, EIO);

            // Through the stream too, the failure named by the step it happened at.
            rt::AtomicFile file;
            // Only the create step fails here. The other failures show by the commit at the
            // latest, since fputs may merely fill the buffer.
            const bool created = file.create(target);
            if (created) {
                std::fputs("new contents", file.stream());
                EXPECT_FALSE(file.commit());
            }
            EXPECT_EQ(file.failed_step(), step);
        }
        EXPECT_EQ(test::read_bytes(target), "old");
        EXPECT_EQ(folder.names(), std::vector<std::string>{"keep.bin"});
    }
}

TEST(AtomicFile, AFileNeverCommittedLeavesNothing) {
    TempFolder folder;
    {
        // The scope ends without a commit, so the destructor has to remove the temporary file,
        // after both stream output and a direct write.
        rt::AtomicFile file;
        ASSERT_TRUE(file.create(folder / "never.txt"));
        std::fputs("half", file.stream());
        ASSERT_TRUE(file.write("more", 4));
    }
    EXPECT_TRUE(folder.names().empty());
    // A folder that does not exist fails at once, naming the step.
    rt::AtomicFile file;
    EXPECT_FALSE(file.create(folder / "missing/x"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(file.failed_step(), rt::FileStep::create);
    // After a failed create the object stays usable: it gives no stream, and a commit reports
    // failure.
    EXPECT_EQ(file.stream(), nullptr);
    EXPECT_FALSE(file.commit());
}

}  // namespace

// Not replacing is decided as the file takes its place: a destination that appeared meanwhile is
// kept, whole, and the writer says the file exists.
TEST(AtomicFile, NotReplacingKeepsADestinationThatAppearedBeforeTheCommit) {
    // The one refused case is a destination that appears while replace is false. With replace
    // true, the new contents win whether or not a file appeared.
    struct Case {
        bool replace;
        bool appears;
        bool committed;
        const char *content;
    };
    for (const Case c : {Case{false, true, false, "theirs"}, Case{false, false, true, "ours"},
                         Case{true, true, true, "ours"}, Case{true, false, true, "ours"}}) {
        SCOPED_TRACE(std::string(c.replace ? "replacing" : "not replacing") + (c.appears ? ", appears" : ""));
        TempFolder folder;
        const std::string path = folder / "out.csv";
        rt::AtomicFile file;
        ASSERT_TRUE(file.create(path));
        ASSERT_TRUE(file.write("ours", 4));
        // Placed after create and write but before commit, so a check made only at creation would
        // miss it.
        if (c.appears) vqd4k18::test::write_bytes(path, "theirs");
        errno = 0;
        EXPECT_EQ(file.commit(c.replace), c.committed);
        if (!c.committed) {
            EXPECT_EQ(errno, EEXIST);
        }
        EXPECT_EQ(vqd4k18::test::read_bytes(path), c.content);
        // Holds for the refused commit too: the temporary file goes even though file is still
        // alive.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.csv"});
    }
}

// A killed writer's temporary file goes when the next writer comes to its folder; a living
// writer's, and files of other names, stay.
TEST(AtomicFile, AWriterRemovesTheTemporaryFilesOfWritersThatAreGone) {
    TempFolder folder;
    // The child ends at once to yield a process number that is no longer in use. It must also be
    // waited for, since an unreaped child still counts as an existing process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string abandoned = ".vqd4k18-" + std::to_string(gone) + "-7.tmp";
    // The parent process is alive for the whole test and isn't the writer itself.
    const std::string living = ".vqd4k18-" + std::to_string(::getppid()) + "-0.tmp";
    // The last two must survive because of their names: one has x where the process number
    // belongs, the other lacks the prefix.
    for (const std::string &name : {abandoned, living, std::string(".vqd4k18-x-1.tmp"), std::string("keep.tmp")})
        vqd4k18::test::write_bytes(folder / name, "partial");
    ASSERT_TRUE(write_text(folder / "new.csv", "whole"));
    std::vector<std::string> kept{".vqd4k18-x-1.tmp", living, "keep.tmp", "new.csv"};
    // Sorted to match the order of names(). Digits sort before x, so the living writer's file
    // comes ahead of .vqd4k18-x-1.tmp.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folder.names(), kept);
}
