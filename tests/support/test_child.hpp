#pragma once

namespace kintral::test {

inline constexpr int child_usage_status = 100;  // no such job
inline constexpr int child_skip_status = 77;    // the job cannot run here

// The platform's own jobs; child_usage_status for an unknown one.
int run_platform_job(int argc, char** argv);

}  // namespace kintral::test
