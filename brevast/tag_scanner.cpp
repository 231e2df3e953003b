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
        current_ = std::getc(f);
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
        current_ = std::getc(f);
        token_[position++] = static_cast<char>(current_);
        if (position > TAG_TOKEN_LIMIT) {
            status_ = -1;
            break;
        }
    }
    token_[keep_terminator || position == 0 ? position : position - 1] = '\0';
}

bool Tag_Scanner::Token_Is(const char* text) const { return std::strcmp(token_, text) == 0; }

double Tag_Scanner::Token_Value() const { return std::strtod(token_, nullptr); }

}  // namespace oskel
