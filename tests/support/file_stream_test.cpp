/*
 * Checks File_Writer, which writes to a hidden temporary beside the target and puts it in the
 * target's place when Finish succeeds, and Remove_Stale_Temporaries, which clears what ended
 * processes left behind. Targets that are not regular files are written directly, and
 * Temporary_Path is then null. The tests use real files in scratch folders and compare folder
 * listings, contents, modes and inodes before and after. Some change state of the whole process
 * (umask, file size limit, signal handler) and put it back.
 */
#include "support/file_stream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

std::set<std::string> Names_In(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. Symbolic links
// are followed.
mode_t Mode_Of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The mask can be read only by setting it, so it is 0 for a moment; a file created by another
// thread in between would get wider permissions.
mode_t Current_Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Files may grow to at most `bytes` while in scope: writes past it fail
// with EFBIG (the signal it would raise is ignored meanwhile).
class File_Size_Limit {
public:
    // SIGXFSZ ends the process by default, so it is ignored before the limit drops. Only the soft
    // limit is lowered; the hard one stays, which lets the destructor raise the soft limit again
    // without privileges.
    explicit File_Size_Limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~File_Size_Limit() {
        // The limit goes back first, so the default action of the signal is not in force while the
        // low limit still applies.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// How a writer's life ends: finish is a full success, write_fails reports a failure through
// Note(false) after a good write, file_too_large meets a real limit of 1000 bytes, and abandoned
// destroys the writer with neither Write nor Finish called.
enum class Ending { finish, write_fails, file_too_large, abandoned };

struct Overwrite_Case {
    const char* name;
    bool earlier_file;
    bool through_link;  // the path is a symbolic link to a file in another folder
    Ending ending;
};

// Whatever happens, the folder ends with exactly the names it had plus the
// target (when written), and the target holds either the new bytes whole or
// the earlier bytes untouched.
TEST(FileWriter, ReplacesWholeOrLeavesTheEarlierFileUntouched) {
    const Overwrite_Case cases[] = {
        {"new file", false, false, Ending::finish},
        {"new file, write fails", false, false, Ending::write_fails},
        {"new file, too large", false, false, Ending::file_too_large},
        {"new file, abandoned", false, false, Ending::abandoned},
        {"replace", true, false, Ending::finish},
        {"replace, write fails", true, false, Ending::write_fails},
        {"replace, too large", true, false, Ending::file_too_large},
        {"replace, abandoned", true, false, Ending::abandoned},
        {"through link", true, true, Ending::finish},
        {"through link, too large", true, true, Ending::file_too_large},
        {"through dangling link", false, true, Ending::finish},
    };
    const std::string earlier = "earlier content\n";
    const std::string fresh(20000, 'x');  // beyond stdio's buffer, so writes reach the file early
    for (const Overwrite_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch_Dir dir;
        Scratch_Dir other;
        // Through a link, the real file lives in a second folder and the path is just the link.
        // With no earlier file the link dangles, and the writer has to create what it points to.
        const std::string target = c.through_link ? other.File("real.bin") : dir.File("out.bin");
        const std::string path = dir.File("out.bin");
        if (c.earlier_file) Write_Bytes(target, earlier);
        if (c.through_link) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        const auto dir_before = Names_In(dir.File(""));
        const auto other_before = Names_In(other.File(""));

        bool finished = false;
        {
            // The scope closes before the checks below, so that they see the folder after the
            // destructor has cleaned up.
            File_Writer file(path.c_str(), "wb");
            ASSERT_TRUE(file.is_open());
            ASSERT_NE(file.Temporary_Path(), nullptr);
            // Through a link this is the folder of the real file, not of the link. A rename works
            // only within one file system, so the temporary has to sit beside the file it will
            // replace.
            EXPECT_EQ(fs::path(file.Temporary_Path()).parent_path(), fs::path(target).parent_path());
            if (c.ending == Ending::file_too_large) {
                const File_Size_Limit limit(1000);
                // The result is not checked, since buffered bytes may fail here or not until
                // Finish; Finish has to report either.
                file.Write(fresh.data(), fresh.size());
                finished = file.Finish();
            } else if (c.ending != Ending::abandoned) {
                file.Write(fresh.data(), fresh.size());
                if (c.ending == Ending::write_fails) file.Note(false);
                finished = file.Finish();
            }
            if (c.ending == Ending::finish) {
                EXPECT_EQ(file.Temporary_Path(), nullptr);
            }
        }
        EXPECT_EQ(finished, c.ending == Ending::finish);

        // A set, so adding the name of a target that was already there changes nothing, and one
        // expectation serves both new and replaced files.
        std::set<std::string> target_folder_expected = c.through_link ? other_before : dir_before;
        if (c.ending == Ending::finish) {
            EXPECT_EQ(Read_Bytes(target), fresh);
            target_folder_expected.insert(fs::path(target).filename().string());
        } else if (c.earlier_file) {
            EXPECT_EQ(Read_Bytes(target), earlier);
        } else {
            EXPECT_FALSE(oskel_test::Exists(target));
        }
        EXPECT_EQ(Names_In(fs::path(target).parent_path().string()), target_folder_expected) << "no stray temporary";
        if (c.through_link) {
            // Renaming over the path itself would have put a regular file where the link was.
            EXPECT_TRUE(fs::is_symlink(path)) << "the link itself stays";
            EXPECT_EQ(Names_In(dir.File("")), dir_before);
        }
    }
}

TEST(FileWriter, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    Scratch_Dir dir;
    const std::string created = dir.File("created.txt");
    const std::string replaced = dir.File("replaced.txt");
    Write_Bytes(replaced, "old");
    ASSERT_EQ(chmod(replaced.c_str(), 0640), 0);
    for (const std::string& path : {created, replaced}) {
        File_Writer file(path.c_str(), "w");
        ASSERT_TRUE(file.is_open());
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Finish());
    }
    // With a umask of 022 this is 0644, which differs from the 0640 that the replaced file must
    // keep.
    EXPECT_EQ(Mode_Of(created), 0666 & ~Current_Umask());
    EXPECT_EQ(Mode_Of(replaced), 0640u);
}

TEST(FileWriter, SlotNamesTheLiveTemporaryForASignalHandler) {
    Scratch_Dir dir;
    const std::string path = dir.File("out.txt");
    // The slot lets a signal handler find the file to remove. live is 1 while a temporary exists
    // and drops to 0 at Finish or, without it, in the destructor; path stays readable afterwards.
    // The same slot serves two writers in turn.
    Temporary_File_Slot slot;
    for (const bool finish : {true, false}) {
        {
            File_Writer file(path.c_str(), "w", &slot);
            ASSERT_TRUE(file.is_open());
            ASSERT_EQ(slot.live.load(), 1);
            EXPECT_STREQ(slot.path, file.Temporary_Path());
            EXPECT_TRUE(oskel_test::Exists(slot.path));
            if (finish) {
                EXPECT_TRUE(file.Finish());
                EXPECT_EQ(slot.live.load(), 0);
            }
        }
        EXPECT_EQ(slot.live.load(), 0);
        EXPECT_FALSE(oskel_test::Exists(slot.path));
    }
}

// Targets that are not regular files are written in place, never replaced.
TEST(FileWriter, DevicesPipesAndOpenStreamsAreWrittenDirectly) {
    Scratch_Dir dir;
    {
        File_Writer file("/dev/full", "wb");
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(file.Temporary_Path(), nullptr);
        const std::string bytes(10000, 'x');
        // /dev/full refuses data with "no space left", but buffering may hide that from Write, so
        // the failure is asserted on Finish.
        file.Write(bytes.data(), bytes.size());
        EXPECT_FALSE(file.Finish());
    }
    EXPECT_TRUE(oskel_test::Exists("/dev/full"));

    // A FIFO held open for reading and writing by the test, so that the
    // writer's open does not wait for a reader.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    {
        File_Writer file(fifo.c_str(), "w");
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(file.Temporary_Path(), nullptr);
        EXPECT_TRUE(file.Write("through", 7));
        EXPECT_TRUE(file.Finish());
    }
    char got[16] = {};
    // The descriptor held by the test keeps the bytes in the pipe after the writer has closed its
    // end. The zeroed buffer ends the string after 7 bytes.
    EXPECT_EQ(read(held, got, sizeof got), 7);
    EXPECT_STREQ(got, "through");
    close(held);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // /dev/fd/N of an open regular file names that open file: its inode is
    // written, not replaced by a new one.
    const std::string plain = dir.File("plain.txt");
    Write_Bytes(plain, "");
    const int fd = open(plain.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(fstat(fd, &before), 0);
    {
        const std::string path = "/dev/fd/" + std::to_string(fd);
        File_Writer file(path.c_str(), "w");
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(file.Temporary_Path(), nullptr);
        EXPECT_TRUE(file.Write("in place", 8));
        EXPECT_TRUE(file.Finish());
    }
    close(fd);
    struct stat after {};
    ASSERT_EQ(stat(plain.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Read_Bytes(plain), "in place");
}

TEST(FileWriter, PathsThatCannotBeCreatedAreNotOpened) {
    Scratch_Dir dir;
    // A missing folder, a folder itself, a name beyond the system's length limit, and an empty
    // path. Finish on a writer that did not open must return false.
    const std::string names[] = {dir.File("missing/out.txt"), dir.File(""), std::string(5000, 'a'), ""};
    for (const std::string& path : names) {
        File_Writer file(path.c_str(), "w");
        EXPECT_FALSE(file.is_open()) << path;
        EXPECT_FALSE(file.Finish());
    }
    File_Writer none(nullptr, "w");
    EXPECT_FALSE(none.is_open());
}

}  // namespace
}  // namespace oskel

namespace oskel {
namespace {

// The id of a process that has ended (and was reaped): no process runs
// under it until the system hands it out again.
pid_t Ended_Process_Id() {
    const pid_t child = fork();
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent. The
    // waitpid below matters too: until it is reaped, an ended child still holds its id.
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Sets both file times the given number of seconds into the past. AT_SYMLINK_NOFOLLOW ages a link
// itself; following it would fail for the link case below, whose target does not exist yet at that
// point.
void Age(const std::string& path, long long seconds) {
    timespec times[2] = {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StaleTemporaries, OnlyAKilledWritersOldTemporariesGo) {
    Scratch_Dir dir;
    const std::string ended = std::to_string(Ended_Process_Id());
    // The parent process stands for a writer that is still running.
    const std::string running = std::to_string(getppid());
    enum class Kind { file, folder, link };
    struct Case {
        std::string name;
        Kind kind;
        long long age;  // seconds since the last change
        bool removed;
    };
    // A name counts as a temporary when it is a dot, the target's name, .oskel-tmp., a process id
    // without leading zero, a dot and eight letters or digits. It goes if it is also a regular
    // file, its process has ended and it is older than the 3600 seconds passed below: 3700 goes,
    // 600 stays. The second row belongs to another target in the same folder and is removed too.
    const std::vector<Case> cases = {
        {".out.wv.oskel-tmp." + ended + ".AbCd0123", Kind::file, 7200, true},
        {".a.b c.txt.oskel-tmp." + ended + ".zzzzzzzz", Kind::file, 3700, true},
        {".out.wv.oskel-tmp." + ended + ".AbCd0124", Kind::file, 600, false},        // recent
        {".out.wv.oskel-tmp." + running + ".AbCd0125", Kind::file, 7200, false},     // its writer runs
        {".out.wv.oskel-tmp." + ended + ".AbCd012", Kind::file, 7200, false},        // suffix too short
        {".out.wv.oskel-tmp." + ended + ".AbCd-123", Kind::file, 7200, false},       // not letters and digits
        {"out.wv.oskel-tmp." + ended + ".AbCd0126", Kind::file, 7200, false},        // not hidden
        {".out.wv.oskel-tmp.0" + ended + ".AbCd0127", Kind::file, 7200, false},      // not an id as written
        {".out.wv.oskel-tmp..AbCd0128", Kind::file, 7200, false},                     // no id
        {".out.wv.oskeltmp." + ended + ".AbCd0129", Kind::file, 7200, false},        // another mark
        {".out.wv.AbCd0130", Kind::file, 7200, false},                                // an older writer's name
        {".out.wv.oskel-tmp." + ended + ".AbCd0131", Kind::folder, 7200, false},
        {".out.wv.oskel-tmp." + ended + ".AbCd0132", Kind::link, 7200, false},
        {"out.wv", Kind::file, 7200, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        if (c.kind == Kind::file) Write_Bytes(path, "x");
        if (c.kind == Kind::folder) fs::create_directory(path);
        if (c.kind == Kind::link) fs::create_symlink("out.wv", path);
        Age(path, c.age);
    }
    int expected = 0;
    for (const Case& c : cases) expected += c.removed ? 1 : 0;
    EXPECT_EQ(Remove_Stale_Temporaries(dir.File("out.wv").c_str(), 3600), expected);
    for (const Case& c : cases) {
        // symlink_status looks at the link itself, so the answer does not depend on what it points
        // to.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.File(c.name))), !c.removed) << c.name;
    }
}

TEST(StaleTemporaries, AWritersTemporaryCarriesItsProcessAndIsKeptWhileItWrites) {
    Scratch_Dir dir;
    const std::string target = dir.File("out.wv");
    File_Writer file(target.c_str(), "wb");
    ASSERT_TRUE(file.is_open());
    // Copied into a string because Temporary_Path returns null once Finish has succeeded.
    const std::string temporary = file.Temporary_Path();
    const std::string name = fs::path(temporary).filename().string();
    long long pid = 0;
    ASSERT_TRUE(Is_Temporary_Name(name.c_str(), &pid)) << name;
    EXPECT_EQ(pid, static_cast<long long>(getpid()));
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(name.rfind(".out.wv.oskel-tmp." + std::to_string(getpid()) + ".", 0), 0u) << name;
    // Even old, the temporary of a process that runs stays.
    Age(temporary, 7200);
    EXPECT_EQ(Remove_Stale_Temporaries(target.c_str(), 3600), 0);
    EXPECT_TRUE(fs::exists(temporary));
    // The writer goes on after the clean-up, and its bytes must still reach the target.
    ASSERT_TRUE(file.Write("ab", 2));
    EXPECT_TRUE(file.Finish());
    EXPECT_EQ(Read_Bytes(target), "ab");
}

}  // namespace
}  // namespace oskel
