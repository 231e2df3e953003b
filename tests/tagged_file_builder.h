// Builds the bytes of tagged waveform files by hand, independently of the
// writer, so readers can be tested on files of any shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oskel_test {

inline std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int b = 0; b < 4; ++b) s[b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    return s;
}

// "{WAVEDATA:<count>;" + records + "}" (the count text is given verbatim).
inline std::string Data_Tag(const std::string& count_text, const std::vector<uint32_t>& words, bool closed = true) {
    std::string s = "{WAVEDATA:" + count_text + ";";
    for (uint32_t w : words) s += Le32(w);
    if (closed) s += "}";
    return s;
}

inline std::string Data_Tag(const std::vector<uint32_t>& words) {
    return Data_Tag(std::to_string(words.size() * 4), words);
}

}  // namespace oskel_test
