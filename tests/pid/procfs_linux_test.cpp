// The /proc reader on procfs trees made by the test, for the shapes that a
// live system shows only by chance: odd names, vanishing processes, kernels
// without children lists, and unreadable trees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "procfs/procfs_linux.hpp"

namespace {

namespace fs = std::filesystem;
namespace procfs = kintral::process::v2::detail::procfs;
using kintral::process::v2::no_parent_pid;
using kintral::process::v2::pid_type;
using kintral::system::error_code;
using kintral::system::system_category;

// Builds a temporary directory laid out like /proc, which the tests fill with entries and hand to
// the reader as a tree. The destructor deletes the directory, and tree() passes a pointer to the
// characters of root_, so keep the object alive for as long as a tree made from it is in use.
class fake_proc {
public:
    // The process id keeps test programs running at the same time apart, and the counter keeps
    // apart several objects within one program.
    fake_proc() : root_(fs::temp_directory_path() / ("kintral-proc-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter_++))) {
        fs::create_directories(root_);
    }
    ~fake_proc() {
        // The overload that takes an error code reports a failed removal there instead of throwing
        // out of the destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A process entry with its stat line; threads get an empty children list.
    void process(pid_type pid, const std::string& name, pid_type parent, std::vector<pid_type> threads = {}) {
        const fs::path dir = root_ / std::to_string(pid);
        fs::create_directories(dir / "task");
        write(dir / "stat", stat_line(pid, name, 'S', parent, 17));
        // A process with no threads named still has its leader, whose thread id equals the process
        // id.
        if (threads.empty()) threads.push_back(pid);
        // Only the task directories are made here. A children file exists once children() has
        // written it, and a test that never calls that makes list_children work from the stat
        // lines instead.
        for (const pid_type thread : threads) fs::create_directories(dir / "task" / std::to_string(thread));
    }
    // The stat text of a task: state, parent and (field 38) exit signal,
    // which the kernel gives as -1 for a thread that is not its group's leader.
    static std::string stat_line(pid_type pid, const std::string& name, char state, pid_type parent,
                                 int exit_signal) {
        std::string line = std::to_string(pid) + " (" + name + ") " + state + ' ' + std::to_string(parent);
        // Zeros for fields 5 to 37, so that the exit signal lands in field 38.
        for (int field = 5; field < 38; ++field) line += " 0";
        return line + ' ' + std::to_string(exit_signal) + " 0 0 0\n";
    }
    // The entry that /proc answers with for a thread's id: a stat with exit
    // signal -1, and the task list of the whole thread group.
    void thread(pid_type tid, pid_type leader, pid_type parent) {
        const fs::path dir = root_ / std::to_string(tid);
        fs::create_directories(dir / "task" / std::to_string(leader));
        fs::create_directories(dir / "task" / std::to_string(tid));
        write(dir / "stat", stat_line(tid, "worker", 'S', parent, -1));
    }
    void state(pid_type pid, const std::string& name, char state, pid_type parent) {
        write(root_ / std::to_string(pid) / "stat", stat_line(pid, name, state, parent, 17));
    }
    void children(pid_type pid, pid_type thread, const std::string& list) {
        write(root_ / std::to_string(pid) / "task" / std::to_string(thread) / "children", list);
    }
    void write(const fs::path& path, const std::string& text) {
        // Opening the file truncates it, so a second write replaces the first, which is how
        // state() changes an entry. The stream creates no directories and a failure goes unnoticed
        // here, so call process() or thread() for the entry first.
        std::ofstream(path) << text;
    }
    const fs::path& path() const { return root_; }
    // False means that the tree does not claim to be the kernel's own /proc. With true, the reader
    // answers an ordinary directory like this one with EMEDIUMTYPE.
    procfs::tree tree() const { return {root_.c_str(), false}; }

private:
    static inline int counter_ = 0;
    fs::path root_;
};

TEST(Procfs, ListsNumericEntriesOnly) {
    fake_proc proc;
    proc.process(1, "init", 0);
    proc.process(42, "a b", 1);
    fs::create_directories(proc.path() / "sys");
    fs::create_directories(proc.path() / "self");
    error_code ec;
    std::vector<pid_type> pids = procfs::list_pids(proc.tree(), ec);
    // Directory entries come in no particular order, so the tests sort before they compare.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<pid_type>{1, 42}));
    EXPECT_FALSE(ec);
}

TEST(Procfs, ParentOfOddNamesAndMissingEntries) {
    fake_proc proc;
    proc.process(7, "x) (y", 3);
    // Cutting this name at its first ")" would give state S and parent 99 instead of 4.
    proc.process(8, "tab\tname ) S 99", 4);
    fs::create_directories(proc.path() / "9");  // vanished: no stat left
    error_code ec;
    EXPECT_EQ(procfs::read_parent(proc.tree(), 7, ec), 3u);
    EXPECT_EQ(procfs::read_parent(proc.tree(), 8, ec), 4u);
    EXPECT_EQ(procfs::read_parent(proc.tree(), 9, ec), no_parent_pid);
    EXPECT_EQ(procfs::read_parent(proc.tree(), 10, ec), no_parent_pid);
    // One error code serves the four queries: neither an entry without a stat (9) nor one that was
    // never there (10) counts as an error, only as having no parent.
    EXPECT_FALSE(ec);
}

TEST(Procfs, ChildrenFromThreadLists) {
    fake_proc proc;
    proc.process(10, "parent", 1, {10, 11});
    // Each thread lists only the children that it started itself, so the answer for the process
    // has to join the lists of 10 and 11.
    proc.children(10, 10, "20 21 ");
    proc.children(10, 11, "22 ");
    error_code ec;
    std::vector<pid_type> children = procfs::list_children(proc.tree(), 10, ec);
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<pid_type>{20, 21, 22}));
    EXPECT_FALSE(ec);
}

TEST(Procfs, ChildrenByScanWithoutThreadLists) {
    fake_proc proc;
    proc.process(10, "parent", 1);
    proc.process(20, "kid (one)", 10);
    proc.process(21, "kid", 10);
    proc.process(30, "other", 1);
    fs::create_directories(proc.path() / "40");  // vanished during the scan
    error_code ec;
    // With no children file to read, the answer comes from the parent in each stat line: 20 and 21
    // name 10, while 30 names 1. Entry 40 has no stat and is passed over without an error.
    std::vector<pid_type> children = procfs::list_children(proc.tree(), 10, ec);
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<pid_type>{20, 21}));
    EXPECT_FALSE(ec);
}

TEST(Procfs, ChildrenOfZeroScanEveryEntry) {
    fake_proc proc;
    proc.process(1, "init", 0);
    proc.process(2, "kthreadd", 0);
    proc.process(3, "worker", 2);
    error_code ec;
    // There is no entry for id 0 that could hold children lists, so only the scan can find the
    // processes whose parent reads 0.
    std::vector<pid_type> children = procfs::list_children(proc.tree(), 0, ec);
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<pid_type>{1, 2}));
    EXPECT_TRUE(procfs::list_children(proc.tree(), 77, ec).empty());
    EXPECT_FALSE(ec);
}

std::vector<pid_type> sorted(std::vector<pid_type> pids) {
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string file_of(const error_code& ec) { return ec.location().file_name(); }

TEST(Procfs, MissingRootIsReportedWithItsSite) {
    const procfs::tree missing{"/nonexistent/kintral/proc", false};
    struct site_case {
        const char* function;
        error_code ec;
    };
    // The names expected in the error's location are those of the public queries, not of the
    // procfs functions called here.
    site_case cases[] = {{"all_pids", {}}, {"child_pids", {}}};
    EXPECT_TRUE(procfs::list_pids(missing, cases[0].ec).empty());
    EXPECT_TRUE(procfs::list_children(missing, 0, cases[1].ec).empty());
    for (const site_case& c : cases) {
        EXPECT_TRUE(c.ec.failed());
        EXPECT_EQ(c.ec.value(), ENOENT);
        EXPECT_EQ(c.ec.category(), system_category());
        EXPECT_STREQ(c.ec.location().function_name(), c.function);
        EXPECT_NE(file_of(c.ec).find("procfs_linux.cpp"), std::string::npos);
        EXPECT_GT(c.ec.location().line(), 0u);
        EXPECT_GT(c.ec.location().column(), 0u);
    }
}

TEST(Procfs, MalformedStatIsReported) {
    fake_proc proc;
    proc.process(5, "ok", 1);
    // Without a closing parenthesis the end of the name cannot be found. The file is there and
    // readable, so this is reported as a bad message and not taken for a process that vanished.
    proc.write(proc.path() / "5" / "stat", "5 (broken");
    error_code ec;
    EXPECT_EQ(procfs::read_parent(proc.tree(), 5, ec), no_parent_pid);
    EXPECT_EQ(ec.value(), EBADMSG);
    EXPECT_STREQ(ec.location().function_name(), "parent_pid");

    // One unreadable entry fails the whole scan, as a list without it could lack a child
    // unnoticed. The same fault is recorded under child_pids here and under parent_pid above, so
    // each query needs its own error code.
    error_code scan_ec;
    EXPECT_TRUE(procfs::scan_children(proc.tree(), 1, scan_ec).empty());
    EXPECT_EQ(scan_ec.value(), EBADMSG);
    EXPECT_STREQ(scan_ec.location().function_name(), "child_pids");
}

TEST(Procfs, UnreadableStatIsReportedNotSkipped) {
    fake_proc proc;
    proc.process(5, "ok", 1);
    // The file has to go first, since a directory cannot be made under a name that a file holds. A
    // missing stat alone would mean a vanished process and no error; the directory makes the read
    // fail in another way, which must be reported.
    fs::remove(proc.path() / "5" / "stat");
    fs::create_directories(proc.path() / "5" / "stat");  // reading a directory fails with EISDIR
    error_code ec;
    EXPECT_EQ(procfs::read_parent(proc.tree(), 5, ec), no_parent_pid);
    EXPECT_EQ(ec.value(), EISDIR);
    EXPECT_STREQ(ec.location().function_name(), "parent_pid");
}

TEST(Procfs, ReleasedProcessIsGone) {
    fake_proc proc;
    proc.process(1, "init", 0);
    proc.process(30, "reaped", 1);
    proc.state(30, "reaped", 'X', 0);  // what stat shows while the process is released
    proc.process(31, "zombie", 1);
    proc.state(31, "zombie", 'Z', 1);
    proc.process(32, "outsider", 0);  // a parent outside the pid namespace reads 0, and stays 0
    proc.state(32, "outsider", 'Z', 0);
    error_code ec;
    EXPECT_EQ(procfs::read_parent(proc.tree(), 30, ec), no_parent_pid);
    EXPECT_EQ(procfs::read_parent(proc.tree(), 31, ec), 1u);
    EXPECT_EQ(procfs::read_parent(proc.tree(), 32, ec), 0u);
    // Entries 1, 30 and 32 all read parent 0, but 30 is in state X and is left out. Zombie 32
    // stays, because a zombie is still a process and its 0 is a true answer.
    EXPECT_EQ(sorted(procfs::scan_children(proc.tree(), 0, ec)), (std::vector<pid_type>{1, 32}));
    EXPECT_FALSE(ec);
}

TEST(Procfs, ThreadIdIsNoProcess) {
    fake_proc proc;
    proc.process(50, "server", 1, {50, 51});
    proc.children(50, 50, "60 ");
    proc.children(50, 51, "61 ");
    // Entry 51 now looks like the one for 50, with the same task list and the same children files.
    // Only the exit signal of -1 in its stat tells them apart, so a reader that went straight to
    // the lists would answer 60 and 61 for a thread.
    proc.thread(51, 50, 1);
    proc.children(51, 50, "60 ");
    proc.children(51, 51, "61 ");
    error_code ec;
    EXPECT_EQ(procfs::read_parent(proc.tree(), 51, ec), no_parent_pid);
    EXPECT_TRUE(procfs::list_children(proc.tree(), 51, ec).empty());
    EXPECT_EQ(sorted(procfs::list_children(proc.tree(), 50, ec)), (std::vector<pid_type>{60, 61}));
    EXPECT_FALSE(ec);
}

// A tree that claims to be the kernel's /proc but is an ordinary directory,
// as when an empty file system is mounted over /proc.
TEST(Procfs, ForeignFileSystemIsAnError) {
    fake_proc proc;
    proc.process(1, "init", 0);
    const procfs::tree claimed{proc.path().c_str(), true};
    // This id has no entry in the tree. Without the check of the file system, the query would look
    // like one for a vanished process: an empty answer and no error.
    const pid_type self = static_cast<pid_type>(::getpid());
    struct query_case {
        const char* function;
        error_code ec;
        bool empty;
    };
    // child_pids stands here twice because a query for one process and the scan for id 0 must both
    // notice the wrong file system.
    query_case cases[] = {{"all_pids", {}, false}, {"parent_pid", {}, false}, {"child_pids", {}, false},
                          {"child_pids", {}, false}};
    cases[0].empty = procfs::list_pids(claimed, cases[0].ec).empty();
    cases[1].empty = procfs::read_parent(claimed, self, cases[1].ec) == no_parent_pid;
    cases[2].empty = procfs::list_children(claimed, self, cases[2].ec).empty();
    cases[3].empty = procfs::list_children(claimed, 0, cases[3].ec).empty();
    for (const query_case& c : cases) {
        EXPECT_TRUE(c.empty) << c.function;
        EXPECT_EQ(c.ec.value(), EMEDIUMTYPE) << c.function;
        EXPECT_EQ(c.ec.category(), system_category());
        EXPECT_STREQ(c.ec.location().function_name(), c.function);
    }
    // The same tree without the claim answers from what it holds.
    error_code ec;
    // The directory is unchanged, so the errors above came from the claim and not from what the
    // tree holds.
    EXPECT_EQ(procfs::list_pids(proc.tree(), ec), (std::vector<pid_type>{1}));
    EXPECT_FALSE(ec);
}

}  // namespace
