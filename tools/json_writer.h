// A small writer of one JSON object per command, keys in insertion order.
// Numbers are written in their shortest exact form, whatever the locale.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace oskel_cli {

class Json {
public:
    static std::string Quote(const std::string& text) {
        std::string out = "\"";
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += ch;
            }
        }
        return out + "\"";
    }
    static std::string Number(double v) {
        if (!std::isfinite(v)) return "null";
        // The shortest text that reads back exactly; plain digits where
        // they stay short (8000000, not 8e+06).
        char text[64];
        const double magnitude = std::fabs(v);
        const bool plain = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e17);
        const std::to_chars_result r =
            std::to_chars(text, text + sizeof text, v, plain ? std::chars_format::fixed : std::chars_format::general);
        return std::string(text, r.ptr);
    }
    static std::string Array(const std::vector<double>& values) {
        std::string out = "[";
        for (size_t k = 0; k < values.size(); ++k) out += (k ? "," : "") + Number(values[k]);
        return out + "]";
    }
    static std::string Strings(const std::vector<std::string>& values) {
        std::string out = "[";
        for (size_t k = 0; k < values.size(); ++k) out += (k ? "," : "") + Quote(values[k]);
        return out + "]";
    }
    static std::string Objects(const std::vector<class Json>& values);

    Json& Add(const std::string& key, const std::string& raw_value) {
        fields_.push_back(Quote(key) + ":" + raw_value);
        return *this;
    }
    Json& Text(const std::string& key, const std::string& value) { return Add(key, Quote(value)); }
    Json& Real(const std::string& key, double value) { return Add(key, Number(value)); }
    Json& Integer(const std::string& key, long long value) { return Add(key, std::to_string(value)); }
    Json& Flag(const std::string& key, bool value) { return Add(key, value ? "true" : "false"); }
    Json& Object(const std::string& key, const Json& value) { return Add(key, value.str()); }
    Json& Null(const std::string& key) { return Add(key, "null"); }

    bool empty() const { return fields_.empty(); }
    std::string str() const {
        std::string out = "{";
        for (size_t k = 0; k < fields_.size(); ++k) out += (k ? "," : "") + fields_[k];
        return out + "}";
    }

private:
    std::vector<std::string> fields_;
};

inline std::string Json::Objects(const std::vector<Json>& values) {
    std::string out = "[";
    for (size_t k = 0; k < values.size(); ++k) out += (k ? "," : "") + values[k].str();
    return out + "]";
}

}  // namespace oskel_cli
