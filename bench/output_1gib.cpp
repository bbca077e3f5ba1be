// output() of exactly 1 GiB from dd (1 MiB writes), as a program of its own,
// so that the peers' benchmark can time it and read its peak memory beside
// Rust's std::process::Command::output doing the same.
#include <cstdio>

#include <kintral/process/v2/command.hpp>

// With an argument, that many MiB instead (0: what the program alone holds).
int main(int argc, char** argv) {
    const std::string mebibytes = argc > 1 ? argv[1] : "1024";
    const kintral::process::v2::output o =
        kintral::process::v2::command("dd").args({"if=/dev/zero", "bs=1M", "count=" + mebibytes, "status=none"}).output();
    std::printf("%zu %zu\n", o.out.size(), o.out.capacity());
    return o.out.size() == std::stoull(mebibytes) << 20 ? 0 : 1;
}
