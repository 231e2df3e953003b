#include "brevast/tag_scanner.h"

#include <cstdlib>
#include <cstring>

namespace oskel {

bool Tag_Scanner::Seek() {
    std::FILE* f = file_.get();
    while (current_ != EOF && current_ != '{') current_ = std::getc(f);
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
        if (skipped == TAG_TOKEN_LIMIT + 1) {
            status_ = -1;
            return;
        }
        current_ = std::getc(f);
        ++skipped;
    }
}

void Tag_Scanner::Read_Token(char terminator, bool keep_terminator) {
    std::FILE* f = file_.get();
    int32_t position = 0;
    while (current_ != EOF && current_ != static_cast<unsigned char>(terminator)) {
        current_ = std::getc(f);
        token_[position++] = static_cast<char>(current_);
        if (position > TAG_TOKEN_LIMIT) {
            status_ = -1;
            break;
        }
    }
    token_length_ = keep_terminator || position == 0 ? position : position - 1;
    token_[token_length_] = '\0';
}

// The whole token, NUL bytes read from the file included: "SEQ", a NUL
// and more is not "SEQ".
bool Tag_Scanner::Token_Is(const char* text) const {
    const size_t length = std::strlen(text);
    return length == static_cast<size_t>(token_length_) && std::memcmp(token_, text, length) == 0;
}

double Tag_Scanner::Token_Value() const { return std::strtod(token_, nullptr); }

}  // namespace oskel
