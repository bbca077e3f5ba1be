// std::process::Command::output of exactly 1 GiB from dd (1 MiB writes): the
// peer of output_1gib.cpp.
use std::process::Command;

// With an argument, that many MiB instead (0: what the program alone holds).
fn main() {
    let mebibytes: usize = std::env::args().nth(1).map_or(1024, |a| a.parse().expect("a number of MiB"));
    let o = Command::new("dd")
        .args(["if=/dev/zero", "bs=1M", &format!("count={}", mebibytes), "status=none"])
        .output()
        .expect("dd could not be run");
    println!("{} {}", o.stdout.len(), o.stdout.capacity());
    std::process::exit(if o.stdout.len() == mebibytes << 20 { 0 } else { 1 });
}
