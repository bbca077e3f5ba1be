// std::process::Command::output of exactly 1 GiB from dd (1 MiB writes): the
// peer of output_1gib.cpp.
use std::process::Command;

fn main() {
    let o = Command::new("dd")
        .args(["if=/dev/zero", "bs=1M", "count=1024", "status=none"])
        .output()
        .expect("dd could not be run");
    println!("{} {}", o.stdout.len(), o.stdout.capacity());
    std::process::exit(if o.stdout.len() == 1 << 30 { 0 } else { 1 });
}
