// Reading another process's /proc files so that every answer is one whole
// reading of one process: each file is read in one system call (a pread
// from 0, or a readlink), which the kernel serves from one program's
// memory; anything that looks empty or missing is judged while a pidfd
// holds the process, so that an answer never describes a later process
// that took over the id.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include <kintral/process/v2/process_handle.hpp>

#include "proc_reading.hpp"

namespace kintral::process::v2::detail::ext {

// Room for one reading: a few KiB inside the object, more from the heap,
// never zero-filled (the kernel writes what is read). A heap block keeps
// room in front of the text (an eighth of it) so that a command line's
// argument pointers can be put there and the block handed to a shell
// without copying the text.
class proc_buffer {
public:
    proc_buffer() noexcept = default;
    proc_buffer(const proc_buffer&) = delete;
    proc_buffer& operator=(const proc_buffer&) = delete;

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    void set_size(std::size_t size) noexcept { size_ = size; }
    // Room for at least `capacity` bytes; what was read before is dropped.
    // Throws std::bad_alloc.
    void reserve_fresh(std::size_t capacity);

    // The heap block (to be released with free) and the room in front of
    // the text, handed over; null when the text lies inside the object.
    char* release_block(std::size_t& room_in_front) noexcept;

private:
    struct free_deleter {
        void operator()(char* block) const noexcept;
    };
    char local_[4096];
    std::unique_ptr<char, free_deleter> heap_;
    char* data_ = local_;
    std::size_t room_in_front_ = 0;
    std::size_t capacity_ = sizeof local_;
    std::size_t size_ = 0;
};

// The process behind a pidfd: its id in our pid namespace, or ESRCH when it
// has been released, EBADF when the descriptor is no pidfd.
int pid_of_pidfd(int pidfd, pid_t& pid) noexcept;

// Reads `entry` of a process into `buffer`: a file's whole content, or a
// link's target. Returns 0 or an errno value:
//   ESRCH        no such process, or it ended or was released (a zombie included)
//   EACCES/EPERM the process is not ours to inspect
//   ENOENT       a kernel thread's executable (it runs no program)
//   EAGAIN       the process stayed in the middle of exec (its new program's
//                arguments or environment not yet in place) through every
//                reading of a bounded series
//   EMEDIUMTYPE  /proc is not the kernel's process file system
// A kernel thread's command line and environment are empty.
int read_by_pid(pid_type pid, proc_entry entry, proc_buffer& buffer);
int read_by_handle(int pidfd, proc_entry entry, proc_buffer& buffer);

}  // namespace kintral::process::v2::detail::ext
