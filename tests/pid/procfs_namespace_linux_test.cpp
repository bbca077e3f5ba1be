// The process queries against a /proc that is not what it should be, made
// for real in a private mount namespace of a forked child: an empty file
// system mounted over /proc, and a procfs mounted with hidepid=1 and read by
// an unprivileged user. Needs the right to make mount namespaces (root).
#include <gtest/gtest.h>

#include <sched.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <kintral/process/v2/pid.hpp>
#include <kintral/system/system_error.hpp>

#include "procfs/procfs_linux.hpp"

namespace {

namespace v2 = kintral::process::v2;
namespace procfs = v2::detail::procfs;
using kintral::system::error_code;

constexpr int cannot_set_up = 77;
constexpr uid_t nobody = 65534;

// What the checks in the child found wrong, sent to the test through a pipe.
class findings {
public:
    explicit findings(int fd) : fd_(fd) {}
    void check(bool ok, const std::string& what) {
        if (ok) return;
        const std::string line = what + "\n";
        failed_ = true;
        [[maybe_unused]] const ssize_t written = ::write(fd_, line.data(), line.size());
    }
    void check_error(const error_code& ec, int value, const char* function, const std::string& what) {
        check(ec.value() == value && std::strcmp(ec.location().function_name(), function) == 0,
              what + ": got " + (ec ? ec.what() : std::string("no error")));
    }
    bool failed() const { return failed_; }

private:
    int fd_;
    bool failed_ = false;
};

bool contains(const std::vector<v2::pid_type>& pids, v2::pid_type pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Runs `set_up` and then `checks` in a forked child with a mount namespace
// of its own; the test fails with what the checks report.
void in_private_mounts(const std::function<bool()>& set_up, const std::function<void(findings&)>& checks) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a mount namespace needs root";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !set_up()) {
            ::_exit(cannot_set_up);
        }
        findings found(report[1]);
        checks(found);
        ::_exit(found.failed() ? 1 : 0);
    }
    ::close(report[1]);
    std::string text;
    char chunk[512];
    for (ssize_t count; (count = ::read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, count);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == cannot_set_up) GTEST_SKIP() << "cannot make a private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}

TEST(ProcfsNamespace, EmptyFileSystemOverProcIsAnError) {
    in_private_mounts([] { return ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0; },
                      [](findings& found) {
                          const v2::pid_type self = v2::current_pid();
                          error_code ec;
                          found.check(v2::all_pids(ec).empty(), "all_pids answered");
                          found.check_error(ec, EMEDIUMTYPE, "all_pids", "all_pids");
                          ec.clear();
                          found.check(v2::parent_pid(self, ec) == v2::no_parent_pid, "parent_pid answered");
                          found.check_error(ec, EMEDIUMTYPE, "parent_pid", "parent_pid");
                          ec.clear();
                          found.check(v2::child_pids(self, ec).empty(), "child_pids answered");
                          found.check_error(ec, EMEDIUMTYPE, "child_pids", "child_pids");
                          ec.clear();
                          found.check(v2::child_pids(0, ec).empty(), "child_pids(0) answered");
                          found.check_error(ec, EMEDIUMTYPE, "child_pids", "child_pids(0)");
                          try {
                              v2::all_pids();
                              found.check(false, "all_pids did not throw");
                          } catch (const kintral::system::system_error& e) {
                              found.check(std::string(e.what()).rfind("all_pids: Wrong medium type [system:", 0) == 0,
                                          std::string("thrown text: ") + e.what());
                          }
                      });
}

// hidepid=1: every process is listed, but only the caller's own can be read.
// An answer is complete, or the query fails with EPERM; the full scan (for
// id 0, and behind the children lists) fails the same way rather than
// answering from the part that it can read.
TEST(ProcfsNamespace, HidepidAnswersCompletelyOrFailsWithPermission) {
    in_private_mounts(
        [] {
            return ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=1") == 0 &&
                   ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
                   ::setresuid(nobody, nobody, nobody) == 0 &&
                   // As a user's own processes are: one that dropped root's
                   // rights is otherwise unreadable even to its own user.
                   ::prctl(PR_SET_DUMPABLE, 1) == 0;
        },
        [](findings& found) {
            const v2::pid_type self = v2::current_pid();
            const v2::pid_type parent = static_cast<v2::pid_type>(::getppid());
            int hold[2];
            found.check(::pipe(hold) == 0, "pipe");
            const pid_t kid = ::fork();
            if (kid == 0) {
                char byte;
                ::close(hold[1]);
                [[maybe_unused]] const ssize_t ignored = ::read(hold[0], &byte, 1);
                ::_exit(0);
            }
            ::close(hold[0]);

            error_code ec;
            const std::vector<v2::pid_type> pids = v2::all_pids(ec);
            found.check(!ec && contains(pids, 1) && contains(pids, self) && contains(pids, parent),
                        "all_pids is not complete");
            found.check(v2::parent_pid(kid, ec) == self && !ec, "parent_pid of our own child");
            found.check(contains(v2::child_pids(self, ec), static_cast<v2::pid_type>(kid)) && !ec,
                        "child_pids of ourselves");

            struct denied_case {
                const char* what;
                std::function<bool(error_code&)> query;  // true when the answer is the empty one
                const char* function;
            };
            const denied_case denied[] = {
                {"parent_pid(1)", [](error_code& e) { return v2::parent_pid(1, e) == v2::no_parent_pid; },
                 "parent_pid"},
                {"child_pids(1)", [](error_code& e) { return v2::child_pids(1, e).empty(); }, "child_pids"},
                {"child_pids(0)", [](error_code& e) { return v2::child_pids(0, e).empty(); }, "child_pids"},
                {"scan of our children",
                 [self](error_code& e) { return procfs::scan_children(procfs::kernel_proc, self, e).empty(); },
                 "child_pids"},
            };
            for (const denied_case& c : denied) {
                error_code denied_ec;
                found.check(c.query(denied_ec), std::string(c.what) + " answered");
                found.check_error(denied_ec, EPERM, c.function, c.what);
            }
            ::close(hold[1]);
            ::waitpid(kid, nullptr, 0);
        });
}

}  // namespace
