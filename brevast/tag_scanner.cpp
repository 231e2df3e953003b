#include "brevast/tag_scanner.h"

#include <cstring>

#include "support/number_text.h"

namespace oskel {

namespace {

std::FILE* Open_Source(const Tag_Source& source) {
    if (source.path != nullptr) return std::fopen(source.path, "rb");
    // An empty range may be refused by fmemopen; an empty file reads the same.
    if (source.size == 0) return std::fopen("/dev/null", "rb");
    if (source.bytes == nullptr) return nullptr;
#if defined(_WIN32)
    // No stream over memory there: bytes in memory read as a file that
    // cannot be opened. (Only the in-memory API reads them, and it is not
    // built for Windows.)
    return nullptr;
#else
    return fmemopen(const_cast<unsigned char*>(source.bytes), source.size, "rb");
#endif
}

}  // namespace

Tag_Scanner::Tag_Scanner(const Tag_Source& source)
    : file_(Open_Source(source)), memory_size_(source.path != nullptr ? -1 : static_cast<long long>(source.size)) {}

long long Tag_Scanner::Remaining_Bytes() const {
    if (memory_size_ < 0) return file_.Remaining_Bytes();
    const long position = std::ftell(file_.get());
    if (position < 0) return -1;
    return position < memory_size_ ? memory_size_ - position : 0;
}

long long Tag_Scanner::Size() const { return memory_size_ >= 0 ? memory_size_ : file_.Size(); }

bool Tag_Scanner::Seek() {
    std::FILE* f = file_.get();
    while (current_ != EOF && current_ != '{') current_ = Read_Stream_Byte(f);
    return current_ != EOF;
}

bool Tag_Scanner::Next_Key() {
    if (!Seek()) return false;
    Read_Key();
    return !at_end();
}

void Tag_Scanner::Skip_Counted() {
    std::FILE* f = file_.get();
    int32_t skipped = 0;
    while (current_ != EOF && current_ != '{') {
        current_ = Read_Stream_Byte(f);
        // As a token: the read that passes the limit ends the skip, even
        // when it found the "{".
        if (++skipped > TAG_TOKEN_LIMIT) {
            status_ = -1;
            return;
        }
    }
}

void Tag_Scanner::Read_Token(char terminator, bool keep_terminator) {
    std::FILE* f = file_.get();
    int32_t position = 0;
    while (current_ != EOF && current_ != static_cast<unsigned char>(terminator)) {
        current_ = Read_Stream_Byte(f);
        token_[position++] = static_cast<char>(current_);
        if (position > TAG_TOKEN_LIMIT) {
            status_ = -1;
            break;
        }
    }
    token_[keep_terminator || position == 0 ? position : position - 1] = '\0';
}

bool Tag_Scanner::Token_Is(const char* text) const { return std::strcmp(token_, text) == 0; }

double Tag_Scanner::Token_Value() const {
    double value = 0.0;
    Text_To_Real(token_, token_ + std::strlen(token_), &value);
    return value;
}

}  // namespace oskel
