// A small writer of one JSON object per command, keys in insertion order.
#pragma once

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
            } else if (c < 0x20) {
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
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", v);
        return text;
    }
    static std::string Array(const std::vector<double>& values) {
        std::string out = "[";
        for (size_t k = 0; k < values.size(); ++k) out += (k ? "," : "") + Number(values[k]);
        return out + "]";
    }

    Json& Add(const std::string& key, const std::string& raw_value) {
        fields_.push_back(Quote(key) + ":" + raw_value);
        return *this;
    }
    Json& Text(const std::string& key, const std::string& value) { return Add(key, Quote(value)); }
    Json& Real(const std::string& key, double value) { return Add(key, Number(value)); }
    Json& Integer(const std::string& key, long long value) { return Add(key, std::to_string(value)); }
    Json& Flag(const std::string& key, bool value) { return Add(key, value ? "true" : "false"); }
    Json& Object(const std::string& key, const Json& value) { return Add(key, value.str()); }

    std::string str() const {
        std::string out = "{";
        for (size_t k = 0; k < fields_.size(); ++k) out += (k ? "," : "") + fields_[k];
        return out + "}";
    }

private:
    std::vector<std::string> fields_;
};

}  // namespace oskel_cli
