// A command line split by POSIX quoting rules, never expanded. The argument
// array is one malloc'd block: the pointers, a null, then the texts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <kintral/process/v2/shell.hpp>
#include <kintral/system/system_error.hpp>

#include "error_site.hpp"
#include "posix_words.hpp"
#include "shell_access.hpp"

namespace kintral::process::v2 {

namespace {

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

}  // namespace

shell::~shell() { std::free(arg_list_); }

const char* shell::args() const { return line_; }

void shell::parse_() {
    std::vector<std::string> words;
    if (!detail::split_posix_words(line_, words)) {
        const system::error_code code(EINVAL, system::system_category(), KINTRAL_ERROR_SITE("parse_"));
        throw system::system_error(code, "shell::parse");
    }
    arg_list_ = make_argv_block(words);
    arg_count_ = static_cast<int>(words.size());
}

shell detail::shell_access::from_argv(const std::vector<std::string_view>& argv) {
    shell result;
    result.text_ = join_posix_quoted(argv);
    result.line_ = result.text_.c_str();
    result.arg_list_ = make_argv_block(argv);
    result.arg_count_ = static_cast<int>(argv.size());
    return result;
}

}  // namespace kintral::process::v2
