// output() of exactly 1 GiB from dd (1 MiB writes), as a program of its own,
// so that the peers' benchmark can time it and read its peak memory beside
// Rust's std::process::Command::output doing the same.
#include <cstdio>

#include <kintral/process/v2/command.hpp>

int main() {
    const kintral::process::v2::output o =
        kintral::process::v2::command("dd").args({"if=/dev/zero", "bs=1M", "count=1024", "status=none"}).output();
    std::printf("%zu %zu\n", o.out.size(), o.out.capacity());
    return o.out.size() == (std::size_t{1} << 30) ? 0 : 1;
}
