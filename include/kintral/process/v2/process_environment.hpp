// An environment for a child process, handed to a Windows launch.
#pragma once

#include <string>
#include <vector>

#include <kintral/process/v2/export.hpp>
#include <kintral/system/error_code.hpp>

#if defined(_WIN32)
#include <kintral/process/v2/windows/default_launcher.hpp>
#endif

namespace kintral::process::v2 {

struct process_environment {
    // The outcome of building the block; no failure when it is usable.
    system::error_code build_error;
    // The entries ("KEY=value") the block was built from.
    std::vector<std::wstring> entries;
    // UTF-16 entries, each ended by NUL, a further NUL at the end, as
    // CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT; empty for
    // none (the child gets the parent's environment).
    std::vector<wchar_t> wide_block;

    // Builds wide_block from `entries`.
    void build_block() {
        wide_block.clear();
        for (const std::wstring& entry : entries) {
            wide_block.insert(wide_block.end(), entry.begin(), entry.end());
            wide_block.push_back(L'\0');
        }
        if (!wide_block.empty()) wide_block.push_back(L'\0');
    }

#if defined(_WIN32)
    // Points `launcher` at wide_block (and sets CREATE_UNICODE_ENVIRONMENT)
    // when there is a usable block; returns build_error. This object must
    // outlive the process creation.
    KINTRAL_PROCESS_DECL system::error_code do_setup(windows::default_launcher& launcher);
#endif
};

}  // namespace kintral::process::v2
