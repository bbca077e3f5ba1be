/*
 * Checks the process id queries against children started here, whose parent is known to be this
 * process. Many tests pass in an ec that already holds a failure and expect it back unchanged,
 * since a query that succeeds or finds nothing must not touch it. The forms without ec are tried
 * beside them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <kintral/process/v2/pid.hpp>

#include "child_process.hpp"
#include "test_values.hpp"

namespace {

namespace v2 = kintral::process::v2;
using kintral::system::error_code;
using kintral::test::earlier_failure;
using kintral::test::unused_pid;

bool contains(const std::vector<v2::pid_type>& pids, v2::pid_type pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(Pid, ChildRecordsUsAsParent) {
    kintral::test::child_process child;
    error_code ec = earlier_failure();
    EXPECT_EQ(v2::parent_pid(child.pid(), ec), v2::current_pid());
    EXPECT_EQ(ec, earlier_failure());
    EXPECT_EQ(v2::parent_pid(child.pid()), v2::current_pid());
}

TEST(Pid, AllPidsListsUsAndOurChildren) {
    kintral::test::child_process first;
    kintral::test::child_process second;
    error_code ec = earlier_failure();
    const std::vector<v2::pid_type> pids = v2::all_pids(ec);
    EXPECT_EQ(ec, earlier_failure());
    EXPECT_TRUE(contains(pids, v2::current_pid()));
    EXPECT_TRUE(contains(pids, first.pid()));
    EXPECT_TRUE(contains(pids, second.pid()));
    EXPECT_TRUE(contains(v2::all_pids(), first.pid()));
}

TEST(Pid, ChildPidsListsExactlyTheLivingChildren) {
    kintral::test::child_process first;
    kintral::test::child_process second;
    error_code ec;
    std::vector<v2::pid_type> children = v2::child_pids(v2::current_pid(), ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(contains(children, first.pid()));
    EXPECT_TRUE(contains(children, second.pid()));
    // Checks the other direction: each listed id must name us as its parent, so a stranger in the
    // list fails too.
    for (const v2::pid_type child : children) EXPECT_EQ(v2::parent_pid(child), v2::current_pid());

    second.end();
    // The earlier vector is a snapshot, so the list is asked for again after second has ended.
    children = v2::child_pids(v2::current_pid());
    EXPECT_TRUE(contains(children, first.pid()));
    EXPECT_FALSE(contains(children, second.pid()));
}

TEST(Pid, ChildHasNoChildren) {
    kintral::test::child_process child;
    error_code ec = earlier_failure();
    EXPECT_TRUE(v2::child_pids(child.pid(), ec).empty());
    EXPECT_EQ(ec, earlier_failure());
}

TEST(Pid, UnknownIdIsNoError) {
    error_code ec = earlier_failure();
    // 4294967295 is the largest 32-bit unsigned value. The same query is compared with
    // no_parent_pid below, which pins the constant to this number.
    EXPECT_EQ(v2::parent_pid(unused_pid, ec), 4294967295u);
    EXPECT_TRUE(v2::child_pids(unused_pid, ec).empty());
    EXPECT_EQ(ec, earlier_failure());

    // Starting without a failure shows that an unknown id does not set one either.
    error_code clean;
    EXPECT_EQ(v2::parent_pid(unused_pid, clean), v2::no_parent_pid);
    EXPECT_FALSE(clean);
    EXPECT_EQ(v2::parent_pid(unused_pid), v2::no_parent_pid);  // throws nothing
    EXPECT_TRUE(v2::child_pids(unused_pid).empty());
}

// Goes up to our parent and back down through its children, so the two queries must agree on a
// process this test did not start.
TEST(Pid, OurParentIsListed) {
    const v2::pid_type parent = v2::parent_pid(v2::current_pid());
    ASSERT_NE(parent, v2::no_parent_pid);
    EXPECT_TRUE(contains(v2::child_pids(parent), v2::current_pid()));
}

}  // namespace
