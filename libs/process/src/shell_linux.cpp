// A command line split by POSIX quoting rules, never expanded. The argument
// array is one malloc'd block: the pointers, a null, then the texts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <kintral/process/v2/shell.hpp>
#include <kintral/system/system_error.hpp>

#include "errors/error_site.hpp"
#include "command_line/posix_words.hpp"
#include "shell_access.hpp"

namespace kintral::process::v2 {

namespace {

// A shell of the kernel's argv makes its text on the first args(); this
// keeps two threads that ask at once from making it twice.
std::mutex text_making;

template <class Words>
char** make_argv_block(const Words& words) {
    std::size_t bytes = (words.size() + 1) * sizeof(char*);
    for (const auto& word : words) bytes += word.size() + 1;
    auto** list = static_cast<char**>(std::malloc(bytes));
    if (list == nullptr) throw std::bad_alloc();
    char* text = reinterpret_cast<char*>(list + words.size() + 1);
    for (std::size_t i = 0; i < words.size(); ++i) {
        list[i] = text;
        std::memcpy(text, words[i].data(), words[i].size());
        text += words[i].size();
        *text++ = '\0';
    }
    list[words.size()] = nullptr;
    return list;
}

[[noreturn]] void refuse_text() {
    const system::error_code code(EINVAL, system::system_category(), KINTRAL_ERROR_SITE("parse_"));
    throw system::system_error(code, "shell::parse");
}

}  // namespace

shell::~shell() { std::free(arg_list_); }

const char* shell::args() const {
    const std::lock_guard<std::mutex> lock(text_making);
    if (text_.empty() && arg_count_ > 0) {
        text_ = detail::join_posix_quoted(std::vector<std::string_view>(arg_list_, arg_list_ + arg_count_));
        line_ = text_.c_str();
    }
    return line_;
}

// A text with a NUL inside cannot be a command line: it is refused rather
// than split up to the NUL.
void shell::parse_() {
    if (line_ == text_.c_str() && std::strlen(line_) != text_.size()) refuse_text();
    std::vector<std::string> words;
    if (!detail::split_posix_words(line_, words)) refuse_text();
    arg_list_ = make_argv_block(words);
    arg_count_ = static_cast<int>(words.size());
}

namespace {

// The words of the kernel's argv: NUL-ended, a last one perhaps not (the
// caller makes sure a NUL can follow it). memchr keeps each pass at the
// speed of memory, since most words are long and few.
std::size_t count_words(const char* words, std::size_t size) noexcept {
    std::size_t count = 0;
    for (const char* end = words + size; words < end; ++count) {
        const void* nul = std::memchr(words, '\0', static_cast<std::size_t>(end - words));
        words = nul == nullptr ? end : static_cast<const char*>(nul) + 1;
    }
    return count;
}

// Points `list` (room for `capacity` pointers) at each word, a null after
// them, and gives their count; 0 when they do not fit.
std::size_t point_at_words(char** list, std::size_t capacity, char* words, std::size_t size) noexcept {
    std::size_t count = 0;
    for (char* const end = words + size; words < end; ++count) {
        if (count + 1 >= capacity) return 0;
        list[count] = words;
        void* nul = std::memchr(words, '\0', static_cast<std::size_t>(end - words));
        words = nul == nullptr ? end : static_cast<char*>(nul) + 1;
    }
    list[count] = nullptr;
    return count;
}

}  // namespace

// One pass counts the words, one copies the block behind the pointers and
// one points at each word.
shell detail::shell_access::from_argv_block(const char* block, std::size_t size) {
    shell result;
    if (size == 0) return result;
    const std::size_t count = count_words(block, size);
    const std::size_t pointer_bytes = (count + 1) * sizeof(char*);
    auto** list = static_cast<char**>(std::malloc(pointer_bytes + size + 1));
    if (list == nullptr) throw std::bad_alloc();
    char* const words = reinterpret_cast<char*>(list) + pointer_bytes;
    std::memcpy(words, block, size);
    words[size] = '\0';
    point_at_words(list, count + 1, words, size);
    result.arg_list_ = list;
    result.arg_count_ = static_cast<int>(count);
    return result;
}

// One pass, when the pointers fit in front of the words.
shell detail::shell_access::adopt_argv_block(char* block, std::size_t room, std::size_t size) {
    struct free_block {
        void operator()(char* taken) const noexcept { std::free(taken); }
    };
    std::unique_ptr<char, free_block> owned(block);
    if (size == 0) return shell();
    char* const words = block + room;
    words[size] = '\0';
    auto** list = reinterpret_cast<char**>(block);
    const std::size_t count = point_at_words(list, room / sizeof(char*), words, size);
    if (count == 0) return from_argv_block(words, size);
    shell result;
    result.arg_list_ = reinterpret_cast<char**>(owned.release());
    result.arg_count_ = static_cast<int>(count);
    return result;
}

}  // namespace kintral::process::v2
