// Every process on the machine with its parent.
#include <cstdio>

#include <kintral/process/v2/pid.hpp>

int main() {
    namespace v2 = kintral::process::v2;
    kintral::system::error_code ec;  // a process that ends meanwhile is not an error
    for (v2::pid_type pid : v2::all_pids()) {
        v2::pid_type parent = v2::parent_pid(pid, ec);  // v2::no_parent_pid once it has gone
        std::printf("%u parent %u\n", static_cast<unsigned>(pid), static_cast<unsigned>(parent));
    }
}
