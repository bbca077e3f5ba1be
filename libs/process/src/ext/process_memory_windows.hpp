// The memory seam of the reader's route over a real process handle.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>

namespace kintral::process::v2::detail::ext {

struct process_memory {
    HANDLE process;

    // The NT status, converted to its Windows error.
    std::uint32_t query_basic_information(unsigned char* into, std::size_t size) const {
        ULONG returned = 0;
        const NTSTATUS status = NtQueryInformationProcess(process, ProcessBasicInformation, into,
                                                          static_cast<ULONG>(size), &returned);
        return RtlNtStatusToDosError(status);
    }

    // A read that reports success is taken as complete.
    std::uint32_t read(std::uint64_t address, void* into, std::size_t size) const {
        const auto* from = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
        if (ReadProcessMemory(process, from, into, size, nullptr)) return 0;
        return GetLastError();
    }

    // Asked only by a 64-bit library (on_route).
    bool wow64_peb(std::uint64_t& peb) const {
        BOOL wow64 = FALSE;
        if (!IsWow64Process(process, &wow64) || !wow64) return false;
        ULONG_PTR address = 0;
        if (!NT_SUCCESS(NtQueryInformationProcess(process, ProcessWow64Information, &address, sizeof address,
                                                  nullptr))) {
            address = 0;
        }
        peb = address;
        return true;
    }

    std::uint64_t region_bytes_from(std::uint64_t address) const {
        MEMORY_BASIC_INFORMATION region{};
        const auto* at = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
        if (VirtualQueryEx(process, at, &region, sizeof region) == 0) return 0;
        // Memory not committed holds no block: one byte, whose read fails
        // as the design's read of the whole size would, without allocating it.
        if (region.State != MEM_COMMIT) return 1;
        return reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize - address;
    }
};

}  // namespace kintral::process::v2::detail::ext
